// Walking a marshalled form along a shape. Numbers, lengths and the jump are
// big-endian; a record form is variant (1 byte, signed), object flag (1), ra
// data (9, when the flag has OZM_IFLAG_RA_DATA), variant jump (4: the bytes
// from the jump to the end of the form), then the members, each followed by
// its state byte when the flag has OZM_IFLAG_STATE_TRACKED; an enumeration is
// variant and a 4-byte value; the flag type is variant, jump and one byte of
// flags.
#include "tools/kvo/dump.hpp"

#include <ozm/ozm_runtime.h>

#include <cstdio>

namespace kvo_dump {

namespace {

using kvo_shape::Kind;
using kvo_shape::Node;
using kvo_shape::Shape;

class Walker {
  public:
    // quiet: no pieces are kept (nor their meanings made), only what a
    // reader passes over and where the walk ends or stops.
    Walker(const uint8_t *b, size_t n, Walk &w, bool quiet) : b_(b), n_(n), w_(w), quiet_(quiet) {}
    // The last piece taken (zero length when none was).
    const Piece &last_piece() const { return quiet_ || w_.pieces.empty() ? last_piece_ : w_.pieces.back(); }

    bool form(const Shape &s, const std::string &path) {
        if (s.kind == "enum") return enumeration(s, path);
        if (s.kind == "flag") return flags(s, path);
        return record(s, path);
    }

  private:
    // Takes `len` bytes as one piece, or stops the walk when they are not there.
    bool take(size_t len, const std::string &path, const std::string &what, uint64_t *value = nullptr) {
        if (n_ - pos_ < len) {
            w_.stop = "the form ends inside " + path + " (" + what + "): " + std::to_string(len) + " byte" +
                      (len == 1 ? "" : "s") + " needed, " + std::to_string(n_ - pos_) + " left";
            return false;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < len && i < 8; ++i) v = v << 8 | b_[pos_ + i];
        if (value) *value = v;
        last_ = v;
        add_piece(pos_, len, path, "");
        pos_ += len;
        return true;
    }
    void add_piece(size_t at, size_t len, const std::string &path, std::string meaning) {
        ++taken_;
        if (quiet_) {
            last_piece_.at = at;
            last_piece_.len = len;
        } else {
            w_.pieces.push_back({at, len, path, std::move(meaning)});
        }
    }
    void say(const std::string &meaning) { w_.pieces.back().meaning = meaning; }
    void note(const std::string &path, const std::string &what) {
        w_.notes.push_back("offset " + std::to_string(last_piece().at) + ": " + path + ": " + what);
    }
    // A state byte: present only while bytes remain (the writer leaves it out
    // when its room ends).
    void state(const std::string &path) {
        if (pos_ >= n_) return;
        take(1, path, "state byte");
        if (!quiet_) say("state byte " + std::to_string(last_));
    }

    bool variant(const std::string &path, int &v) {
        if (!take(1, path, "variant")) return false;
        v = static_cast<int8_t>(last_);
        if (!quiet_) say("variant " + std::to_string(v) + (v < 0 ? " (below 0: no members follow)" : ""));
        return true;
    }
    bool jump(const std::string &path, size_t &ends) {
        const size_t base = pos_;
        if (!take(4, path, "variant jump")) return false;
        ends = base + last_;
        jump_at_ = base;
        if (!quiet_) say("variant jump " + std::to_string(last_) + ": the form ends at offset " + std::to_string(ends));
        return true;
    }
    // After the members: bytes a newer writer added, which a reader steps over.
    void skip_to(size_t ends, const std::string &path) {
        if (ends <= pos_) {
            if (ends < pos_) {
                w_.notes.push_back("offset " + std::to_string(pos_) + ": " + path + ": the variant jump ends at " +
                                   std::to_string(ends) + ", before the members it covers");
            }
            return;
        }
        const size_t have = std::min(ends, n_) - pos_;
        if (have) {
            add_piece(pos_, have, path,
                      quiet_ ? std::string()
                             : "skipped: " + std::to_string(have) + " bytes the reader steps over (a newer writer's members)");
            note(path, std::to_string(have) + " bytes skipped through the variant jump");
            pos_ += have;
        }
        if (ends > n_) {
            w_.stop = "the variant jump of " + path + " ends at offset " + std::to_string(ends) + ", after the " +
                      std::to_string(n_) + " bytes given";
            w_.claims = ends;
            w_.claim_path = path;
            w_.claim_at = jump_at_;
        }
    }

    bool enumeration(const Shape &s, const std::string &path) {
        int v = 0;
        uint64_t value = 0;
        if (!variant(path, v) || !take(4, path, "value", &value)) return false;
        const kvo_shape::Enumerator *e = s.by_form(static_cast<uint32_t>(value));
        if (e) {
            if (!quiet_) say(e->name + " (" + std::to_string(e->value) + ")");
        } else {
            if (!quiet_) say(std::to_string(value) + ": not a value of " + s.type);
            note(path, "value " + std::to_string(value) + " is not a value of " + s.type);
            w_.bad_enums.push_back(static_cast<uint32_t>(value));
        }
        return true;
    }

    bool flags(const Shape &s, const std::string &path) {
        int v = 0;
        size_t ends = 0;
        uint64_t bits = 0;
        if (!variant(path, v) || !jump(path, ends) || !take(1, path, "flags", &bits)) return false;
        std::string on;
        uint64_t known = 0;
        for (const auto &e : s.enumerators) {
            known |= e.wire;
            if (bits & e.wire) on += (on.empty() ? "" : " ") + e.name;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(bits));
        if (!quiet_) say(std::string("flags ") + hex + (on.empty() ? " (none)" : ": " + on));
        if (bits & ~known) note(path, std::string("flags ") + hex + " carry bits " + s.type + " does not have");
        skip_to(ends, path);
        return w_.stop.empty();
    }

    bool record(const Shape &s, const std::string &path) {
        int v = 0;
        uint64_t flag = 0;
        size_t ends = 0;
        if (!variant(path, v) || !take(1, path, "object flag", &flag)) return false;
        const bool tracked = flag & OZM_IFLAG_STATE_TRACKED;
        char hex[8];
        std::string meaning;
        if (!quiet_ || (flag & ~uint64_t{0x28})) {
            snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(flag));
            meaning = std::string("object flag ") + hex;
        }
        if (flag & OZM_IFLAG_RA_DATA) meaning += ": ra data follows";
        if (tracked)
            meaning += flag & OZM_IFLAG_RA_DATA ? "; state bytes follow the members" : ": state bytes follow the members";
        if (const uint64_t unknown = flag & ~uint64_t{0x28}) {
            char bits[8];
            snprintf(bits, sizeof bits, "0x%02x", static_cast<unsigned>(unknown));
            meaning += std::string(flag & 0x28 ? "; bits " : ": bits ") + bits + " no writer sets";
            if (w_.suspect.empty())
                w_.suspect = std::string("the object flag ") + hex + " at offset " + std::to_string(pos_ - 1) +
                             " has bits no writer sets (" + bits + ")";
        }
        if (!quiet_) say(meaning);
        if (flag & OZM_IFLAG_RA_DATA) {
            if (!take(9, path, "ra data")) return false;
            if (!quiet_) say("ra data: ra " + std::to_string(last_) + ", ra flag " + std::to_string(b_[pos_ - 1]));
        }
        if (!jump(path, ends)) return false;
        if (v >= 0) {
            if (!s.exact) {
                w_.stop = "the wire widths of " + s.type + " are not known past offset " + std::to_string(pos_);
                return false;
            }
            std::vector<std::string> selected(s.members.size());
            uint64_t count = 0;
            for (size_t i = 0; i < s.members.size(); ++i) {
                const Node &m = s.members[i];
                const std::string p = path + "/" + m.name;
                if (m.live.empty()) {
                    if (!member(m, p, tracked, count, selected[i])) return false;
                    continue;
                }
                // A union member: its form when live; its flag, live or not,
                // only while two bytes remain.
                if (selected[static_cast<size_t>(m.selector)] == m.live && !member(m, p, false, count, selected[i]))
                    return false;
                if (tracked && n_ - pos_ >= 2) state(p);
            }
        }
        skip_to(ends, path);
        return w_.stop.empty();
    }

    bool member(const Node &m, const std::string &p, bool tracked, uint64_t &count, std::string &selected) {
        switch (m.kind) {
        case Kind::number:
            if (!take(m.width, p, "number")) return false;
            if (!quiet_) say(std::to_string(last_));
            break;
        case Kind::length:
            if (!take(m.width, p, "count")) return false;
            count = last_;
            if (!quiet_) say("count " + std::to_string(count));
            return true;  // no state byte of its own
        case Kind::text:
            if (count == 0) return true;  // an empty text writes nothing more
            if (!take(count, p, std::to_string(count) + " characters")) return false;
            if (!quiet_) say(quoted(w_.pieces.back()));
            break;
        case Kind::chars:
            if (!take(m.width, p, "characters")) return false;
            if (!quiet_) say(quoted(w_.pieces.back()));
            break;
        case Kind::array:
            for (uint32_t i = 1; i <= m.count; ++i) {
                if (!take(m.width, p + "[" + std::to_string(i) + "]", "element")) return false;
                if (!quiet_) say(std::to_string(last_));
            }
            if (tracked) element_states(p, m.count);
            return true;
        case Kind::bytestr:
            if (count == 0) return true;
            for (uint64_t i = 1; i <= count; ++i) {
                if (!take(1, p + "[" + std::to_string(i) + "]", "element")) return false;
                if (!quiet_) say(std::to_string(last_));
            }
            if (tracked) element_states(p, count);
            return true;
        case Kind::enumeration:
        case Kind::flags:
        case Kind::record: {
            const size_t first = taken_;
            if (!form(*m.sub, p)) return false;
            // The selector's value, for the union members after it.
            if (m.kind == Kind::enumeration && first + 1 < taken_) {
                const kvo_shape::Enumerator *e = m.sub->by_form(static_cast<uint32_t>(last_));
                selected = e ? e->name : "";
            }
            break;
        }
        }
        if (tracked) state(p);
        return true;
    }

    // A whole-member flag, then one flag per element, as far as bytes remain.
    void element_states(const std::string &p, uint64_t n) {
        state(p);
        const size_t k = std::min<size_t>(n_ - pos_, n);
        if (k == 0) return;
        take(k, p, "element state bytes");
        if (!quiet_) say(std::to_string(k) + " element state byte" + (k == 1 ? "" : "s"));
    }

    // Quotes, backslashes and bytes outside printable ASCII are escaped, so a value stays on one
    // line: a newline becomes \x0a.
    std::string quoted(const Piece &pc) const {
        std::string q = "\"";
        for (size_t i = 0; i < pc.len; ++i) {
            const uint8_t c = b_[pc.at + i];
            if (c == '"' || c == '\\') {
                q += '\\';
                q += static_cast<char>(c);
            } else if (c >= 0x20 && c < 0x7f) {
                q += static_cast<char>(c);
            } else {
                char e[8];
                snprintf(e, sizeof e, "\\x%02x", c);
                q += e;
            }
        }
        return q + "\"";
    }

    const uint8_t *b_;
    size_t n_;
    Walk &w_;
    const bool quiet_;
    Piece last_piece_;
    size_t taken_ = 0;
    size_t pos_ = 0, jump_at_ = 0;
    // Value of the latest take(); the next one replaces it, state bytes included.
    uint64_t last_ = 0;
};

}  // namespace

namespace {

Walk walk_with(const Shape &s, const uint8_t *bytes, size_t len, bool quiet) {
    Walk w;
    Walker k(bytes, len, w, quiet);
    k.form(s, "/" + s.type);
    w.end = k.last_piece().at + k.last_piece().len;
    return w;
}

}  // namespace

Walk walk(const Shape &s, const uint8_t *bytes, size_t len) { return walk_with(s, bytes, len, false); }

Walk notes_of(const Shape &s, const uint8_t *bytes, size_t len) { return walk_with(s, bytes, len, true); }

// Pieces hold offsets and not bytes, so this needs the same buffer that walk() was given.
std::string render(const Walk &w, const uint8_t *bytes, size_t len) {
    constexpr size_t bytes_col = 19, path_col = 30;
    std::string out = "offset  " + std::string("bytes").append(bytes_col - 5, ' ') +
                      std::string("path").append(path_col - 4, ' ') + "meaning\n";
    char line[64];
    for (const Piece &p : w.pieces) {
        snprintf(line, sizeof line, "%6zu  ", p.at);
        std::string hex;
        // Eight bytes are 16 digits; with ".." and one space that fills the 19 columns exactly.
        const size_t shown = std::min<size_t>(p.len, 8);
        for (size_t i = 0; i < shown; ++i) {
            char two[4];
            snprintf(two, sizeof two, "%02x", bytes[p.at + i]);
            hex += two;
        }
        if (shown < p.len) hex += "..";
        // The column width is a minimum: a longer entry is kept whole, with one space after it,
        // and pushes the rest of its line to the right. The path below works the same way.
        hex.resize(std::max<size_t>(hex.size() + 1, bytes_col), ' ');
        std::string path = p.path;
        path.resize(std::max<size_t>(path.size() + 1, path_col), ' ');
        out += line + hex + path + p.meaning + "\n";
    }
    if (!w.stop.empty()) {
        out += "stopped at offset " + std::to_string(w.end) + ": " + w.stop + "\n";
    } else {
        out += "end at offset " + std::to_string(w.end) + ": the form is complete";
        // Bytes after a complete form are counted here and do not make it a stopped one.
        out += w.end < len ? ", " + std::to_string(len - w.end) + " trailing bytes follow\n" : "\n";
    }
    return out;
}

}  // namespace kvo_dump
