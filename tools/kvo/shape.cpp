// Learning a type's shape from the library: a fresh instance written as XML
// and printed gives the member elements, their order and the types of the
// embedded members; reading changed documents back tells which elements the
// reader takes, which it needs and the largest values it keeps; the
// marshalled form of the fresh instance gives the wire widths the XML form
// does not show.
#include "tools/kvo/shape.hpp"
#include "tools/kvo/type_signatures.hpp"
#include "tools/kvo/xtree.hpp"

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace kvo_shape {

namespace {

using namespace kvo_sig;
using kvo_xml::X;

constexpr uint32_t oid = 1;

template <typename F>
F sym(const std::string &name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name.c_str()));
}

const ozm_type_info_t *type_info(const std::string &type) {
    uint32_t seen = 0;
    for (const ozm_bundle_node_t *b = ozm_module_tot_root.first; b != nullptr && seen <= ozm_module_tot_root.count;
         b = b->link.next, ++seen) {
        if (b->name == nullptr || strcmp(b->name, "kvo_comm") != 0 || b->types == nullptr) continue;
        for (int i = 0; b->types[i] != nullptr; ++i)
            if (strncmp(b->types[i]->type_name, type.c_str(), 64) == 0 && type.size() < 64) return b->types[i];
    }
    return nullptr;
}

// One type's operations on an untracked handle, with one instance at a time.
class Probe {
  public:
    explicit Probe(const std::string &type, bool tracked = false) : type_(type) {
        std::string unused;
        found_ = ops_.resolve(type, unused);
        h_ = ozm_handle_new();
        if (h_ && tracked) ozm_handle_set_tracking(h_, OZM_TRACKING_ON);
    }
    ~Probe() {
        drop();
        if (h_) ozm_handle_free(h_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    bool ok() const { return h_ && found_; }
    ozm_handle_t *h() const { return h_; }
    void *fresh() {
        drop();
        inst_ = ops_.create(h_, oid);
        return inst_;
    }
    void *inst() const { return inst_; }
    // A fresh instance read from the document; true when the reader took it.
    bool read(const std::string &xml) {
        if (!fresh()) return false;
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(xml.data(), xml.size(), msg, sizeof msg);
        if (!doc) return false;
        uint32_t slot = 0;
        ops_.from_xml(h_, oid, ("/" + type_).c_str(), doc, inst_, &slot, msg, sizeof msg);
        ozm_xml_free(doc);
        return slot == 0;
    }
    std::string xml() {
        return grow(
            [&](char *b, uint32_t n, uint32_t &s) { return ops_.to_xml(h_, oid, type_.c_str(), b, inst_, n, 0, &s); });
    }
    std::string print() {
        return grow(
            [&](char *b, uint32_t n, uint32_t &s) { return ops_.print(h_, oid, b, 0, type_.c_str(), inst_, n, &s); });
    }
    std::vector<uint8_t> marshal() {
        std::string s = grow([&](char *b, uint32_t n, uint32_t &sl) {
            return ops_.marshal(h_, oid, reinterpret_cast<uint8_t *>(b), inst_, static_cast<int32_t>(n), &sl);
        });
        return {s.begin(), s.end()};
    }
    bool unmarshal(const std::vector<uint8_t> &form) {
        if (!fresh() || form.empty()) return false;
        uint32_t slot = 0;
        uint32_t used = ops_.unmarshal(h_, oid, form.data(), inst_, static_cast<int32_t>(form.size()), 0, &slot);
        return slot == 0 && used == form.size();
    }

  private:
    template <typename W>
    std::string grow(W write) {
        for (uint32_t size = 512; size <= (1u << 24); size *= 4) {
            std::string buf(size, '\0');
            uint32_t slot = 0;
            uint32_t n = write(buf.data(), size, slot);
            if (slot == 0 && n < size) return buf.substr(0, n);
            if (slot != 0 && slot != 28 && slot != 90) return "";
        }
        return "";
    }
    void drop() {
        if (inst_) ops_.destroy(h_, oid, inst_);
        inst_ = nullptr;
    }

    std::string type_;
    TypeOps ops_;
    bool found_ = false;
    ozm_handle_t *h_ = nullptr;
    void *inst_ = nullptr;
};

// The types of the embedded members, in order, from the printed form: each
// line at indent 2 of the form "<label>@<type>:".
struct Label {
    std::string label, type;
};
std::vector<Label> printed_sub_types(const std::string &printed) {
    std::vector<Label> out;
    size_t pos = printed.find('\n');
    while (pos != std::string::npos && pos + 1 < printed.size()) {
        size_t end = printed.find('\n', pos + 1);
        std::string line = printed.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
        pos = end;
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        size_t at = line.find('@'), colon = line.find(':');
        if (at != std::string::npos && colon != std::string::npos && at < colon)
            out.push_back({line.substr(2, at - 2), line.substr(at + 1, colon - at - 1)});
    }
    return out;
}

uint64_t width_max(unsigned w) { return w >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * w)) - 1; }

// The document with the text of root child `index` replaced.
std::string with_text(const X &root, size_t index, const std::string &text) {
    X doc = root;
    doc.kids[index].text = text;
    doc.kids[index].kids.clear();
    return doc.str();
}

// The widest number the reader takes at root child `index`.
unsigned number_width(Probe &p, const X &root, size_t index) {
    for (unsigned w : {8u, 4u, 2u, 1u})
        if (p.read(with_text(root, index, std::to_string(width_max(w))))) return w;
    return 0;
}

// Whether the reader takes a value at root child `index`: the written form
// shows it again.
bool reads_value(Probe &p, const X &root, size_t index, const std::string &value) {
    if (!p.read(with_text(root, index, value))) return false;
    X back;
    if (!kvo_xml::parse(p.xml(), back)) return false;
    for (const X &k : back.kids)
        if (k.name == root.kids[index].name) return k.text == value;
    return false;
}

// The longest text the reader keeps whole at root child `index`, up to
// `ceiling` (probed by halving).
uint64_t longest_text(Probe &p, const X &root, size_t index, uint64_t ceiling) {
    if (reads_value(p, root, index, std::string(ceiling, 'a'))) return ceiling;
    uint64_t lo = 0, hi = ceiling;  // lo kept, hi not
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        (reads_value(p, root, index, std::string(mid, 'a')) ? lo : hi) = mid;
    }
    return lo;
}

uint32_t be(const std::vector<uint8_t> &b, size_t at, unsigned w) {
    uint32_t v = 0;
    for (unsigned i = 0; i < w && at + i < b.size(); ++i) v = v << 8 | b[at + i];
    return v;
}

// Offset of the members in a record form: variant, object flag, [ra data], jump.
size_t members_at(const std::vector<uint8_t> &form) { return form.size() > 1 && (form[1] & 0x20) ? 15 : 6; }

std::map<std::string, std::unique_ptr<Shape>> &cache() {
    static std::map<std::string, std::unique_ptr<Shape>> c;
    return c;
}

bool learn_enum(Shape &s, Probe &p, std::string &err) {
    using set_value_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    using map_fn = uint32_t (*)(uint32_t);
    auto set_value = sym<set_value_fn>(s.type + "_set_value");
    auto to_wire = sym<map_fn>(s.type + "_map_to_internal_value");
    if (!set_value || !to_wire) return err = "the library has no " + s.type + "_set_value", false;
    s.to_user = sym<map_fn>(s.type + "_map_to_user_value");
    // Values are small: every enumeration of the bundle counts from 0.
    for (uint32_t v = 0; v < 4096; ++v) {
        if (!p.fresh()) return err = "cannot create a " + s.type + " instance", false;
        uint32_t slot = 0;
        set_value(p.h(), oid, p.inst(), v, &slot);
        if (slot != 0) continue;
        X x;
        if (!kvo_xml::parse(p.xml(), x) || x.kids.size() != 1) continue;
        s.enumerators.push_back({x.kids[0].name, v, to_wire(v)});
    }
    return true;
}

bool learn_flags(Shape &s, Probe &p, std::string &err) {
    using set_value_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *);
    using in_range_fn = uint32_t (*)(uint32_t);
    auto set_value = sym<set_value_fn>(s.type + "_set_value");
    auto in_range = sym<in_range_fn>(s.type + "_in_range");
    if (!set_value || !in_range) return err = "the library has no " + s.type + "_set_value", false;
    for (uint32_t bit = 0; bit < 32 && in_range(bit); ++bit) {
        if (!p.fresh()) return err = "cannot create a " + s.type + " instance", false;
        uint32_t slot = 0;
        set_value(p.h(), oid, p.inst(), bit, 1, &slot);
        X x;
        if (slot == 0 && kvo_xml::parse(p.xml(), x) && x.kids.size() == 1)
            s.enumerators.push_back({x.kids[0].name, bit, 1u << bit});
    }
    return true;
}

// Members seen in one written form, appended to `out` (union members are
// appended by the caller with their selector).
void classify(const X &root, const std::vector<Label> &sub_types, std::vector<Node> &out,
              std::vector<std::string> *labels = nullptr) {
    size_t sub = 0;
    for (size_t i = 0; i < root.kids.size(); ++i) {
        const X &k = root.kids[i];
        Node n;
        n.name = k.name;
        size_t same = 1;
        while (i + same < root.kids.size() && root.kids[i + same].name == k.name) ++same;
        if (!k.kids.empty()) {
            n.type = sub < sub_types.size() ? sub_types[sub].type : "";
            if (labels) labels->push_back(sub < sub_types.size() ? sub_types[sub].label : "");
            ++sub;
            n.kind = Kind::record;
        } else if (same > 1) {
            n.kind = Kind::array;
            n.count = static_cast<uint32_t>(same);
            i += same - 1;
        } else {
            bool digits = !k.text.empty() && k.text.find_first_not_of("0123456789") == std::string::npos;
            n.kind = digits ? Kind::number : Kind::text;
        }
        out.push_back(n);
    }
}

size_t child_index(const X &root, const std::string &name) {
    for (size_t i = 0; i < root.kids.size(); ++i)
        if (root.kids[i].name == name) return i;
    return root.kids.size();
}

// The union members after the selector at `sel` in declaration order: the
// order of their state bytes in a tracked form of an instance where none is
// live, each member's flag set to a value of its own.
void declaration_order(Shape &s, size_t sel, const std::vector<std::string> &names) {
    using flag_set_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
    constexpr uint32_t mark = 0xF0;  // no other byte of a fresh form comes near
    Probe t(s.type, true);
    if (!t.ok() || !t.fresh()) return;
    std::vector<std::pair<size_t, std::string>> found;  // position, element name
    for (size_t k = 0; k < names.size(); ++k) {
        auto set = sym<flag_set_fn>(s.type + "_" + names[k] + "_state_flag_set");
        uint32_t slot = 0;
        if (!set) return;
        set(t.h(), oid, t.inst(), static_cast<uint32_t>(mark + k), &slot);
        if (slot) return;
    }
    const std::vector<uint8_t> form = t.marshal();
    std::vector<std::string> elements;
    for (const Node &n : s.members)
        if (n.selector == static_cast<int>(sel)) elements.push_back(n.name);
    if (elements.size() != names.size()) return;
    for (size_t pos = 0; pos < form.size(); ++pos)
        if (form[pos] >= mark && form[pos] < mark + names.size()) found.push_back({pos, elements[form[pos] - mark]});
    if (found.size() != names.size()) return;
    std::vector<Node> ordered;
    size_t first = s.members.size();
    for (size_t m = 0; m < s.members.size(); ++m)
        if (s.members[m].selector == static_cast<int>(sel)) first = std::min(first, m);
    for (const auto &f : found)
        for (const Node &n : s.members)
            if (n.name == f.second) ordered.push_back(n);
    for (size_t k = 0; k < ordered.size(); ++k) s.members[first + k] = ordered[k];
}

bool learn_record(Shape &s, Probe &p, std::string &err) {
    if (!p.fresh()) return err = "cannot create a " + s.type + " instance", false;
    X root;
    if (!kvo_xml::parse(p.xml(), root)) return err = "cannot read the written form of a " + s.type, false;
    const std::vector<uint8_t> form = p.marshal();
    classify(root, printed_sub_types(p.print()), s.members);

    // Embedded members: their own shapes; a selector's values may make
    // further members live (a union).
    for (size_t i = 0; i < s.members.size(); ++i) {
        Node &n = s.members[i];
        if (n.kind != Kind::record) continue;
        n.sub = shape_of(n.type, err);
        if (!n.sub) return false;
        n.kind = n.sub->kind == "enum" ? Kind::enumeration : n.sub->kind == "flag" ? Kind::flags : Kind::record;
    }
    for (size_t i = 0; i < s.members.size(); ++i) {
        if (s.members[i].kind != Kind::enumeration || s.members[i].selector >= 0) continue;
        const Shape *sel = s.members[i].sub;
        const std::string sel_name = s.members[i].name;
        std::vector<std::string> union_names;  // the members' operation names ("v4")
        for (const Enumerator &e : sel->enumerators) {
            X doc = root;
            X &c = doc.kids[child_index(root, sel_name)];
            c.kids.clear();
            c.kids.push_back(X{e.name, "", {}});
            if (!p.read(doc.str())) continue;
            X back;
            if (!kvo_xml::parse(p.xml(), back)) continue;
            std::vector<Label> types = printed_sub_types(p.print());
            std::vector<Node> now;
            std::vector<std::string> labels;
            classify(back, types, now, &labels);
            size_t sub_index = 0;
            for (size_t k = 0; k < now.size(); ++k) {
                std::string label = now[k].kind == Kind::record && sub_index < labels.size() ? labels[sub_index++] : "";
                bool known = false;
                for (const Node &m : s.members) known = known || m.name == now[k].name;
                if (known) continue;
                Node n = now[k];
                union_names.push_back(label.substr(label.rfind('.') + 1));
                n.live = e.name;
                n.selector = static_cast<int>(i);
                n.sub = shape_of(n.type, err);
                if (!n.sub) return false;
                n.kind = n.sub->kind == "enum" ? Kind::enumeration : Kind::record;
                // Before the member that follows it in this form.
                size_t at = s.members.size();
                if (k + 1 < now.size())
                    for (size_t m = 0; m < s.members.size(); ++m)
                        if (s.members[m].name == now[k + 1].name) at = m;
                s.members.insert(s.members.begin() + static_cast<long>(at), n);
                if (at <= i) ++i;
            }
        }
        if (union_names.size() > 1) declaration_order(s, i, union_names);
    }

    // Leaves: what the reader takes.
    for (Node &n : s.members) {
        const size_t at = child_index(root, n.name);
        if (at == root.kids.size()) continue;  // a union member, not in the fresh form
        X without = root;
        without.kids.erase(without.kids.begin() + static_cast<long>(at));
        n.required = !p.read(without.str());
        if (n.kind == Kind::number) {
            if (!reads_value(p, root, at, "1"))
                n.kind = Kind::length;
            else
                n.max = width_max(n.width = number_width(p, root, at));
        } else if (n.kind == Kind::array) {
            n.max = width_max(n.width = number_width(p, root, at));
        }
    }
    for (size_t i = 0; i < s.members.size(); ++i) {
        Node &n = s.members[i];
        if (n.kind != Kind::text) continue;
        const bool counted = i > 0 && s.members[i - 1].kind == Kind::length;
        if (!counted) n.kind = Kind::chars;
        using max_fn = uint32_t (*)();
        auto declared = counted ? sym<max_fn>(s.type + "_" + s.members[i - 1].name + "_max") : nullptr;
        constexpr uint64_t ceiling = 65536;
        const uint64_t kept = declared ? declared() : longest_text(p, root, child_index(root, n.name), ceiling);
        n.max = !declared && kept == ceiling ? UINT64_MAX : kept;  // no limit short of the length's
    }

    // Wire widths the XML form does not show: the one member whose width is
    // unknown takes what the fresh instance's form leaves.
    s.empty_form = static_cast<uint32_t>(form.size());
    if (form.size() < 6) return err = "cannot marshal a fresh " + s.type, false;
    uint64_t known = 0;
    Node *unknown = nullptr;
    int unknowns = 0;
    for (Node &n : s.members) {
        if (!n.live.empty()) continue;
        switch (n.kind) {
        case Kind::number: known += n.width; break;
        case Kind::array: known += uint64_t{n.width} * n.count; break;
        case Kind::enumeration:
        case Kind::flags:
        case Kind::record: known += n.sub->empty_form; break;
        case Kind::length:
        case Kind::chars: unknown = &n, ++unknowns; break;
        default: break;
        }
    }
    const size_t body = form.size() - members_at(form);
    if (unknowns == 1 && body > known) unknown->width = static_cast<unsigned>(body - known);
    s.exact = unknowns == 0 || (unknowns == 1 && body > known);
    for (size_t i = 0; i < s.members.size(); ++i) {
        Node &n = s.members[i];
        if (n.kind == Kind::length && n.width == 0) s.exact = false;
        if (n.kind == Kind::text && i > 0 && s.members[i - 1].width)
            n.max = std::min<uint64_t>(n.max, width_max(s.members[i - 1].width));
    }

    // A length with nothing after it counts elements the fresh form does not
    // show: a form with one of them shows their element.
    if (!s.members.empty() && s.members.back().kind == Kind::length && s.members.back().width) {
        const unsigned w = s.members.back().width;
        std::vector<uint8_t> one(form.begin(), form.end());
        const size_t jump_at = members_at(form) - 4;
        const uint32_t jump = be(form, jump_at, 4) + 1;
        for (unsigned b = 0; b < 4; ++b) one[jump_at + b] = static_cast<uint8_t>(jump >> (24 - 8 * b));
        one[one.size() - 1] = 1;  // the count, big-endian, is the last thing in the form
        one.push_back(0);
        X back;
        if (p.unmarshal(one) && kvo_xml::parse(p.xml(), back) && back.kids.size() == root.kids.size() + 1) {
            Node n;
            n.name = back.kids.back().name;
            n.kind = Kind::bytestr;
            n.width = 1;
            n.max = width_max(w);
            s.members.push_back(n);
        }
    }
    return true;
}

}  // namespace

const Enumerator *Shape::by_wire(uint32_t wire) const {
    for (const Enumerator &e : enumerators)
        if (e.wire == wire) return &e;
    return nullptr;
}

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
int probing = 0;  // the probes' traces are about documents the user never wrote

// Every trace line of the library comes here, never to stderr directly:
// shown with --verbose as "kvo: COMMAND: trace: MODULE: TEXT", one line each.
void forward_trace(void *, const char *module, int, const char *line) {
    if (!trace_on || probing > 0) return;
    std::string text = line ? line : "";
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || text[i] == '\r') text.replace(i, 1, text[i] == '\n' ? "\\n" : "\\r");
    while (!text.empty() && (text.back() == ' ')) text.pop_back();
    fprintf(stderr, "kvo: %s%strace: %s: %s\n", trace_command.c_str(), trace_command.empty() ? "" : ": ",
            module ? module : "?", text.c_str());
}

void capture_traces() {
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
    if (found != cache().end()) return found->second.get();
    const ozm_type_info_t *ti = type_info(type);
    if (!ti) return err = "unknown type '" + type + "' (see kvo types)", nullptr;
    auto s = std::make_unique<Shape>();
    s->type = type;
    s->kind.assign(ti->kind, strnlen(ti->kind, 8));
    Probe p(type);
    if (!p.ok()) return err = "the library lacks an operation of " + type, nullptr;
    // The probes read documents the reader refuses; its trace lines about
    // them are no news to the user.
    capture_traces();
    ++probing;  // embedded members' shapes are learnt inside their record's
    bool ok = s->kind == "enum"   ? learn_enum(*s, p, err)
              : s->kind == "flag" ? learn_flags(*s, p, err)
                                  : learn_record(*s, p, err);
    if (ok && s->kind != "type") {
        p.fresh();
        s->empty_form = static_cast<uint32_t>(p.marshal().size());
    }
    --probing;
    if (!ok) return nullptr;
    return cache().emplace(type, std::move(s)).first->second.get();
}

}  // namespace kvo_shape
