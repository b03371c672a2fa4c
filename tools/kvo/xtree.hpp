// A small element tree for the tool's own documents: parsed with libxml2,
// written back with escaping. Attributes are kept only where noted.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace kvo_xml {

struct X {
    std::string name;
    std::string text;     // a leaf's text (elements with children keep none)
    std::vector<X> kids;  // child elements in order
    std::string ns = {}, prefix = {};  // the root's namespace, when it has one, and its prefix

    std::string str() const {
        std::string out = "<" + name + ">";
        if (kids.empty()) {
            for (char c : text) out += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '>' ? "&gt;" : std::string(1, c);
        }
        for (const X &k : kids) out += k.str();
        return out + "</" + name + ">";
    }
};

inline void fill(xmlNode *n, X &out) {
    out.name = reinterpret_cast<const char *>(n->name);
    for (xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            out.kids.emplace_back();
            fill(c, out.kids.back());
        } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
            out.text += reinterpret_cast<const char *>(c->content);
        }
    }
    if (!out.kids.empty()) out.text.clear();
}

inline bool parse(const std::string &xml, X &out) {
    out = X{};
    if (xml.empty()) return false;
    xmlDoc *doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc) return false;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root) fill(root, out);
    if (root && root->ns && root->ns->href) {
        out.ns = reinterpret_cast<const char *>(root->ns->href);
        if (root->ns->prefix) out.prefix = reinterpret_cast<const char *>(root->ns->prefix);
    }
    xmlFreeDoc(doc);
    return root != nullptr;
}

}  // namespace kvo_xml
