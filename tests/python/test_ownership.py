"""The union's members and embedded records have one owner: every
allocation a test makes is released (a handle that counts them), views keep
their parent alive, and a view of a member the union no longer holds raises
instead of reaching freed memory."""
import gc

import pytest

import kvo_comm as k


@pytest.fixture
def h():
    handle = k.Handle(count_allocations=True)
    yield handle
    gc.collect()
    assert handle.live_allocations == 0


def test_adopt_replace_detach(h):
    u = k.IpAddress(h, type=k.AddrType.IPV4_ADDRESS)
    base = h.live_allocations
    a = k.Ipv4Addr(h, addr="10.0.0.1")
    u.v4 = a                      # adopted: `a` is now the union's member
    assert h.live_allocations == base + 1
    a.addr = "10.0.0.2"
    assert u.v4.to_dict() == {"addr": "10.0.0.2"}
    u.v4 = k.Ipv4Addr(h, addr="10.0.0.3")   # replaced: the old member is destroyed
    assert h.live_allocations == base + 1
    assert a.to_dict() == {"addr": "10.0.0.3"}  # `a` shows what the union holds
    d = u.detach_v4()
    assert d.to_dict() == {"addr": "10.0.0.3"} and u.v4 is None and u.type == k.AddrType.ADDRESS_NONE
    with pytest.raises(k.NotFound):
        a.addr
    del d
    assert h.live_allocations == base


def test_copies_where_it_cannot_adopt(h):
    u = k.IpAddress(h, type=k.AddrType.IPV6_ADDRESS)
    other = k.IpAddress(h, type=k.AddrType.IPV6_ADDRESS, v6={"addr": "::1"})
    u.v6 = other.v6                     # a member of another union: copied
    u.v6.addr = "::2"
    assert other.v6.to_dict() == {"addr": "::1"}
    elsewhere = k.Ipv6Addr(k.Handle(), addr="::3")
    u.v6 = elsewhere                    # another handle: copied, the source stays its own
    assert elsewhere.to_dict() == {"addr": "::3"} and elsewhere.runtime_handle != h
    u.v6 = None
    assert u.v6 is None
    held = k.Ipv6Addr(h, addr="::4")
    keep = held                         # a second name is no second owner
    u.v6 = held
    assert keep.runtime_handle == h and u.v6.to_dict() == {"addr": "::4"}


def test_views_keep_their_parent(h):
    v = k.VrfInfo(h, table_id=1, name=k.VrfName(h, str="red"))
    name = v.name
    length = k.IpAddress(h, type=k.AddrType.IPV4_ADDRESS, v4={"addr": 1}).length
    member = k.IpAddress(h, type=k.AddrType.IPV4_ADDRESS, v4={"addr": 7}).v4
    del v
    gc.collect()
    assert name.str == "red" and length.length == 0 and member.addr == 7
    name.str = "blue"
    assert name.to_dict() == {"str": "blue"}


def test_every_operation_releases(h):
    from conftest import CLASSES, make, sample
    import copy
    import pickle
    import random
    for name in CLASSES:
        x = make(name, sample(name, random.Random(1)), h)
        for y in (x.clone(), copy.deepcopy(x), CLASSES[name].unmarshal(bytes(x), handle=h),
                  CLASSES[name].from_xml(x.to_xml(), handle=h), CLASSES[name].from_dict(x.to_dict(), h)):
            assert y == x
        pickle.loads(pickle.dumps(x))
        with pytest.raises(k.Error):
            CLASSES[name].unmarshal(b"\xff", handle=h)
