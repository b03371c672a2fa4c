"""Refusals: each raises the exception of its error number (or TypeError for
a value of the wrong type) and leaves the instance as it was."""
import errno

import pytest

import kvo_comm as k

BAD_SETS = [
    # (class, member, value, exception)
    (k.Timestamp, "second", 2**32, k.InvalidArgument),
    (k.Timestamp, "second", -1, k.InvalidArgument),
    (k.OzmAesVstring, "version", 65536, k.InvalidArgument),
    (k.StatCounters, "byte_cnt", 2**64, k.InvalidArgument),
    (k.VrfInfo, "vrf_id", 70000, k.InvalidArgument),
    (k.Timestamp, "second", "5", TypeError),
    (k.Timestamp, "second", 1.5, TypeError),
    (k.IfName, "name", "e" * 65, k.InvalidArgument),
    (k.IfName, "name", "a\0b", k.InvalidArgument),
    (k.IfName, "name", 5, TypeError),
    (k.TimeSecond, "time", "1234567890", k.InvalidArgument),
    (k.Ipv6Addr, "addr", b"\1" * 15, k.InvalidArgument),
    (k.Ipv6Addr, "addr", "2001:db8::g", k.InvalidArgument),
    (k.EnAddress, "addr", 6, TypeError),
    (k.KvoBytestr, "bytes", b"x" * 65536, k.InvalidArgument),
    (k.IpAddress, "type", 9, k.VariantMismatch),
    (k.IpAddress, "type", "NO_SUCH", k.InvalidArgument),
    (k.IpAddress, "v4", k.Ipv6Addr(), TypeError),
    (k.VrfInfo, "name", "red", TypeError),
    (k.AddrTypeInstance, "value", 7, k.VariantMismatch),
    (k.ChannelStateInstance, "value", 32, k.InvalidArgument),
]


@pytest.mark.parametrize("cls,member,value,exc", BAD_SETS, ids=lambda v: getattr(v, "__name__", repr(v))[:20])
def test_a_refused_set_changes_nothing(cls, member, value, exc):
    x = cls()
    before = bytes(x)
    with pytest.raises(exc):
        setattr(x, member, value)
    with pytest.raises(exc):
        cls(**{member: value})
    assert bytes(x) == before


def test_errors_carry_number_and_message():
    table = [(k.NotFound, errno.ENOENT), (k.NoMemory, errno.ENOMEM), (k.InvalidArgument, errno.EINVAL),
             (k.NoSpace, errno.ENOSPC), (k.VariantMismatch, 43), (k.MessageTooLong, errno.EMSGSIZE)]
    for cls, number in table:
        assert issubclass(cls, k.Error) and cls.errno == number
    with pytest.raises(k.MessageTooLong) as e:
        k.Timestamp.unmarshal(bytes(k.Timestamp(second=1))[:-1])
    assert e.value.errno == 90 and "timestamp_unmarshal" in str(e.value)


DAMAGED = [
    (lambda: k.Timestamp.unmarshal(b""), k.NoMemory),  # the library: a room below 1 is 12
    (lambda: k.Timestamp.unmarshal(bytes(k.Timestamp()) + b"\0"), k.InvalidArgument),
    (lambda: k.IfName.unmarshal(bytes(k.IfName(name="eth0"))[:-2]), k.MessageTooLong),
    (lambda: k.Timestamp.from_xml("<timestamp><second>5</second>"), k.InvalidArgument),
    (lambda: k.Timestamp.from_xml("<timestamp><second>5</second></timestamp>\0"), k.InvalidArgument),
    (lambda: k.Timestamp.from_xml("<other/>"), k.NotFound),
    (lambda: k.Timestamp.from_dict({"secnd": 5}), TypeError),
    (lambda: k.Timestamp.from_dict({1: 5}), TypeError),
    (lambda: k.IfName(name_len=3), TypeError),
    (lambda: k.Timestamp(k.Handle(), k.Handle()), TypeError),
    (lambda: k.IpAddress().detach_v4(), k.NotFound),
]


@pytest.mark.parametrize("case", range(len(DAMAGED)))
def test_damaged_input_raises(case):
    call, exc = DAMAGED[case]
    with pytest.raises(exc):
        call()


def test_read_only_length():
    x = k.IfName(name="eth0")
    with pytest.raises(AttributeError):
        x.name_len = 3
    assert x.name_len == 4
