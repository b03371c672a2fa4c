// The catalog's tables that kvo reads (type_members.hpp) against what the
// library does: for every record, the sizes, the elements its writer shows
// in order, the fresh form's length, the widths its reader keeps, the
// elements its reader needs and the live union members; for every
// enumeration, the values set_value takes with their elements and wire
// values, and no value besides them.
#include "tools/kvo/type_signatures.hpp"
#include "tools/kvo/xtree.hpp"
#include "type_members.hpp"

#include <gtest/gtest.h>

#include <ozm/ozm_platform.h>

#include <string>
#include <vector>

namespace {

namespace cat = kvo::catalog;
using kvo_xml::X;

constexpr uint32_t oid = 1;

template <typename F>
F sym(const std::string &name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name.c_str()));
}

uint64_t width_max(unsigned w) { return w >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * w)) - 1; }

// One type's operations on a handle, one instance at a time.
class Probe {
  public:
    explicit Probe(const std::string &type, bool tracked = false) : type_(type) {
        std::string err;
        EXPECT_TRUE(ops_.resolve(type, err)) << err;
        h_ = ozm_handle_new();
        if (tracked) ozm_handle_set_tracking(h_, OZM_TRACKING_ON);
    }
    ~Probe() {
        drop();
        ozm_handle_free(h_);
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    ozm_handle_t *h() const { return h_; }
    void *fresh() {
        drop();
        return inst_ = ops_.create(h_, oid);
    }
    void *inst() const { return inst_; }
    // A fresh instance read from the document; true when the reader took it.
    bool read(const std::string &xml) {
        fresh();
        char msg[256] = "";
        ozm_xml_doc_t doc = ozm_xml_parse(xml.data(), xml.size(), msg, sizeof msg);
        if (!doc) return false;
        uint32_t slot = 0;
        ops_.from_xml(h_, oid, ("/" + type_).c_str(), doc, inst_, &slot, msg, sizeof msg);
        ozm_xml_free(doc);
        return slot == 0;
    }
    X xml() {
        X x;
        EXPECT_TRUE(kvo_xml::parse(xml_text(), x));
        return x;
    }
    std::string xml_text() {
        std::string buf(1 << 16, '\0');
        uint32_t slot = 0;
        buf.resize(ops_.to_xml(h_, oid, type_.c_str(), buf.data(), inst_, static_cast<uint32_t>(buf.size()), 0, &slot));
        EXPECT_EQ(slot, 0u);
        return buf;
    }
    std::string print() {
        std::string buf(1 << 16, '\0');
        uint32_t slot = 0;
        buf.resize(ops_.print(h_, oid, buf.data(), 0, type_.c_str(), inst_, static_cast<uint32_t>(buf.size()), &slot));
        return buf;
    }
    uint32_t form_length() {
        std::vector<uint8_t> buf(1 << 16);
        uint32_t slot = 0;
        const uint32_t n = ops_.marshal(h_, oid, buf.data(), inst_, static_cast<int32_t>(buf.size()), &slot);
        EXPECT_EQ(slot, 0u);
        return n;
    }

  private:
    void drop() {
        if (inst_) ops_.destroy(h_, oid, inst_);
        inst_ = nullptr;
    }
    std::string type_;
    kvo_sig::TypeOps ops_;
    ozm_handle_t *h_ = nullptr;
    void *inst_ = nullptr;
};

// The elements a fresh instance's document holds, in order, from the table
// (a union's references are not live in a fresh instance).
std::vector<std::string> fresh_elements(const cat::Record &r) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < r.n_members; ++i) {
        const cat::Member &m = r.members[i];
        if (m.kind == cat::Kind::ref || m.kind == cat::Kind::bytes) continue;  // not live, no elements yet
        for (uint32_t k = 0; k < (m.kind == cat::Kind::array ? m.count : 1); ++k) out.push_back(m.xml);
    }
    return out;
}

std::string without(const X &root, const std::string &element) {
    X doc = root;
    std::erase_if(doc.kids, [&](const X &k) { return k.name == element; });
    return doc.str();
}

std::string with_text(const X &root, const std::string &element, const std::string &text) {
    X doc = root;
    for (X &k : doc.kids)
        if (k.name == element) k.text = text, k.kids.clear();
    return doc.str();
}

TEST(CatalogTables, RecordsAreWhatTheLibraryWritesAndReads) {
    using size_fn = uint32_t (*)(ozm_handle_t *);
    for (const cat::Record &r : cat::records) {
        SCOPED_TRACE(r.name);
        Probe p(r.name);
        Probe tracked(r.name, true);
        auto size_of = sym<size_fn>(std::string(r.name) + "_sizeof");
        ASSERT_NE(size_of, nullptr);
        EXPECT_EQ(size_of(p.h()), r.base_size);
        EXPECT_EQ(size_of(tracked.h()), r.base_size + r.state_size);

        p.fresh();
        const X root = p.xml();
        std::vector<std::string> written;
        for (const X &k : root.kids) written.push_back(k.name);
        EXPECT_EQ(written, fresh_elements(r));
        EXPECT_EQ(p.form_length(), r.fresh_form);

        for (uint32_t i = 0; i < r.n_members; ++i) {
            const cat::Member &m = r.members[i];
            SCOPED_TRACE(m.name);
            const bool present = m.kind != cat::Kind::ref && m.kind != cat::Kind::bytes;
            // Without its element a document's root record reads only when the
            // member is not required.
            if (present) {
                EXPECT_EQ(p.read(without(root, m.xml)), !m.required);
            }
            switch (m.kind) {
            case cat::Kind::u8:
            case cat::Kind::u16:
            case cat::Kind::u32:
            case cat::Kind::u64: {
                const std::string top = std::to_string(width_max(m.width));
                ASSERT_TRUE(p.read(with_text(root, m.xml, top)));
                EXPECT_EQ(with_text(p.xml(), m.xml, top), p.xml().str());
                if (m.width < 8) {
                    EXPECT_FALSE(p.read(with_text(root, m.xml, std::to_string(width_max(m.width) + 1))));
                }
                break;
            }
            case cat::Kind::length: {
                using max_fn = uint32_t (*)();
                const cat::Member &counted = r.members[i + 1];
                auto declared = sym<max_fn>(std::string(r.name) + "_" + m.name + "_max");
                EXPECT_EQ(declared != nullptr, counted.limit_max >= 0);
                if (declared) {
                    EXPECT_EQ(declared(), static_cast<uint32_t>(counted.limit_max));
                }
                break;
            }
            case cat::Kind::chars: {
                // All `count` characters are kept, in place.
                const std::string full(m.count, '7');
                ASSERT_TRUE(p.read(with_text(root, m.xml, full)));
                EXPECT_EQ(p.xml().str(), with_text(root, m.xml, full));
                EXPECT_EQ(p.form_length(), r.fresh_form);
                break;
            }
            case cat::Kind::ref: {
                // Live when the selector holds its value: the element and the
                // print label appear.
                const cat::Member &sel = r.members[0];
                ASSERT_TRUE(sel.selector);
                const cat::Enumeration *e = cat::enumeration(sel.sub);
                ASSERT_NE(e, nullptr);
                std::string value;
                for (uint32_t k = 0; k < e->n_items; ++k)
                    if (e->items[k].value == m.when) value = e->items[k].name;
                X doc = root;
                for (X &k : doc.kids)
                    if (k.name == sel.xml) k.kids = {X{value, "", {}}};
                ASSERT_TRUE(p.read(doc.str()));
                bool shown = false;
                for (const X &k : p.xml().kids) shown = shown || k.name == m.xml;
                EXPECT_TRUE(shown);
                EXPECT_NE(p.print().find(std::string("  ") + m.label + "@" + m.sub + ":"), std::string::npos);
                break;
            }
            default: break;
            }
        }
    }
}

// Inside another record a member its own document needs may be missing.
TEST(CatalogTables, RequiredOnlyInADocumentsRootRecord) {
    for (const cat::Record &r : cat::records) {
        for (uint32_t i = 0; i < r.n_members; ++i) {
            const cat::Member &m = r.members[i];
            if (m.kind != cat::Kind::record) continue;
            SCOPED_TRACE(std::string(r.name) + "." + m.name);
            Probe p(r.name);
            // Built piece by piece: GCC 12 warns of a false overlap (-Wrestrict) at -O3
            // in a chain of string concatenations.
            std::string doc = "<";
            doc += r.name;
            doc += "><";
            doc += m.xml;
            doc += "/></";
            doc += r.name;
            doc += ">";
            EXPECT_TRUE(p.read(doc));
        }
    }
}

TEST(CatalogTables, EnumeratorsAreWhatTheLibraryTakes) {
    for (const cat::Enumeration &e : cat::enumerations) {
        SCOPED_TRACE(e.name);
        Probe p(e.name);
        p.fresh();
        EXPECT_EQ(p.form_length(), e.form);
        std::vector<std::pair<std::string, uint32_t>> found;  // element, value
        if (e.flags) {
            using set_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t, uint32_t *);
            using in_range_fn = uint32_t (*)(uint32_t);
            auto set_value = sym<set_fn>(std::string(e.name) + "_set_value");
            auto in_range = sym<in_range_fn>(std::string(e.name) + "_in_range");
            ASSERT_TRUE(set_value && in_range);
            for (uint32_t bit = 0; bit < 32 && in_range(bit); ++bit) {
                p.fresh();
                uint32_t slot = 0;
                set_value(p.h(), oid, p.inst(), bit, 1, &slot);
                const X x = p.xml();
                if (slot == 0 && x.kids.size() == 1) found.push_back({x.kids[0].name, bit});
            }
            ASSERT_EQ(found.size(), e.n_items);
            for (uint32_t k = 0; k < e.n_items; ++k) {
                EXPECT_EQ(found[k].first, e.items[k].name);
                EXPECT_EQ(found[k].second, e.items[k].value);
                EXPECT_EQ(e.items[k].wire, 1u << e.items[k].value);
            }
            continue;
        }
        using set_fn = void (*)(ozm_handle_t *, uint32_t, void *, uint32_t, uint32_t *);
        using map_fn = uint32_t (*)(uint32_t);
        auto set_value = sym<set_fn>(std::string(e.name) + "_set_value");
        auto to_wire = sym<map_fn>(std::string(e.name) + "_map_to_internal_value");
        ASSERT_TRUE(set_value && to_wire);
        std::vector<uint32_t> wires;
        for (uint32_t v = 0; v < 4096; ++v) {
            p.fresh();
            uint32_t slot = 0;
            set_value(p.h(), oid, p.inst(), v, &slot);
            if (slot != 0) continue;
            // A value that only the marshalled form carries (process_id's 4
            // for 16) is taken but writes no enumerator.
            X x;
            if (!kvo_xml::parse(p.xml_text(), x) || x.kids.size() != 1) continue;
            found.push_back({x.kids[0].name, v});
            wires.push_back(to_wire(v));
        }
        ASSERT_EQ(found.size(), e.n_items);
        for (uint32_t k = 0; k < e.n_items; ++k) {
            EXPECT_EQ(found[k].first, e.items[k].name);
            EXPECT_EQ(found[k].second, e.items[k].value);
            EXPECT_EQ(wires[k], e.items[k].wire);
        }
    }
}

}  // namespace
