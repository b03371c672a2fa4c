"""Threads with their own handles run at once (the GIL is released around
the XML and text forms) and see only their own instances."""
import threading

import kvo_comm as k


def test_two_threads_with_their_own_handles():
    results, errors = {}, []

    def work(n):
        try:
            h = k.Handle()
            own = k.default_handle()
            x = k.VrfInfo(h, table_id=n, vrf_id=n, name=k.VrfName(h, str=f"vrf{n}" * 20))
            for _ in range(300):
                y = k.VrfInfo.from_xml(x.to_xml(), handle=h)
                assert y == x and k.VrfInfo.unmarshal(bytes(y), handle=h) == x
            results[n] = (y.table_id, own)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in (1, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    assert results[1][0] == 1 and results[2][0] == 2
    # Each thread has a default handle of its own.
    assert results[1][1] != results[2][1] and results[1][1] != k.default_handle()
