"""Random valid instances of every class: the bytes the package makes are the
bytes the C library makes of the same instance, and they read back equal."""
import random

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import kvo_comm
from conftest import CLASSES, make, sample


@pytest.mark.parametrize("tracked", [False, True])
@pytest.mark.parametrize("name", CLASSES)
@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(seed=st.integers(0, 2**32))
def test_bytes_equal_the_c_library(clib, name, tracked, seed):
    values = sample(name, random.Random(seed), clib.text_limits)
    h = kvo_comm.default_handle(tracked)
    x = make(name, values, h)
    ch = clib.handle(tracked)
    try:
        inst = clib.build(ch, name, values)
        want = clib.marshal(ch, name, inst)
        clib.destroy(ch, name, inst)
    finally:
        clib.lib.ozm_handle_free(ch)
    assert bytes(x) == want
    back = CLASSES[name].unmarshal(want, handle=h)
    assert back == x and back.to_dict() == x.to_dict()
