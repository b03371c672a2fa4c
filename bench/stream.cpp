// Reading a stream of 10^5 ip_address forms from memory: the stream reader
// (kvo::form_reader: each form sized by its header, then unmarshalled with
// exactly that room) against the same loop of unmarshal calls without it,
// and against protobuf's delimited read (a varint length, then the message)
// of the structurally equivalent IpAddressS. Each benchmark reads the whole
// stream; the rate is forms per second (ns per form = 1e9 / items_per_second).
#include "peer.pb.h"

#include <kvo_comm/kvo_comm.hpp>

#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int forms = 100000;

// The kvo stream: forms of addresses 10.0.0.0/24 + i, alternating with IPv6 ones every 8th.
struct KvoStream {
    kvo::handle h;
    std::vector<uint8_t> bytes;
    KvoStream() {
        std::string xml;
        for (int i = 0; i < forms; ++i) {
            kvo::ip_address a(h);
            if (i % 8 == 7) {
                kvo::ipv6_addr v6(h);
                uint8_t b[16] = {0x20, 0x01, 0x0d, 0xb8};
                b[15] = static_cast<uint8_t>(i);
                if (!v6.set_addr(b) || !a.set_v6(std::move(v6)) || !a.set_type_value(kvo::addr_type::IPV6_ADDRESS)) std::abort();
            } else {
                kvo::ipv4_addr v4(h);
                if (!v4.set_addr(0x0a000000u + static_cast<uint32_t>(i)) || !a.set_v4(std::move(v4)) ||
                    !a.set_type_value(kvo::addr_type::IPV4_ADDRESS))
                    std::abort();
            }
            auto len = a.length();
            if (!len || !len->set_length(24)) std::abort();
            auto f = a.marshal();
            if (!f) std::abort();
            bytes.insert(bytes.end(), f->begin(), f->end());
        }
    }
};

KvoStream &kvo_stream() {
    static KvoStream s;
    return s;
}

// The same addresses as delimited IpAddressS messages.
std::string &pb_stream() {
    static std::string s = [] {
        std::string out;
        {
            google::protobuf::io::StringOutputStream raw(&out);
            google::protobuf::io::CodedOutputStream cos(&raw);
            for (int i = 0; i < forms; ++i) {
                kvobench::IpAddressS m;
                if (i % 8 == 7) {
                    m.set_type(kvobench::IpAddressS::IPV6_ADDRESS);
                    std::string b(16, '\0');
                    b[0] = 0x20, b[1] = 0x01, b[2] = 0x0d, b[3] = static_cast<char>(0xb8);
                    b[15] = static_cast<char>(i);
                    m.mutable_v6()->set_addr(b);
                } else {
                    m.set_type(kvobench::IpAddressS::IPV4_ADDRESS);
                    m.mutable_v4()->set_addr(0x0a000000u + static_cast<uint32_t>(i));
                }
                m.mutable_length()->set_length(24);
                cos.WriteVarint32(static_cast<uint32_t>(m.ByteSizeLong()));
                m.SerializeWithCachedSizes(&cos);
            }
        }
        return out;
    }();
    return s;
}

// The loop without the stream layer: unmarshal from the position with the
// rest of the bytes as room, and step by the count it returns.
void BM_StreamRead_UnmarshalLoop(benchmark::State &state) {
    KvoStream &s = kvo_stream();
    kvo::ip_address inst(s.h);
    for (auto _ : state) {
        size_t pos = 0, n = 0;
        while (pos < s.bytes.size()) {
            uint32_t slot = 0;
            const uint32_t used = ip_address_unmarshal(s.h.get(), 1, s.bytes.data() + pos, inst.raw(),
                                                       static_cast<int32_t>(s.bytes.size() - pos), 0, &slot);
            if (slot != 0 || used == 0) std::abort();
            pos += used;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * forms);
}

// kvo::form_reader over the same bytes, into one reused instance.
void BM_StreamRead_FormReader(benchmark::State &state) {
    KvoStream &s = kvo_stream();
    kvo::ip_address inst(s.h);
    for (auto _ : state) {
        kvo::form_reader<kvo::ip_address> r(s.h, s.bytes);
        size_t n = 0;
        for (;;) {
            auto got = r.next_into(inst);
            if (!got) std::abort();
            if (!*got) break;
            ++n;
        }
        if (n != forms) std::abort();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * forms);
}

// protobuf: a varint length, then the message parsed within that limit.
void BM_StreamRead_ProtobufDelimited(benchmark::State &state) {
    const std::string &b = pb_stream();
    kvobench::IpAddressS m;
    for (auto _ : state) {
        google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(b.data()), static_cast<int>(b.size()));
        size_t n = 0;
        uint32_t len = 0;
        while (in.ReadVarint32(&len)) {
            const auto limit = in.PushLimit(static_cast<int>(len));
            if (!m.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) std::abort();
            in.PopLimit(limit);
            ++n;
        }
        if (n != forms) std::abort();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * forms);
}

BENCHMARK(BM_StreamRead_UnmarshalLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead_FormReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRead_ProtobufDelimited)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
