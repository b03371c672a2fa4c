"""Every class of the package: made, round-tripped through bytes, XML, dict,
repr and pickle, compared and copied, on an untracked and a tracked handle."""
import ast
import copy
import json
import os
import pickle
import random

import pytest

import kvo_comm
from conftest import CLASSES, MEMBERS, make, sample

HANDLES = {"untracked": kvo_comm.Handle(), "tracked": kvo_comm.Handle(tracked=True)}


def test_every_catalog_type_has_a_class():
    assert len(kvo_comm.TYPES) == 45
    assert set(CLASSES) == set(MEMBERS)
    assert {c.type_name for c in kvo_comm.TYPES} >= {"timestamp", "ip_address", "channel_state"}


@pytest.mark.parametrize("mode", HANDLES)
@pytest.mark.parametrize("name", CLASSES)
def test_round_trips(name, mode):
    h = HANDLES[mode]
    rng = random.Random(name)
    x = make(name, sample(name, rng), h)
    cls = CLASSES[name]
    assert x.runtime_handle == h and x == x.clone() and not (x != x.clone())

    wire = bytes(x)
    assert wire == x.marshal()
    back = cls.unmarshal(wire, handle=h)
    assert back == x and bytes(back) == wire
    assert cls.unmarshal_prefix(wire + b"\0\0", handle=h)[1] == len(wire)

    assert cls.from_xml(x.to_xml(), handle=h) == x
    d = x.to_dict()
    assert cls.from_dict(json.loads(json.dumps(d)), h) == x
    # The repr reads like the constructor.
    assert eval(repr(x), vars(kvo_comm)) == x  # noqa: S307

    for other in (pickle.loads(pickle.dumps(x)), copy.copy(x), copy.deepcopy(x)):
        assert other == x and other.to_dict() == d
    assert str(x) == x.print() and str(x).startswith(f"{cls.type_name}@")
    assert x.hash(7) == x.clone().hash(7)


@pytest.mark.parametrize("name", [n for n in CLASSES if any(k == "scalar" for _, k, _ in MEMBERS[n])])
def test_ordering_follows_the_library_compare(name):
    field, _, _ = next(m for m in MEMBERS[name] if m[1] == "scalar")
    a, b = CLASSES[name](**{field: 1}), CLASSES[name](**{field: 2})
    assert a < b and b > a and a <= a.clone() and a != b and a.compare(b) < 0
    assert sorted([b, a]) == [a, b]


def test_keywords_of_any_string_and_a_subclass_init():
    name = "".join(["sec", "ond"])  # made at run time: not an interned string
    assert kvo_comm.Timestamp(**{name: 5}, microsec=6).to_dict() == {"second": 5, "microsec": 6}

    class Stamp(kvo_comm.Timestamp):
        def __init__(self, second):
            super().__init__(second=second)

    s = Stamp(7)
    assert s.second == 7 and isinstance(s, kvo_comm.Timestamp) and bytes(s) == bytes(kvo_comm.Timestamp(second=7))


def test_addresses_read_and_show_text():
    table = [
        ("10.0.0.1", "10.0.0.1"),
        ("2001:db8::1", "2001:db8::1"),
        ("2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"),
        ("::", "::"),
        ("::ffff:192.0.2.1", "::ffff:c000:201"),
        ("1:0:0:2:0:0:0:3", "1:0:0:2::3"),
        ("fe80::", "fe80::"),
    ]
    for given, shown in table:
        cls = kvo_comm.Ipv4Addr if "." in given and ":" not in given else kvo_comm.Ipv6Addr
        x = cls(addr=given)
        assert x.to_dict() == {"addr": shown}, given
    assert kvo_comm.Ipv4Addr(addr="10.0.0.1").addr == 0x0A000001
    for bad in ["10.0.0", "10.0.0.256", "010.0.0.1", "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", ":1::", "g::"]:
        cls = kvo_comm.Ipv4Addr if ":" not in bad else kvo_comm.Ipv6Addr
        with pytest.raises(kvo_comm.InvalidArgument):
            cls(addr=bad)


def test_tracking_flags_and_modified_mark():
    h = kvo_comm.Handle(tracked=True)
    t = kvo_comm.Timestamp(h)
    assert t.backpropagate() is False
    t.second = 5
    assert t.state_flags == {"second": 2, "microsec": 0}
    assert t.backpropagate() is True and t.backpropagate() is False
    t.set_state_flag("microsec", 1)
    assert t.state_flags["microsec"] == 1
    assert kvo_comm.Timestamp.unmarshal(bytes(t), handle=h).state_flags == t.state_flags
    with pytest.raises(kvo_comm.InvalidArgument):
        t.set_state_flag("nothing", 1)


def test_stubs_name_every_class_and_member():
    path = os.path.join(os.path.dirname(kvo_comm.__file__), "_kvo_comm.pyi")
    tree = ast.parse(open(path, encoding="utf-8").read())
    stubbed = {n.name: {f.name for f in n.body if isinstance(f, ast.FunctionDef)}
               for n in tree.body if isinstance(n, ast.ClassDef)}
    for name, members in MEMBERS.items():
        assert name in stubbed, name
        for m, _, _ in members:
            assert m in stubbed[name] and hasattr(CLASSES[name], m), (name, m)
        for method in ("marshal", "unmarshal", "to_xml", "from_xml", "to_dict", "from_dict", "hash"):
            assert method in stubbed[name] and hasattr(CLASSES[name], method)
    assert os.path.exists(os.path.join(os.path.dirname(path), "py.typed"))
