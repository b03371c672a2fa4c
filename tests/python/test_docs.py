"""docs/python.md: every example runs as written."""
import doctest
import os

DOC = os.path.join(os.environ.get("KVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                   "docs", "python.md")


def test_python_tour_examples():
    result = doctest.testfile(DOC, module_relative=False, optionflags=doctest.ELLIPSIS, verbose=False)
    assert result.attempted > 30 and result.failed == 0
