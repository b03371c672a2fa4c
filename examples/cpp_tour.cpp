// The README's tour through the C++ API: a handle, an instance with its
// fields set, marshalled into bytes, read back into a second instance and
// printed.
#include <kvo_comm/kvo_comm.hpp>

#include <iostream>

int main() {
    kvo::handle h;                         // the runtime's handle, freed at the end
    kvo::timestamp ts(h);                  // an instance, destroyed at the end
    if (!ts.set_second(5) || !ts.set_microsec(250)) return 1;

    auto wire = ts.marshal();              // std::vector<uint8_t>, sized from timestamp_len
    if (!wire) {
        std::cerr << wire.error() << '\n';  // error number and message
        return 1;
    }
    auto copy = kvo::timestamp::from_bytes(h, *wire);
    if (!copy) {
        std::cerr << copy.error() << '\n';
        return 1;
    }
    std::cout << *copy;                    // timestamp@timestamp: { ... }
    return *copy == ts ? 0 : 1;
}
