// Arbitrary bytes as a record file, read with kvo::record_reader on an
// untracked and a tracked handle, and as a stream of ip_address forms. Each
// read must end (at the end or at a fault named with its offset), never
// move backwards, and the records it gave must write and read back as the
// same types.
#pragma once

#include <kvo_comm/kvo_comm.hpp>

#include <sstream>
#include <string>

namespace kvofuzz {

inline std::string run_records(const uint8_t *data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const kvo::read_limits lim{uint64_t{1} << 16};
    for (ozm_tracking mode : {OZM_TRACKING_OFF, OZM_TRACKING_ON}) {
        kvo::handle h;
        h.set_tracking(mode);
        kvo::record_reader r(h, bytes, lim);
        std::vector<kvo::record> got;
        uint64_t last = 0;
        for (;;) {
            auto n = r.next();
            if (r.offset() < last || r.offset() > size) return "the record reader's offset leaves the file";
            last = r.offset();
            if (!n) {
                if (r.next().code() != n.code()) return "a record file read goes on after its fault";
                if (n.error().message().find("offset " + std::to_string(r.offset())) == std::string::npos)
                    return "a fault without its offset: " + n.error().message();
                break;
            }
            if (!*n) break;
            if (got.size() > size / 21) return "more records than the bytes hold";
            got.push_back(std::move(**n));
        }
        // What was read and writes again (the library may refuse to marshal
        // an instance it read, e.g. one whose members carry ra data the
        // runtime does not give back) reads back as the same types.
        std::ostringstream os;
        kvo::record_writer w(os);
        std::vector<size_t> written;
        for (const kvo::record &rec : got) {
            auto put = std::visit([&](const auto &v) { return w.write(v); }, rec.value);
            if (put) written.push_back(rec.value.index());
            else if (put.code() != 12 && put.code() != 90 && put.code() != 22 && put.code() != 43)
                return "a record read does not write again: " + put.error().message();
        }
        if (!w.finish()) return "no record file header";
        const std::string again = os.str();
        kvo::record_reader back(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(again.data()), again.size()));
        for (size_t index : written) {
            auto n = back.next();
            if (!n || !*n) return "a record written again does not read back: " + (n ? std::string("end") : n.error().message());
            if ((*n)->value.index() != index) return "a record reads back as another type";
        }
        auto end = back.next();
        if (!end || *end) return "a record file written again has more records";
    }
    // The same bytes as a stream of ip_address forms.
    kvo::handle h;
    kvo::form_reader<kvo::ip_address> f(h, bytes, lim);
    kvo::ip_address into(h);
    for (size_t n = 0;; ++n) {
        auto got = f.next_into(into);
        if (!got || !*got) break;
        if (n > size / 6) return "more forms than the bytes hold";
    }
    return "";
}

}  // namespace kvofuzz
