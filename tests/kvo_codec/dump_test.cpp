// kvo dump on rich instances of every type (every byte accounted for, the
// walk ending where the library's reader ends, the instance surviving the
// way back through its XML form) and on every strict prefix of
// one form per family (never a crash, the stop shown); kvo decode's warnings
// about what the reader passes over, and --strict.
#include "support/tool_run.hpp"
#include "support/fixture.hpp"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kvo_run;
using Dump = Tool;

// The values step by 37 modulo 256, which is odd and so repeats none within 256 elements: five
// give 1, 38, 75, 112 and 149. Swapped, lost or doubled elements therefore change the bytes. A
// count of 0 gives an empty string.
std::string repeat(const std::string &element, int n, int first = 1) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "<" + element + ">" + std::to_string((first + 37 * i) % 256) + "</" + element + ">";
    return s;
}

// A document with every member set, for each record type.
const std::map<std::string, std::string> &rich_records() {
    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The entries hold the members without the root element, which the users of the table add.
    // Several values sit at or beyond a width's edge: 65535, 2^64 - 1, and 2^40, which a 32-bit
    // step would lose.
    static const std::map<std::string, std::string> docs = {
        {"timestamp", "<second>1700000000</second><microsec>999999</microsec>"},
        {"ozm_vstring", "<vstring>hello, \"world\"</vstring>"},
        {"ozm_aes_password_vstring", "<version>3</version><password>secret</password>"},
        {"ozm_aes_vstring", "<version>65535</version><aes_string encoding=\"hex\">07ff10</aes_string>"},
        {"ozm_password_vstring", "<password>pw</password>"},
        {"ozm_username_vstring", "<username>admin</username>"},
        {"if_handle", "<handle>42</handle>"},
        {"acl_handle", "<name>acl-in</name>"},
        {"kvo_handle_name", "<name>h1</name>"},
        {"if_name", "<name>eth0</name>"},
        {"route_map_name", "<str>rm-1</str>"},
        {"kvo_bytestr", repeat("bytes", 5)},
        {"acl_index", "<index>7</index>"},
        {"en_address", repeat("addr", 6)},
        {"time_second", "<time>12:00:01</time>"},
        {"addr_length", "<length>128</length>"},
        {"ipv4_addr", "<addr>3232235777</addr>"},
        {"ipv6_addr", repeat("addr", 16)},
        {"ipv4_maddr", repeat("addr", 8)},
        {"ipv6_maddr", repeat("addr", 32)},
        {"ip_address", "<type><IPV4_ADDRESS_MCAST/></type><type-v4m>" + repeat("addr", 8) +
                           "</type-v4m><length><length>32</length></length>"},
        {"vrf_name", "<str>blue</str>"},
        {"vrf_info", "<table_id>254</table_id><vrf_id>65535</vrf_id><name><str>red</str></name>"},
        {"rg_name", "<str>g1</str>"},
        {"rg_info_new", "<rg_id>9</rg_id><name><str>grp</str></name>"},
        {"stat_counters", "<byte_cnt>18446744073709551615</byte_cnt><pkt_cnt>1099511627776</pkt_cnt>"},
        {"ozm_binidx", "<val>1</val><seq_num>2</seq_num>"},
    };
    return docs;
}

// One row per type, in the tool's own order. If the command fails the list is simply empty, which
// the count at the end of the test of every type then reports.
std::vector<std::string> type_rows() {
    std::vector<std::string> rows;
    Result r = kvo("types");
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);  // header row
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
}

// The rich document of a type: a record's from the table, an enumeration's
// last value, every flag of the flag type.
std::string rich_doc(const std::string &type, const std::string &kind) {
    // at() throws for a record type that has no entry, so a type added to the library fails the
    // test until a rich document is written for it.
    if (kind == "type") return "<" + type + ">" + rich_records().at(type) + "</" + type + ">";
    Result d = kvo("describe " + type);
    std::string body;
    std::istringstream in(d.out);
    for (std::string l; std::getline(in, l);) {
        const size_t lt = l.find('<');
        // The elements are taken from the tool's own description: the rest of a line from its
        // first '<' on. Lines without one are headings or other text.
        if (lt == std::string::npos) continue;
        // Clearing before each addition leaves an enumeration with its last value alone, as its
        // document holds one. For the flag type nothing is cleared and the elements add up.
        if (kind == "enum") body.clear();
        body += l.substr(lt);
    }
    return "<" + type + ">" + body + "</" + type + ">";
}

// The last character is dropped as the closing newline, so the text is expected to end with one.
// With a single line rfind finds nothing, and npos + 1 wraps to 0, which yields the whole line; an
// empty text yields an empty line.
std::string last_line(const std::string &s) {
    std::string t = s.substr(0, s.size() - 1);
    return t.substr(t.rfind('\n') + 1);
}

// The offsets of the dump lines follow each other without a gap.
void expect_contiguous(const std::string &dump) {
    std::istringstream in(dump);
    std::string line;
    std::getline(in, line);
    // Starting below 0 lets the first piece be at offset 0. From there each offset must be greater
    // than the one before, so a piece listed twice or out of order is reported.
    long prev = -1;
    // The first line holds the column titles and was read above; the closing verdict, in either
    // wording, ends the walk because it does not begin with an offset.
    while (std::getline(in, line) && line.rfind("end at", 0) != 0 && line.rfind("stopped at", 0) != 0) {
        // The offset fills the first six columns, padded with blanks on the left, which stol
        // skips. A line without a number there makes it throw.
        const long at = std::stol(line.substr(0, 6));
        EXPECT_GT(at, prev) << line;
        prev = at;
    }
}

TEST_F(Dump, RichInstanceOfEveryTypeIsAccountedFor) {
    size_t types = 0;
    for (const std::string &row : type_rows()) {
        // The first three columns of the row are its number, the type's name and its kind;
        // whatever follows them is not used.
        std::istringstream f(row);
        std::string index, type, kind;
        f >> index >> type >> kind;
        const std::string doc = rich_doc(type, kind);
        for (const char *mode : {"", " --tracked"}) {
            SCOPED_TRACE(type + mode);
            Result enc = kvo("encode " + type + mode, doc);
            ASSERT_EQ(enc.status, 0) << enc.err << doc;
            // dump gets no --tracked in either mode: the object flag within the form says whether
            // state bytes follow the members.
            Result d = kvo("dump " + type, enc.out);
            EXPECT_EQ(d.status, 0) << d.err << d.out;
            // Two digits make a byte and the newline is no digit: 28 digits and a newline are 29
            // characters, which gives 14 bytes.
            const size_t bytes = (enc.out.size() - 1) / 2;
            EXPECT_EQ(last_line(d.out), "end at offset " + std::to_string(bytes) + ": the form is complete") << d.out;
            expect_contiguous(d.out);
            Result dec = kvo("decode --xml " + type + mode, enc.out);
            EXPECT_EQ(dec.status, 0);
            EXPECT_EQ(dec.err, "");  // nothing passed over
            // What the check let through, the library kept whole.
            Result again = kvo("encode " + type + mode, dec.out);
            // The bytes must survive the way through XML unchanged, in tracked mode with their
            // state bytes.
            EXPECT_EQ(again.out, enc.out) << again.err;
        }
        ++types;
    }
    // An exact count, so a type that is added to the library or lost from the list has to be
    // acknowledged here.
    EXPECT_EQ(types, 45u);
}

TEST_F(Dump, DumpShowsEachPiece) {
    // The outer jump 0x1a at offset 2 ends the form at 28. The table id takes offsets 6 to 9 and
    // its state byte is at 10. The nested name starts at 14; its own jump of 11 at offset 16 ends
    // it at 27, and the one byte left is the outer form's state byte for the name.
    Result d = kvo("dump vrf_info", "00 08 0000001a 00000005 02 0000 00 00 08 0000000b 0004 626c7565 02 00");
    ASSERT_EQ(d.status, 0) << d.err;
    // The column widths are part of the expected lines, so a change to the layout of the dump
    // shows up here and not only a change of meaning.
    for (const char *line : {
             "offset  bytes              path                          meaning\n",
             "     1  08                 /vrf_info                     object flag 0x08: state bytes follow the "
             "members\n",
             "     2  0000001a           /vrf_info                     variant jump 26: the form ends at offset 28\n",
             "    10  02                 /vrf_info/table_id            state byte 2\n",
             "    20  0004               /vrf_info/name/len            count 4\n",
             "    22  626c7565           /vrf_info/name/str            \"blue\"\n",
             "end at offset 28: the form is complete\n",
         })
        EXPECT_NE(d.out.find(line), std::string::npos) << line << d.out;
}

// The frame's rarer pieces: ra data, a variant below 0 (no members).
TEST_F(Dump, RaDataAndNegativeVariant) {
    // Flag 0x28 joins 0x20 for ra data and 0x08 for state bytes. The ra data is eight bytes, 0x101
    // or 257, and a flag byte 7. That moves the jump to offset 11, and 11 + 14 = 25 is the end.
    Result d = kvo("dump timestamp", "0028 0000000000000101 07 0000000e 00000001 00 00000002 00");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("object flag 0x28: ra data follows; state bytes follow the members\n"), std::string::npos)
        << d.out;
    EXPECT_NE(d.out.find("     2  0000000000000101.. /timestamp                    ra data: ra 257, ra flag 7\n"),
              std::string::npos)
        << d.out;
    EXPECT_EQ(last_line(d.out), "end at offset 25: the form is complete");
    // ff is read as the signed variant -1. The jump of 4 covers just its own four bytes, so the
    // form ends at 2 + 4 = 6 with no member in it.
    d = kvo("dump timestamp", "ff00 00000004");
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("variant -1 (below 0: no members follow)\n"), std::string::npos) << d.out;
    EXPECT_EQ(last_line(d.out), "end at offset 6: the form is complete");
}

// Every strict prefix of one form per family: the pieces up to the fault,
// then where and why the walk stopped; exit status 1, never a signal. The
// prefixes of tracked forms may lack only state bytes at their end: the walk
// then ends exactly where the library's reader takes the prefix whole.
TEST_F(Dump, EveryStrictPrefixStopsWithItsReason) {
    const struct {
        const char *type;
        std::string doc;
    } forms[] = {
        {"proto", "<proto><PROTO_MAC/></proto>"},
        {"channel_state", "<channel_state><CHANNEL_STATE_NEED_FLUSH/></channel_state>"},
        {"stat_counters", "<stat_counters>" + rich_records().at("stat_counters") + "</stat_counters>"},
        {"ozm_aes_vstring", "<ozm_aes_vstring><version>1</version><aes_string>key</aes_string></ozm_aes_vstring>"},
        {"kvo_bytestr", "<kvo_bytestr>" + repeat("bytes", 3) + "</kvo_bytestr>"},
        {"time_second", "<time_second><time>23:59:59</time></time_second>"},
        {"ipv6_maddr", "<ipv6_maddr>" + repeat("addr", 32) + "</ipv6_maddr>"},
        {"ip_address", "<ip_address>" + rich_records().at("ip_address") + "</ip_address>"},
        {"rg_info_new", "<rg_info_new>" + rich_records().at("rg_info_new") + "</rg_info_new>"},
    };
    for (const auto &f : forms) {
        // A std::string and not a character pointer, so that empty() can tell the untracked mode
        // apart below.
        for (const std::string mode : {"", " --tracked"}) {
            Result enc = kvo(std::string("encode ") + f.type + mode, f.doc);
            ASSERT_EQ(enc.status, 0) << enc.err;
            const std::string hex = enc.out.substr(0, enc.out.size() - 1);
            // From one byte to one less than the whole form; the empty input is left out, as it is
            // an error of its own with nothing to dump.
            for (size_t n = 1; n < hex.size() / 2; ++n) {
                SCOPED_TRACE(std::string(f.type) + mode + " prefix of " + std::to_string(n) + " bytes");
                // Cutting at 2 * n digits keeps the bytes whole, so the fault lies in the form and
                // not in the hex.
                const std::string prefix = hex.substr(0, 2 * n);
                Result d = kvo(std::string("dump ") + f.type, prefix);
                expect_contiguous(d.out);
                const std::string stop = last_line(d.out);
                // The library's reader, run through decode --strict, decides what to expect of the
                // dump for this prefix.
                Result lib = kvo(std::string("decode --strict ") + f.type + mode, prefix);
                // An untracked prefix must stop in every case. A tracked one must stop just where
                // the library refuses it too.
                if (mode.empty() || lib.status != 0) {
                    EXPECT_EQ(d.status, 1) << d.out << d.err;
                    EXPECT_EQ(stop.rfind("stopped at offset ", 0), 0u) << d.out;
                    // Either a piece is cut in the middle, or a jump points behind the last byte
                    // given; the reason has to be one of these two.
                    EXPECT_TRUE(stop.find("the form ends inside") != std::string::npos ||
                                stop.find("after the " + std::to_string(n) + " bytes given") != std::string::npos)
                        << stop;
                } else {
                    EXPECT_EQ(d.status, 0) << d.out;
                    EXPECT_EQ(stop, "end at offset " + std::to_string(n) + ": the form is complete") << d.out;
                }
            }
        }
    }
}

TEST_F(Dump, DecodeWarnsOfWhatTheReaderPassedOver) {
    const struct {
        const char *type;
        // In the timestamp row the jump 0x10 at offset 2 ends the form at 18 while the known
        // members end at 14, so four bytes are skipped. In the last channel_state row 0x21 is
        // 0x01, which has a name, and 0x20, which has none. In the ozm_binidx row the jump ends
        // the form at 14, and the two bytes behind it are outside it.
        const char *hex;
        const char *warning;
        const char *dump_line;  // the piece kvo dump shows for it
    } cases[] = {
        {"timestamp", "00 00 00000010 00000005 00000006 aabbccdd", "offset 14: /timestamp: 4 bytes skipped",
         "    14  aabbccdd           /timestamp                    skipped: 4 bytes the reader steps over"},
        {"channel_state", "00 00000007 01 ffff", "offset 6: /channel_state: 2 bytes skipped",
         "     6  ffff               /channel_state                skipped: 2 bytes"},
        {"ip_address", "00 00 00000013 00 0000000a 00 00 00000008 00000000",
         "offset 7: /ip_address/type: value 10 is not a value of addr_type",
         "     7  0000000a           /ip_address/type              10: not a value of addr_type"},
        {"process_id", "00 00000007", "offset 1: /process_id: value 7 is not a value of process_id",
         "     1  00000007           /process_id                   7: not a value of process_id"},
        {"channel_state", "00 00000005 21", "flags 0x21 carry bits channel_state does not have",
         "     5  21                 /channel_state                flags 0x21: CHANNEL_STATE_CONNECTED"},
        {"ozm_binidx", "00 00 0000000c 00000001 00000002 0000",
         "2 trailing bytes after the ozm_binidx form, from offset 14",
         "end at offset 14: the form is complete, 2 trailing bytes follow"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        Result plain = kvo(std::string("decode ") + c.type, c.hex);
        // Without --strict the same input still decodes: status 0, a text on standard output and
        // exactly one warning line.
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_NE(plain.out, "");
        EXPECT_EQ(line_count(plain.err), 1u) << plain.err;
        EXPECT_EQ(plain.err.rfind("kvo: decode: <stdin>: warning: ", 0), 0u) << plain.err;
        EXPECT_NE(plain.err.find(c.warning), std::string::npos) << plain.err;
        Result strict = kvo(std::string("decode --strict ") + c.type, c.hex);
        EXPECT_EQ(strict.status, 1);
        // A refusal leaves standard output empty, so a partial result cannot be taken for a whole
        // one.
        EXPECT_EQ(strict.out, "");
        EXPECT_NE(strict.err.find(c.warning), std::string::npos) << strict.err;
        // The finding is worded the same in both runs, but under --strict it is the error itself
        // and no longer carries the word "warning".
        EXPECT_EQ(strict.err.find("warning"), std::string::npos) << strict.err;
        Result d = kvo(std::string("dump ") + c.type, c.hex);
        // The dump has to show the same finding at the piece it concerns. Its exit status is left
        // unchecked here.
        EXPECT_NE(d.out.find(c.dump_line), std::string::npos) << d.out;
    }
}

// A value the library reads as an enumerator is shown as one, whatever form
// it travels in; an object flag with bits no writer sets says so.
TEST_F(Dump, PiecesTheLibraryReadsItsOwnWay) {
    // The process_id rows hold 4 and 0x10, two stored values for one enumerator, both shown as
    // PROCESS_MAX (16). In the timestamp row 0xff less the known 0x28 leaves the bits 0xd7.
    const struct {
        const char *type, *hex, *line;
    } cases[] = {
        {"process_id", "0000000004", "     1  00000004           /process_id                   PROCESS_MAX (16)\n"},
        {"process_id", "0000000010", "     1  00000010           /process_id                   PROCESS_MAX (16)\n"},
        {"timestamp", "00ff0000000c0000000500000006",
         "     1  ff                 /timestamp                    object flag 0xff: ra data follows; state bytes "
         "follow the members; bits 0xd7 no writer sets\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        Result d = kvo(std::string("dump ") + c.type, c.hex);
        // Just the line is checked and not the status, because the 0xff form breaks off later: its
        // ra data leaves too few bytes for the jump, yet the flag's own line must still be there.
        EXPECT_NE(d.out.find(c.line), std::string::npos) << d.out;
    }
    Result r = kvo("decode process_id", "0000000010");
    EXPECT_EQ(r.status, 0);
    // Decoding the value 0x10 gives no warning either, so decode and dump agree that it is an
    // enumerator.
    EXPECT_EQ(r.err, "");
}

}  // namespace
