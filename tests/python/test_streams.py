"""Forms one after another and record files, read as iterators."""
import os

import pytest

import kvo_comm as k


def test_forms_from_bytes_and_a_pipe():
    ts = [k.Timestamp(second=i, microsec=2 * i) for i in range(5)]
    data = b"".join(bytes(t) for t in ts)
    it = k.Timestamp.read_forms(data)
    assert list(it) == ts and it.count == 5 and it.offset == len(data)
    r, w = os.pipe()
    os.write(w, data)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        assert list(k.Timestamp.read_forms(f)) == ts


@pytest.mark.parametrize("cut,exc,errno", [
    (1, k.MessageTooLong, 90),      # ends inside a form
    (None, k.Error, 27),            # a form longer than the limit
])
def test_a_bad_stream_ends_with_its_offset(cut, exc, errno):
    ts = [k.IfName(name="eth%d" % i) for i in range(3)]
    data = b"".join(bytes(t) for t in ts)
    it = k.IfName.read_forms(data[:-cut] if cut else data, max_form=4 if cut is None else 1 << 20)
    got = []
    with pytest.raises(exc) as e:
        for x in it:
            got.append(x)
    assert e.value.errno == errno and got == ts[:len(got)]
    assert it.offset == sum(len(bytes(t)) for t in got)


def test_record_file_of_mixed_types():
    objs = [k.Timestamp(second=1), k.IpAddress(type=k.AddrType.IPV6_ADDRESS, v6={"addr": "::1"}),
            k.ChannelStateInstance(value=5), k.VrfInfo(table_id=3, name={"str": "red"})]
    data = k.write_records(objs)
    read = list(k.read_records(data))
    assert [o for _, o in read] == objs
    assert [type(o) for _, o in read] == [type(o) for o in objs]
    offsets = [at for at, _ in read]
    assert offsets == sorted(offsets) and offsets[0] > 0
    assert k.write_records([o for _, o in read]) == data
    with pytest.raises(k.Error):
        list(k.read_records(data[:-1]))
    with pytest.raises(TypeError):
        k.write_records([object()])
