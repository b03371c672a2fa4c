// A type's shape from the catalog's tables compiled into the tool (the
// member table kvo::catalog generates): member elements in declaration
// order, their kinds, wire widths and limits, enumerators with their wire
// values. tests/kvo_codec/shape_test.cpp holds these tables against what the
// library's writers and readers do.
#include "tools/kvo/shape.hpp"
#include "common/bundle_lookup.hpp"

#include "type_members.hpp"

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace kvo_shape {

namespace {

namespace cat = kvo::catalog;

// Shifting a 64-bit value by 64 is undefined, so widths of 8 and up take the full range directly.
// Width 2 gives (1 << 16) - 1 = 65535.
uint64_t width_max(unsigned w) { return w >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * w)) - 1; }

// The map owns the shapes, and nothing here erases an entry, so the raw pointers that shape_of
// returns and Node::sub keeps stay valid as more types are added.
std::map<std::string, std::unique_ptr<Shape>> &cache() {
    static std::map<std::string, std::unique_ptr<Shape>> c;
    return c;
}

void fill_enumeration(Shape &s, const cat::Enumeration &e) {
    for (uint32_t i = 0; i < e.n_items; ++i) s.enumerators.push_back({e.items[i].name, e.items[i].value, e.items[i].wire});
    s.empty_form = e.form;
    using map_fn = uint32_t (*)(uint32_t);
    // The mapping function is found by its name at run time. The pointer stays null when the
    // process has no such symbol, and by_form tests for that.
    s.to_user = reinterpret_cast<map_fn>(dlsym(RTLD_DEFAULT, (s.type + "_map_to_user_value").c_str()));
}

bool fill_record(Shape &s, const cat::Record &r, std::string &err) {
    s.empty_form = r.fresh_form;
    // Index of the latest selector member seen. A union member is tied to it, so the table must
    // list a selector ahead of the members it governs.
    int selector = -1;
    for (uint32_t i = 0; i < r.n_members; ++i) {
        const cat::Member &m = r.members[i];
        Node n;
        n.name = m.xml;
        n.width = m.width;
        switch (m.kind) {
        case cat::Kind::u8:
        case cat::Kind::u16:
        case cat::Kind::u32:
        case cat::Kind::u64: n.kind = Kind::number, n.max = width_max(m.width); break;
        case cat::Kind::length: n.kind = Kind::length; break;
        case cat::Kind::text:
            // The reported range where the type has one, never more than the
            // length member counts.
            n.kind = Kind::text;
            // A negative limit_max means the table gives no range. The smaller bound wins: a limit
            // of 1000 with a one-byte length member becomes 255.
            n.max = std::min<uint64_t>(m.limit_max >= 0 ? static_cast<uint64_t>(m.limit_max) : UINT64_MAX,
                                       width_max(m.width));
            break;
        case cat::Kind::chars: n.kind = Kind::chars, n.width = n.count = m.count, n.max = m.count; break;
        case cat::Kind::array: n.kind = Kind::array, n.count = m.count, n.width = 1, n.max = width_max(1); break;
        // Here the table's width is that of the count, while the node's width is that of one
        // element. A two-byte count thus gives width 1 and max 65535.
        case cat::Kind::bytes: n.kind = Kind::bytestr, n.width = 1, n.max = width_max(m.width); break;
        case cat::Kind::enumeration: n.kind = Kind::enumeration; break;
        case cat::Kind::record:
        case cat::Kind::ref: n.kind = Kind::record; break;
        }
        n.required = m.required;
        if (m.sub) {
            n.type = m.sub;
            // Member types are resolved recursively, and a type enters the cache after its members
            // are done, so the tables must hold no type that contains itself.
            n.sub = shape_of(n.type, err);
            if (n.sub == nullptr) return false;
            if (n.sub->kind == "flag") n.kind = Kind::flags;
        }
        if (m.selector) selector = static_cast<int>(i);
        // The live name is found by comparing the enumerators' caller values, not their wire
        // values, with the table's `when`. It stays empty if none matches.
        if (m.kind == cat::Kind::ref) {
            n.selector = selector;
            const Shape *sel = s.members[static_cast<size_t>(selector)].sub;
            for (const Enumerator &e : sel->enumerators)
                if (e.value == m.when) n.live = e.name;
        }
        // One node is pushed per table row, so an index into r.members is also an index into
        // s.members. The selector lookup relies on this.
        s.members.push_back(n);
    }
    return true;
}

}  // namespace

const Enumerator *Shape::by_wire(uint32_t wire) const {
    for (const Enumerator &e : enumerators)
        if (e.wire == wire) return &e;
    return nullptr;
}

// An exact wire match comes first. The library's mapping is then tried for enumerations but not
// for flags, and its result is compared with the caller values.
const Enumerator *Shape::by_form(uint32_t wire) const {
    if (const Enumerator *e = by_wire(wire)) return e;
    if (to_user == nullptr || kind != "enum") return nullptr;
    const uint32_t value = to_user(wire);
    for (const Enumerator &e : enumerators)
        if (e.value == value) return &e;
    return nullptr;
}

const Enumerator *Shape::by_name(const std::string &name) const {
    for (const Enumerator &e : enumerators)
        if (e.name == name) return &e;
    return nullptr;
}

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::number: return "number";
    case Kind::length: return "length";
    case Kind::text: return "text";
    case Kind::chars: return "characters";
    case Kind::array: return "array";
    case Kind::bytestr: return "byte string";
    case Kind::enumeration: return "enumeration";
    case Kind::flags: return "flags";
    case Kind::record: return "record";
    }
    return "?";
}

namespace {

bool trace_on = false;
std::string trace_command;

// Every trace line of the library comes here, never to stderr directly:
// shown with --verbose as "kvo: COMMAND: trace: MODULE: TEXT", one line each.
void forward_trace(void *, const char *module, int, const char *line) {
    if (!trace_on) return;
    std::string text = line ? line : "";
    // After a replacement the index moves on to the letter of the two-character escape, which is
    // no line break, so nothing is escaped twice.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r') text.replace(i, 1, text[i] == '\n' ? "\\n" : "\\r");
    while (!text.empty() && (text.back() == ' ')) text.pop_back();
    fprintf(stderr, "kvo: %s%strace: %s: %s\n", trace_command.c_str(), trace_command.empty() ? "" : ": ",
            module ? module : "?", text.c_str());
}

void capture_traces() {
    // The capture is installed once, even with tracing off. forward_trace then drops the lines.
    static bool installed = false;
    if (installed) return;
    installed = true;
    zumlog_set_capture(forward_trace, nullptr);
}

}  // namespace

void set_trace(bool on, const std::string &command) {
    capture_traces();
    trace_on = on;
    trace_command = command;
}

bool trace_wanted() { return trace_on; }

const Shape *shape_of(const std::string &type, std::string &err) {
    auto found = cache().find(type);
    // Failures are not cached: asking again for an unknown type repeats the lookup and sets err
    // again.
    if (found != cache().end()) return found->second.get();
    const ozm_type_info_t *ti = kvo_bundle::type_info(type.c_str());
    if (!ti) return err = "unknown type '" + type + "' (see kvo types)", nullptr;
    auto s = std::make_unique<Shape>();
    s->type = type;
    // Reads at most 8 characters, so a kind that fills 8 bytes without a terminating zero is not
    // read past them.
    s->kind.assign(ti->kind, strnlen(ti->kind, 8));
    capture_traces();
    if (const cat::Record *r = cat::record(type)) {
        if (!fill_record(*s, *r, err)) return nullptr;
    } else if (const cat::Enumeration *e = cat::enumeration(type)) {
        fill_enumeration(*s, *e);
    } else {
        return err = "the tool does not know the type '" + type + "'", nullptr;
    }
    return cache().emplace(type, std::move(s)).first->second.get();
}

}  // namespace kvo_shape
