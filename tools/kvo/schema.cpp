// XML Schemas from type shapes, and the document check of kvo encode.
#include "tools/kvo/schema.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace kvo_check {

namespace {

using kvo_shape::Kind;
using kvo_shape::Node;
using kvo_shape::Shape;

// Turns the shape of a type into an XML Schema, checks documents against it and against rules a
// schema cannot express, and lists members as text. Checker::problems works in stages on one tree:
// precheck takes out unknown elements and writes numbers in decimal, surely_valid decides whether
// the libxml2 validator can be skipped, and walk applies the rules on live members, limits and
// lengths. The order matters, because the later stages rely on the tree as precheck left it.
// Problems travel as "LINE: PATH: message" strings and are sorted by that leading number.
unsigned number_bytes(const Node &n) { return n.width == 0 || n.width > 8 ? 8 : n.width; }

// leaf_type and emit must both decide by this test: one refers to the ".member" type, the other
// defines it, and a reference without a definition would make the schema unusable.
bool has_required(const Shape &s) {
    for (const Node &n : s.members)
        if (n.required) return true;
    return false;
}

// The schema type of a member element. An embedded record whose reader needs
// a member as a document root does not need it inside another record (a
// missing one is no error there): such records have a second type,
// "<type>.member", with every member optional.
std::string leaf_type(const Node &n) {
    switch (n.kind) {
    case Kind::number:
    case Kind::length:
    case Kind::array: return "number." + std::to_string(number_bytes(n)) + ".element";
    // A byte string is written as one element per byte, so the element has the number type of
    // width 1.
    case Kind::bytestr: return "number.1.element";
    case Kind::text:
    case Kind::chars: return "text.element";
    default: return n.sub && has_required(*n.sub) ? n.type + ".member" : n.type;
    }
}

// A required member of the root form gets no minOccurs and so falls under the schema default of 1.
// An optional array of 4 gets a minimum of 0 and a maximum of 4.
std::string occurs(const Node &n, bool as_member) {
    std::string o = n.required && !as_member ? "" : " minOccurs=\"0\"";
    if (n.kind == Kind::array) o += " maxOccurs=\"" + std::to_string(n.count) + "\"";
    // The count of a byte string is checked with its limit in the message.
    if (n.kind == Kind::bytestr) o += " maxOccurs=\"unbounded\"";
    return o;
}

void emit_one(const Shape &s, bool as_member, std::string &out) {
    out += "  <xs:complexType name=\"" + s.type + (as_member ? ".member" : "") + "\">\n";
    if (s.kind == "enum") {
        out += "    <xs:choice>\n";
        for (const auto &e : s.enumerators) out += "      <xs:element name=\"" + e.name + "\" type=\"empty\"/>\n";
        out += "    </xs:choice>\n";
    } else {
        // XML Schema 1.0 allows an element at most once inside xs:all, so a record with a
        // repeating member has to be a sequence, in which the order of members counts. Other
        // records take their members in any order. surely_valid relies on the same split.
        bool repeated = false;
        for (const Node &n : s.members) repeated = repeated || n.kind == Kind::array || n.kind == Kind::bytestr;
        const char *group = repeated ? "xs:sequence" : "xs:all";
        out += std::string("    <") + group + ">\n";
        // Any subset of the flags may be present, so their elements are optional, while the
        // enumeration branch above uses a choice to ask for exactly one.
        if (s.kind == "flag")
            for (const auto &e : s.enumerators)
                out += "      <xs:element name=\"" + e.name + "\" type=\"empty\" minOccurs=\"0\"/>\n";
        for (const Node &n : s.members)
            out += "      <xs:element name=\"" + n.name + "\" type=\"" + leaf_type(n) + "\"" + occurs(n, as_member) +
                   "/>\n";
        out += std::string("    </") + group + ">\n";
    }
    out += "    <xs:attribute name=\"state\" type=\"xs:unsignedByte\"/>\n  </xs:complexType>\n";
}

// Defines the types a shape refers to before the shape itself, depth first. The done set keeps a
// type used by several members from being defined twice, which a schema forbids. Inserting the
// name before the recursion also ends a cycle of types.
void emit(const Shape &s, std::string &out, std::set<std::string> &done) {
    if (!done.insert(s.type).second) return;
    for (const Node &n : s.members)
        if (n.sub) emit(*n.sub, out, done);
    emit_one(s, false, out);
    if (has_required(s)) emit_one(s, true, out);
}

std::string limit_text(uint64_t max) { return max == UINT64_MAX ? "18446744073709551615" : std::to_string(max); }

// Problems found by the libxml2 schema validator, as "LINE: PATH: message".
void collect(void *ctx, xmlErrorPtr e) {
    // ctx is the vector registered along with this callback: the error list of Parts while the
    // schema is made, the result list of problems() while a document is validated.
    auto &out = *static_cast<std::vector<std::string> *>(ctx);
    std::string raw = e->message ? e->message : "invalid";
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ')) raw.pop_back();
    std::string msg;  // one line: the values it quotes may hold line breaks
    for (char c : raw) msg += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    std::string path = "/";
    if (e->node) {
        // libxml2 hands out a new string here, so it is copied and then released with xmlFree.
        // node_path, content and hex_marked follow the same rule.
        xmlChar *p = xmlGetNodePath(static_cast<xmlNode *>(e->node));
        if (p) path = reinterpret_cast<const char *>(p);
        xmlFree(p);
    }
    out.push_back(std::to_string(e->line) + ": " + path + ": " + msg);
}

// Releases the tree on every way out of the scope that owns it. A null doc, as after a failed
// parse, is left alone.
struct Doc {
    xmlDoc *doc = nullptr;
    ~Doc() {
        if (doc) xmlFreeDoc(doc);
    }
};

std::string node_path(xmlNode *n) {
    xmlChar *p = xmlGetNodePath(n);
    std::string s = p ? reinterpret_cast<const char *>(p) : "/";
    xmlFree(p);
    return s;
}

std::string content(xmlNode *n) {
    xmlChar *c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char *>(c) : "";
    xmlFree(c);
    return s;
}

// The comparison is exact, case included, so a missing attribute or "HEX" means plain text.
bool hex_marked(xmlNode *n) {
    xmlChar *enc = xmlGetNoNsProp(n, reinterpret_cast<const xmlChar *>("encoding"));
    bool hex = enc && strcmp(reinterpret_cast<const char *>(enc), "hex") == 0;
    xmlFree(enc);
    return hex;
}

// Looks at the local name and ignores a namespace. That is enough for walk, since precheck has
// already removed the namespaced children of the records it visits.
bool named(const xmlNode *k, const std::string &name) {
    return k->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char *>(k->name), name.c_str()) == 0;
}

// The element children of el named `name`: the first (null: none), how many,
// the k-th from 0 (null when there are fewer).
xmlNode *first_named(xmlNode *el, const std::string &name) {
    for (xmlNode *c = el->children; c; c = c->next)
        if (named(c, name)) return c;
    return nullptr;
}
size_t count_named(xmlNode *el, const std::string &name) {
    size_t n = 0;
    for (xmlNode *c = el->children; c; c = c->next) n += named(c, name);
    return n;
}
xmlNode *nth_named(xmlNode *el, const std::string &name, size_t k) {
    // k goes down on matching elements alone, because && skips the decrement for other nodes. With
    // k = 0 the first match is returned.
    for (xmlNode *c = el->children; c; c = c->next)
        if (named(c, name) && k-- == 0) return c;
    return nullptr;
}

// The rules the schema does not carry. `bad`: the number elements already
// reported (their content is no number).
void walk(const Shape &s, xmlNode *el, std::vector<std::string> &out, const std::set<xmlNode *> &bad) {
    auto at = [&](xmlNode *n, const std::string &what) {
        out.push_back(std::to_string(xmlGetLineNo(n)) + ": " + node_path(n) + ": " + what);
    };
    for (size_t i = 0; i < s.members.size(); ++i) {
        const Node &n = s.members[i];
        // The loop runs over the members of the shape and not over the elements, so a member that
        // repeats is examined through its first element.
        xmlNode *found = first_named(el, n.name);
        if (found == nullptr) continue;
        if (!n.live.empty()) {
            // The selector's child element names the chosen value. When the selector is absent or
            // has no child element, its first enumerator counts as chosen. With enumerators a and
            // b, a member live for b is therefore reported if the document gives no selector.
            const Node &sel = s.members[static_cast<size_t>(n.selector)];
            xmlNode *given = first_named(el, sel.name);
            const std::string *value = sel.sub && !sel.sub->enumerators.empty() ? &sel.sub->enumerators[0].name : nullptr;
            const xmlChar *chosen = nullptr;
            if (given)
                for (xmlNode *c = given->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE) chosen = c->name;
            // n.live is not empty in this branch, so the last alternative is false: with neither a
            // choice nor an enumerator to fall back on, the member is reported.
            const bool live = chosen ? n.live == reinterpret_cast<const char *>(chosen) : value ? n.live == *value : n.live.empty();
            if (!live)
                at(found, "not read: " + sel.name + " is " +
                              (chosen ? std::string(reinterpret_cast<const char *>(chosen)) : value ? *value : std::string()) +
                              ", this member is live only when " + sel.name + " is " + n.live);
        }
        if (n.kind == Kind::text || n.kind == Kind::chars) {
            const std::string v = content(found);
            const bool hex = hex_marked(found);
            // Two hex digits make one byte, so 6 digits count as 3. Plain text is counted in UTF-8
            // bytes, the form in which libxml2 holds it, so an accented letter may count as 2.
            const size_t len = hex ? v.size() / 2 : v.size();
            if (len > n.max)
                at(found, std::to_string(len) + " bytes, more than the limit of " + limit_text(n.max));
            // The zero byte scan sits in the else branch because it reads v[k + 1], which exists
            // for the last pair only when the number of digits is even.
            if (hex && (v.size() % 2 || v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
                at(found, "encoding=\"hex\" needs pairs of hex digits");
            else if (hex)
                for (size_t k = 0; k < v.size(); k += 2)
                    if (v[k] == '0' && v[k + 1] == '0') {
                        // Positions in the message count from 1: the digits 410042 have their zero
                        // pair at k = 2, reported as character 2.
                        at(found, "character " + std::to_string(k / 2 + 1) +
                                      " is a zero byte: a text ends at its first zero byte");
                        break;
                    }
        }
        if (n.kind == Kind::bytestr) {
            const size_t many = count_named(el, n.name);
            // The problem is placed on the first element beyond the limit: with a limit of 3 and 5
            // elements, index 3 is the fourth.
            if (many > n.max) at(nth_named(el, n.name, n.max), std::to_string(many) + " elements, more than the limit of " + limit_text(n.max));
        }
        // A length member counts the member that directly follows it in the shape. A length in
        // last place has nothing to be compared with.
        if (n.kind == Kind::length && i + 1 < s.members.size()) {
            // Not read: the length comes from what it counts, so it must agree.
            const Node &counted = s.members[i + 1];
            xmlNode *c = first_named(el, counted.name);
            // Elements are counted for a byte string and bytes for anything else, with hex text
            // halved. An absent counted member has a count of 0, so a written length of 0 agrees
            // with it.
            size_t have = counted.kind == Kind::bytestr ? count_named(el, counted.name)
                          : c == nullptr                ? 0
                          : hex_marked(c)               ? content(c).size() / 2
                                                        : content(c).size();
            const std::string said = content(found);  // decimal digits: the number check saw to that
            // precheck has replaced a bad number by 0, and comparing that 0 would report the same
            // element a second time.
            if (bad.count(found)) continue;
            // The largest u64 has 20 digits. Longer text counts as a mismatch without being
            // parsed, since strtoull would clamp it to the maximum.
            if (said.size() > 20 || strtoull(said.c_str(), nullptr, 10) != have)
                at(found, "says " + said + ", but " + counted.name + " has " + std::to_string(have) +
                              (counted.kind == Kind::bytestr ? " elements" : " bytes") +
                              " (the length is taken from " + counted.name + ")");
        }
        // Enumerations and flags are not entered: they have no lengths, limits or union members to
        // check.
        if (n.sub && n.sub->kind == "type") walk(*n.sub, found, out, bad);
    }
}

// Any leaf that is not text counts as a number. A new text-like kind would have to be named here,
// or precheck would reject its content.
bool is_number_kind(const Node &n) {
    return !n.sub && n.kind != Kind::text && n.kind != Kind::chars;
}

// For a byte string n.max limits the number of elements, so the range of a single one is fixed at
// 255 here. A length takes its range from its width: 2 bytes give (1 << 16) - 1 = 65535. Width 8
// has its own case because shifting a 64-bit value by 64 is undefined.
uint64_t number_max(const Node &n) {
    if (n.kind == Kind::bytestr) return 255;
    if (n.kind == Kind::number || n.kind == Kind::array) return n.max;
    const unsigned w = number_bytes(n);
    return w >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * w)) - 1;
}

// A number as the library reads it: decimal, or hex after 0x (or 0X), with
// white space around it. False when it is none or above max.
bool read_number(const std::string &v, uint64_t max, uint64_t &out) {
    const size_t a = v.find_first_not_of(" \t\r\n"), b = v.find_last_not_of(" \t\r\n");
    // Empty or blank text is no number. b needs no test of its own, as it is npos in the same
    // cases.
    if (a == std::string::npos) return false;
    std::string t = v.substr(a, b - a + 1);
    unsigned base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and fails at the x.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.erase(0, 2);
    }
    uint64_t x = 0;
    for (char c : t) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // The limit is tested after every digit, so a value is refused before it can wrap. With
        // max 255, "256" passes 2 and 25 and fails at 256, while leading zeros keep x at 0 however
        // many there are.
        if (__builtin_mul_overflow(x, uint64_t{base}, &x) || __builtin_add_overflow(x, uint64_t{d}, &x) || x > max)
            return false;
    }
    // Reached on success alone: a refused text leaves out as it was.
    out = x;
    return true;
}

// A value quoted in a problem: one line, cut when long.
std::string quote(const std::string &v) {
    // The cut comes before the escaping, so up to 40 bytes of the value are shown and escapes can
    // make the quote longer than that. The dots appear from 41 bytes on.
    std::string q;
    for (char c : v.substr(0, 40)) q += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
    return "'" + q + (v.size() > 40 ? "...'" : "'");
}

std::string element_name(xmlNode *n) {
    std::string name = reinterpret_cast<const char *>(n->name);
    // libxml2 writes qualified names in this {namespace}name form in its own validator messages,
    // so both sources of problems read alike.
    if (n->ns && n->ns->href) name = "{" + std::string(reinterpret_cast<const char *>(n->ns->href)) + "}" + name;
    return name;
}

// What the check says itself before the schema validator runs, so that one
// problem does not hide the others (the validator stops at the first
// element a content model does not expect): elements the type does not have
// are reported and taken out, and numbers are checked against their
// member's range, decimal or hex, and written in decimal for the validator
// (a bad one as 0, remembered in `bad`).
void precheck(const Shape &s, xmlNode *el, std::vector<std::string> &out, std::set<xmlNode *> &bad) {
    // An enumeration holds no numbers, and its one-of-many rule is left to surely_valid and the
    // validator.
    if (el == nullptr || s.kind == "enum") return;
    auto at = [&](xmlNode *n, const std::string &what) {
        out.push_back(std::to_string(xmlGetLineNo(n)) + ": " + node_path(n) + ": Element '" + element_name(n) +
                      "': " + what);
    };
    const bool flag = s.kind == "flag";
    for (xmlNode *c = el->children, *next = nullptr; c; c = next) {
        // Fetched before the body runs, because c may be unlinked and freed there.
        next = c->next;
        if (c->type != XML_ELEMENT_NODE) continue;
        const Node *member = nullptr;
        bool known = false;
        // The schema has no target namespace, so an element in a namespace matches no member and
        // is reported as unexpected.
        if (c->ns == nullptr) {
            const char *name = reinterpret_cast<const char *>(c->name);
            for (const Node &n : s.members)
                if (strcmp(n.name.c_str(), name) == 0) member = &n;
            if (flag)
                for (const auto &e : s.enumerators) known = known || strcmp(e.name.c_str(), name) == 0;
        }
        if (!member && !known) {
            // Reported before the node is freed, as line, path and name are read from it.
            at(c, "This element is not expected.");
            // xmlFreeNode does not detach a node, so it has to leave the tree first, or its parent
            // and siblings would still point at it.
            xmlUnlinkNode(c);
            xmlFreeNode(c);
            continue;
        }
        if (!member) continue;
        if (member->sub) {
            precheck(*member->sub, c, out, bad);
            continue;
        }
        if (!is_number_kind(*member)) continue;
        bool leaf = true;
        for (xmlNode *k = c->children; k; k = k->next) leaf = leaf && k->type != XML_ELEMENT_NODE;
        if (!leaf) continue;  // the validator says what is wrong with it
        xmlNode *t = c->children;
        // True for a single text node, which can be read in place. A comment or CDATA section
        // among the digits makes it false, and content() then gathers the text.
        const bool one_text = t && !t->next && t->type == XML_TEXT_NODE && t->content;
        const uint64_t max = number_max(*member);
        if (one_text) {
            // Decimal already, without leading zeros and within range: as it stays.
            const xmlChar *d = t->content;
            uint64_t y = 0;
            // Takes 0 and 17 but not 017, which falls through to read_number and is written back
            // as 17.
            bool plain = *d != '\0' && (*d != '0' || d[1] == '\0');
            for (; plain && *d; ++d)
                plain = *d >= '0' && *d <= '9' && !__builtin_mul_overflow(y, uint64_t{10}, &y) &&
                        !__builtin_add_overflow(y, static_cast<uint64_t>(*d - '0'), &y);
            if (plain && y <= max) continue;
        }
        const std::string v = one_text ? std::string(reinterpret_cast<const char *>(t->content)) : content(c);
        uint64_t x = 0;
        // A hex value such as 0x10 goes back into the tree as 16, because surely_valid and walk
        // read decimal digits and nothing else.
        if (read_number(v, max, x)) {
            // Rewritten only when it is not one text already in decimal.
            const std::string d = std::to_string(x);
            if (d != v || !one_text)
                xmlNodeSetContent(c, reinterpret_cast<const xmlChar *>(d.c_str()));
        } else {
            at(c, quote(v) + " is not a number from 0 to " + limit_text(max) + " (decimal, or hex after 0x)");
            // 0 fits all the number types, so the validator does not report this element again.
            // Its place in bad tells walk to leave out the length comparison.
            xmlNodeSetContent(c, reinterpret_cast<const xmlChar *>("0"));
            bad.insert(c);
        }
    }
}

// Accepts an element without attributes, or with just a state of one to three digits up to 255.
// The schema's unsignedByte is wider: it also takes 0005 or blanks around the digits. Such forms
// give false here and so reach the validator.
bool only_state(xmlNode *el) {
    if (el->nsDef) return false;
    for (xmlAttr *a = el->properties; a; a = a->next) {
        if (a->ns || strcmp(reinterpret_cast<const char *>(a->name), "state") != 0) return false;
        xmlNode *t = a->children;
        if (!t || t->next || t->type != XML_TEXT_NODE || !t->content) return false;
        const char *v = reinterpret_cast<const char *>(t->content);
        const size_t n = strlen(v);
        // With at most three digits, all of them checked, atoi cannot overflow.
        if (n == 0 || n > 3 || strspn(v, "0123456789") != n || atoi(v) > 255) return false;
    }
    return true;
}

// Whether the schema surely takes the element after precheck found nothing:
// a conservative reading of the schema's content models (anything unusual,
// such as a namespace, an attribute other than state, a processing
// instruction or a member with several elements, is left to the validator,
// which then says what it finds). The validator runs only when this says no.
bool surely_valid(const Shape &s, xmlNode *el, bool root) {
    if (el->ns || !only_state(el)) return false;
    if (s.kind == "enum") {
        xmlNode *one = nullptr;
        for (xmlNode *c = el->children; c; c = c->next) {
            // Comments and blank text between elements carry no meaning in element-only content.
            if (c->type == XML_COMMENT_NODE || (c->type == XML_TEXT_NODE && xmlIsBlankNode(c))) continue;
            if (c->type != XML_ELEMENT_NODE || one) return false;
            one = c;
        }
        // The schema type "empty" has neither attributes nor content, so even a state attribute or
        // a blank inside the enumerator element leaves the decision to the validator.
        if (!one || one->ns || one->properties || one->nsDef || one->children) return false;
        return s.by_name(reinterpret_cast<const char *>(one->name)) != nullptr;
    }
    // seen holds one bit per member in 64 bits, so a larger record cannot be tracked here.
    if (s.members.size() > 64) return false;
    for (const Node &n : s.members)
        if (n.kind == Kind::array || n.kind == Kind::bytestr) return false;  // a sequence: order counts
    uint64_t seen = 0;
    std::vector<bool> flag_seen(s.kind == "flag" ? s.enumerators.size() : 0);
    for (xmlNode *c = el->children; c; c = c->next) {
        if (c->type == XML_COMMENT_NODE || (c->type == XML_TEXT_NODE && xmlIsBlankNode(c))) continue;
        if (c->type != XML_ELEMENT_NODE || c->ns) return false;
        const char *name = reinterpret_cast<const char *>(c->name);
        size_t i = 0;
        while (i < s.members.size() && strcmp(s.members[i].name.c_str(), name) != 0) ++i;
        if (i == s.members.size()) {
            // flag_seen is empty unless the shape is a flag type. For a record the search ends at
            // once with e equal to the size, and an unknown name gives false.
            size_t e = 0;
            while (e < flag_seen.size() && strcmp(s.enumerators[e].name.c_str(), name) != 0) ++e;
            if (e == flag_seen.size() || flag_seen[e] || c->properties || c->nsDef || c->children) return false;
            flag_seen[e] = true;
            continue;
        }
        // Inside xs:all a member may appear once. For member 3 the bit tested and then set is 0x8.
        if (seen >> i & 1) return false;
        seen |= uint64_t{1} << i;
        const Node &n = s.members[i];
        if (n.sub) {
            if (!surely_valid(*n.sub, c, false)) return false;
            continue;
        }
        // An enumeration, flags or record kind gets here when it has no sub shape, and nothing
        // then describes its content. Text with an encoding attribute fails only_state, so hex
        // text goes to the validator too.
        if (n.kind == Kind::enumeration || n.kind == Kind::flags || n.kind == Kind::record || !only_state(c))
            return false;
        if (n.kind == Kind::text || n.kind == Kind::chars) {
            for (xmlNode *k = c->children; k; k = k->next)
                if (k->type != XML_TEXT_NODE && k->type != XML_CDATA_SECTION_NODE && k->type != XML_COMMENT_NODE)
                    return false;
            continue;
        }
        xmlNode *t = c->children;
        if (!t || t->next || t->type != XML_TEXT_NODE || !t->content) return false;
        // Decimal digits only, within the member's range and the schema's.
        uint64_t x = 0;
        const xmlChar *v = t->content;
        if (*v == '\0') return false;
        for (; *v; ++v)
            if (*v < '0' || *v > '9' || __builtin_mul_overflow(x, uint64_t{10}, &x) ||
                __builtin_add_overflow(x, static_cast<uint64_t>(*v - '0'), &x))
                return false;
        const unsigned w = number_bytes(n);
        // Both bounds apply: number_max follows the member's own limit, the shift the schema type
        // of its width. With width 1 and a limit of 300, the value 280 passes the first and fails
        // the second, as it would in the validator.
        if (x > number_max(n) || (w < 8 && x > (uint64_t{1} << (8 * w)) - 1)) return false;
    }
    // Nested calls pass root as false, matching the ".member" types, in which a missing member is
    // no error.
    if (root)
        for (size_t i = 0; i < s.members.size(); ++i)
            if (s.members[i].required && !(seen >> i & 1)) return false;
    return true;
}

unsigned long line_of(const std::string &problem) { return strtoul(problem.c_str(), nullptr, 10); }

}  // namespace

std::string schema(const Shape &s) {
    // list_schema finds the root element line and the sentence in the comment by their exact text,
    // so a change of wording or spacing in either has to be made there as well.
    std::string out =
        "<?xml version=\"1.0\"?>\n"
        "<!-- The documents kvo encode " +
        s.type +
        " takes. -->\n"
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
        "  <xs:element name=\"" +
        s.type + "\" type=\"" + s.type + "\"/>\n";
    // A number is decimal, or hex after 0x with at most two digits per byte
    // after its leading zeros.
    for (unsigned w : {1u, 2u, 4u, 8u}) {
        // leaf_type builds the same names from number_bytes, so a member's width has to come out
        // of that function as one of these four.
        const std::string n = "number." + std::to_string(w);
        // Width 2 gives 65535, and with it a pattern of up to 4 hex digits after leading zeros.
        const uint64_t max = w == 8 ? UINT64_MAX : (uint64_t{1} << (8 * w)) - 1;
        out += "  <xs:simpleType name=\"" + n +
               "\">\n    <xs:union>\n"
               "      <xs:simpleType><xs:restriction base=\"xs:unsignedLong\"><xs:maxInclusive value=\"" +
               limit_text(max) +
               "\"/></xs:restriction></xs:simpleType>\n"
               "      <xs:simpleType><xs:restriction base=\"xs:token\"><xs:pattern value=\"0[xX]0*[0-9a-fA-F]{1," +
               std::to_string(2 * w) + "}\"/></xs:restriction></xs:simpleType>\n    </xs:union>\n  </xs:simpleType>\n";
        // A simple type cannot carry attributes, so a complex type is wrapped around it to allow
        // state.
        out += "  <xs:complexType name=\"" + n + ".element\">\n    <xs:simpleContent><xs:extension base=\"" + n +
               "\"><xs:attribute name=\"state\" type=\"xs:unsignedByte\"/></xs:extension></xs:simpleContent>\n"
               "  </xs:complexType>\n";
    }
    out +=
        "  <xs:simpleType name=\"encoding\">\n    <xs:restriction base=\"xs:string\">"
        "<xs:enumeration value=\"hex\"/></xs:restriction>\n  </xs:simpleType>\n"
        "  <xs:complexType name=\"text.element\">\n    <xs:simpleContent><xs:extension base=\"xs:string\">"
        "<xs:attribute name=\"state\" type=\"xs:unsignedByte\"/>"
        "<xs:attribute name=\"encoding\" type=\"encoding\"/></xs:extension></xs:simpleContent>\n"
        "  </xs:complexType>\n"
        "  <xs:complexType name=\"empty\"/>\n";
    std::set<std::string> done;
    emit(s, out, done);
    return out + "</xs:schema>\n";
}

// Members are destroyed in reverse order, so the validation context goes before the schema it
// points to. Keep schema declared above valid.
struct Checker::Parts {
    std::vector<std::string> errors;  // of making the schema
    std::unique_ptr<xmlSchema, void (*)(xmlSchema *)> schema{nullptr, xmlSchemaFree};
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxt *)> valid{nullptr, xmlSchemaFreeValidCtxt};
};

Checker::Checker(const Shape &s) : s_(s), p_(std::make_unique<Parts>()) {
    const std::string xsd = schema(s);
    // The context refers to the bytes of xsd without copying them, so xsd has to live until
    // xmlSchemaParse is done.
    std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxt *)> pc(
        xmlSchemaNewMemParserCtxt(xsd.data(), static_cast<int>(xsd.size())), xmlSchemaFreeParserCtxt);
    if (pc) {
        xmlSchemaSetParserStructuredErrors(pc.get(), collect, &p_->errors);
        p_->schema.reset(xmlSchemaParse(pc.get()));
    }
    if (p_->schema) p_->valid.reset(xmlSchemaNewValidCtxt(p_->schema.get()));
    // Whichever step failed, valid is null and errors holds at least one line by now. problems()
    // relies on that and returns these errors for any document it is given.
    if (!p_->valid && p_->errors.empty()) p_->errors.push_back("0: /: cannot make the schema of " + s.type);
}

// Defined where Parts is complete, since the unique_ptr needs the full type to delete it.
Checker::~Checker() = default;

// Changes doc: precheck removes unexpected elements and rewrites numbers. A caller that needs the
// document as written has to read it before this call.
std::vector<std::string> Checker::problems(xmlDoc *doc) const {
    if (!p_->valid) return p_->errors;
    std::vector<std::string> out;
    std::set<xmlNode *> bad;
    precheck(s_, xmlDocGetRootElement(doc), out, bad);
    xmlNode *root = xmlDocGetRootElement(doc);
    // A finding of precheck also brings in the validator, so its problems are listed together with
    // the earlier ones. The root's name is compared here because surely_valid looks at what the
    // root holds and not at what it is called.
    if (!out.empty() || !root || xmlStrcmp(root->name, reinterpret_cast<const xmlChar *>(s_.type.c_str())) != 0 ||
        !surely_valid(s_, root, true)) {
        // out is a local of this call, so the callback needs its new address on each run.
        xmlSchemaSetValidStructuredErrors(p_->valid.get(), collect, &out);
        const int r = xmlSchemaValidateDoc(p_->valid.get(), doc);
        // A refusal that came without a message still has to show up as a problem.
        if (r != 0 && out.empty()) out.push_back("0: /: does not match the schema of " + s_.type);
    }
    if (s_.kind == "type") walk(s_, xmlDocGetRootElement(doc), out, bad);
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string &a, const std::string &b) { return line_of(a) < line_of(b); });
    return out;
}

// Makes the schema anew on each call, so for many documents of one type a Checker that is kept
// does that work once. An empty result means no finding; it does not say that the text was
// well-formed.
std::vector<std::string> problems(const Shape &s, const std::string &xml) {
    Doc d;
    // NONET keeps the parser off the network, NOERROR and NOWARNING keep libxml2 from printing its
    // own messages, and HUGE lifts its built-in limits on document size and depth.
    d.doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!d.doc) return {};  // the library's parser reports what is wrong with it
    return Checker(s).problems(d.doc);
}

std::string list_schema(const Shape &s) {
    std::string x = schema(s);
    const std::string root = "  <xs:element name=\"" + s.type + "\" type=\"" + s.type + "\"/>\n";
    const size_t at = x.find(root);
    if (at == std::string::npos) return x;
    // The instances use the root form of the type and not the ".member" one, so their required
    // members are still demanded. The list may be empty.
    x.replace(at, root.size(),
              "  <xs:element name=\"list\">\n"
              "    <xs:complexType><xs:sequence>\n"
              "      <xs:element name=\"" + s.type + "\" type=\"" + s.type +
                  "\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n"
              "    </xs:sequence></xs:complexType>\n"
              "  </xs:element>\n");
    const std::string said = "The documents kvo encode " + s.type + " takes.";
    if (const size_t c = x.find(said); c != std::string::npos)
        x.replace(c, said.size(), "The <list> documents of " + s.type + " instances kvo encode " + s.type + " takes.");
    return x;
}

namespace {

std::string bytes(unsigned n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// `root`: s is the document's root record, whose reader needs its required
// members; inside another record a missing member is no error (as the check
// and the schema's "<type>.member" types have it).
void describe_into(const Shape &s, const std::string &path, bool root, std::vector<std::string> &out) {
    auto line = [&](const std::string &p, const std::string &kind, const std::string &what) {
        std::string l = p;
        // Leaves at least two blanks before the kind: a path of 10 characters is padded to 32, one
        // of 40 to 42.
        l.resize(std::max<size_t>(l.size() + 2, 32), ' ');
        std::string k = kind;
        // resize cuts as well as pads, so a kind name has to stay below 13 characters to keep its
        // gap.
        k.resize(13, ' ');
        out.push_back(l + k + what);
    };
    for (size_t i = 0; i < s.members.size(); ++i) {
        const Node &n = s.members[i];
        const std::string p = path + "/" + n.name;
        std::string what;
        switch (n.kind) {
        case Kind::number: what = "0 to " + limit_text(n.max) + ", " + bytes(n.width); break;
        case Kind::length:
            what = (i + 1 < s.members.size() ? "the count of " + s.members[i + 1].name : std::string("a count")) +
                   ", " + bytes(n.width) + "; written, taken from what it counts when read";
            break;
        case Kind::text: what = "at most " + limit_text(n.max) + " bytes"; break;
        case Kind::chars: what = "at most " + limit_text(n.max) + " bytes in place"; break;
        case Kind::array:
            what = std::to_string(n.count) + " elements " + n.name + "[1].." + n.name + "[" + std::to_string(n.count) +
                   "], each 0 to " + limit_text(n.max);
            break;
        case Kind::bytestr: what = "up to " + limit_text(n.max) + " elements, each 0 to 255"; break;
        default: what = n.type; break;
        }
        if (n.required && root) what += "; required";
        // selector is an index into the members of the same record and is read here only when live
        // is set.
        if (!n.live.empty()) what += "; live when " + s.members[static_cast<size_t>(n.selector)].name + " is " + n.live;
        line(p, kvo_shape::kind_name(n.kind), what);
        if (n.sub && n.sub->kind == "type") describe_into(*n.sub, p, false, out);
        if (n.sub && n.sub->kind != "type") {
            std::string names;
            for (const auto &e : n.sub->enumerators) names += (names.empty() ? "" : " ") + e.name;
            line(p + "/*", "", "one of: " + names);
        }
    }
}

}  // namespace

std::vector<std::string> describe(const Shape &s) {
    std::vector<std::string> out;
    if (s.kind == "type") {
        out.push_back(s.type + ": record; a fresh instance marshals to " + std::to_string(s.empty_form) + " bytes");
        describe_into(s, "/" + s.type, true, out);
        return out;
    }
    const bool flag = s.kind == "flag";
    out.push_back(s.type + (flag ? ": flags, any of them on at once" : ": enumeration, one of") + "; marshals to " +
                  std::to_string(s.empty_form) + " bytes");
    // The row formats below add up to the width of these headings: 3 + 1 + 4 + 2 = 10 columns for
    // flags and 5 + 1 + 5 + 2 = 13 for enumerations.
    out.push_back(flag ? "bit mask  element" : "value  wire  element");
    for (const auto &e : s.enumerators) {
        char head[40];
        if (flag)
            snprintf(head, sizeof head, "%3u 0x%02x  ", e.value, e.wire);
        else
            snprintf(head, sizeof head, "%5u %5u  ", e.value, e.wire);
        out.push_back(head + ("<" + e.name + "/>"));
    }
    return out;
}

}  // namespace kvo_check
