// kvo encode TYPE [FILE]: XML to marshalled bytes, the document checked
// against the type first; kvo decode TYPE [FILE]: marshalled bytes to the
// text or XML form, with a word about what the reader passed over; kvo dump
// TYPE [FILE]: the marshalled bytes taken apart.
#include "tools/kvo/codec.hpp"
#include "tools/kvo/commands.hpp"
#include "tools/kvo/dump.hpp"
#include "tools/kvo/schema.hpp"
#include "tools/kvo/stream_cmds.hpp"
#include "tools/kvo/xtree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

enum Cmd { encode, decode, dump };

struct Args {
    std::string cmd;
    std::string type;
    std::string file;    // empty or "-": stdin
    std::vector<std::string> more_files;  // encode FILE FILE...: one form each
    std::string output;  // encode -o FILE
    bool binary = false;
    bool verbose = false;
    bool lenient = false;  // encode: the library's reading rules only
    bool strict = false;   // decode: what the reader passed over is an error
    bool help = false;
    bool each = false;  // decode, dump: every form of the stream
    kvo_tool::Options opt;
};

const char *const usage_line[] = {
    "kvo encode TYPE [FILE...] [-o OUT] [--binary] [--tracked] [--lenient] [--verbose]",
    "kvo decode TYPE [FILE] [--each] [--binary] [--tracked] [--xml] [--strict] [--verbose]",
    "kvo dump TYPE [FILE] [--each] [--binary]\n       kvo dump RECORD_FILE",
};

const char *const help_text[] = {
    "Reads an XML document whose root element is named after TYPE (standard input\n"
    "without FILE) and writes the marshalled bytes of the instance it describes, as\n"
    "hex on one line. The document is checked first: an element, attribute or text\n"
    "the type does not read, a repeated element, a union member that is not live or\n"
    "a value the member cannot hold is an error naming its line and path, and\n"
    "nothing is written (kvo schema TYPE prints the rules as an XML Schema).\n"
    "A document whose root is <list> holds any number of TYPE instances, and\n"
    "several FILEs are several documents: each instance is one form, written one\n"
    "hex line each (--binary: one after another); kvo schema --list TYPE prints\n"
    "the schema of such a list.\n"
    "\n"
    "  -o OUT       write the bytes to the file OUT (-: standard output)\n"
    "  --binary     write the raw bytes (refused on a terminal: use -o or a pipe)\n"
    "  --tracked    use a state-tracked handle (state bytes follow the members)\n"
    "  --lenient    skip the check: the library's own reading rules only\n"
    "  --verbose    show the library's trace lines (with --lenient, also what the\n"
    "               check would have refused, as notes)\n",
    "Reads one marshalled TYPE form, as hex (pairs of digits, whitespace anywhere)\n"
    "or raw bytes, and prints the instance. Bytes the reader skipped through a\n"
    "variant jump, an enumeration value outside the type and bytes after the form\n"
    "are reported on standard error as warnings.\n"
    "\n"
    "  --each       read every form of a stream of TYPE forms, one after another;\n"
    "               a cut or damaged form ends it with its offset (exit status 1)\n"
    "  --binary     read raw bytes instead of hex\n"
    "  --tracked    use a state-tracked handle\n"
    "  --xml        print the XML form instead of the text form\n"
    "  --strict     make the warnings errors (exit status 1, nothing printed)\n"
    "  --verbose    show the library's trace lines\n",
    "Reads one marshalled TYPE form, as hex or raw bytes, and prints one line per\n"
    "piece: offset, bytes in hex, member path, value or meaning. On a truncated or\n"
    "damaged form it shows every piece up to the fault, then where and why it\n"
    "stopped (exit status 1). kvo dump RECORD_FILE shows the header of a record\n"
    "file and, for each record, its length and type digest, then its form.\n"
    "\n"
    "  --each       every form of a stream of TYPE forms, each from its own offset 0\n"
    "  --binary     read raw bytes instead of hex\n",
};

// argv[0] is the command. Returns 0 or the usage exit status.
int parse_args(int argc, char **argv, Cmd which, Args &a) {
    a.cmd = argv[0];
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--help" || s == "-h")
            a.help = true;
        else if (s == "--binary")
            a.binary = true;
        else if (s == "--each" && which != encode)
            a.each = true;
        else if (s == "--tracked" && which != dump)
            a.opt.tracked = true;
        else if (s == "--verbose" && which != dump)
            a.verbose = true;
        else if (s == "--xml" && which == decode)
            a.opt.xml = true;
        else if (s == "--strict" && which == decode)
            a.strict = true;
        else if (s == "--lenient" && which == encode)
            a.lenient = true;
        else if (s == "-o" && which == encode) {
            if (i + 1 == argc) return fail(2, a.cmd + ": option '-o' needs a file (see kvo " + a.cmd + " --help)");
            a.output = argv[++i];
        }
        else if (s.size() > 1 && s[0] == '-')
            return fail(2, a.cmd + ": unknown option '" + s + "' (see kvo " + a.cmd + " --help)");
        else
            pos.push_back(s);
    }
    if (a.help) {
        printf("usage: %s\n\n%s", usage_line[which], help_text[which]);
        return 0;
    }
    if (pos.empty() || (pos.size() > 2 && which != encode)) return fail(2, a.cmd + ": usage: " + usage_line[which]);
    a.type = pos[0];
    if (pos.size() >= 2) a.file = pos[1];
    if (pos.size() > 2) a.more_files.assign(pos.begin() + 1, pos.end());
    // The type before the input: an unknown one is said at once, also when
    // the input is a terminal or a file that does not exist.
    bool known = false;
    for (const std::string &t : kvo_tool::type_names()) known = known || t == a.type;
    if (!known) return fail(1, a.cmd + ": unknown type '" + a.type + "' (see kvo types)");
    // The library's trace lines (information about skipped data and the
    // like) only with --verbose; errors are reported by the command.
    kvo_shape::set_trace(a.verbose, a.cmd);
    return 0;
}

std::string where(const Args &a) { return a.file.empty() || a.file == "-" ? "<stdin>" : a.file; }


// Reads to the end, or to one byte past `limit`.
bool read_fd(int fd, std::string &data, size_t limit) {
    char buf[65536];
    while (data.size() <= limit) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// The input as a file descriptor: stdin, or FILE opened (a directory is
// refused). -1 with the reason.
int open_input(const Args &a, std::string &err) {
    if (a.file.empty() || a.file == "-") return 0;
    int fd = open(a.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "cannot open '" + a.file + "': " + strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        err = "'" + a.file + "' is a directory";
        return -1;
    }
    return fd;
}

std::string read_error(const Args &a) {
    return a.file.empty() || a.file == "-" ? std::string("cannot read standard input: ") + strerror(errno)
                                           : "cannot read '" + a.file + "': " + strerror(errno);
}

bool read_input(const Args &a, std::string &data, std::string &err, size_t limit) {
    const int fd = open_input(a, err);
    if (fd < 0) return false;
    const bool ok = read_fd(fd, data, limit);
    if (!ok) err = read_error(a);
    if (fd != 0) close(fd);
    return ok;
}

bool blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The input of decode and dump: hex or, with --binary, raw bytes, turned
// into bytes as it is read, so that what is held is the bytes (and a bad hex
// character ends the reading at once). Returns 0 or the failure status
// (reported).
int read_bytes(const Args &a, std::vector<uint8_t> &bytes) {
    std::string err;
    const int fd = open_input(a, err);
    if (fd < 0) return fail(1, a.cmd + ": " + err);
    kvo_tool::HexParser hex;
    std::vector<char> buf(size_t{1} << 16);
    size_t total = 0;
    int status = 0;
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = fail(1, a.cmd + ": " + read_error(a));
            break;
        }
        if (n == 0) {
            if (!a.binary && !hex.finish(err)) status = fail(1, a.cmd + ": " + where(a) + ": " + err);
            break;
        }
        total += static_cast<size_t>(n);
        if (total > max_form_input) {
            status = fail(1, a.cmd + ": " + where(a) + ": more than 1 GiB of input");
            break;
        }
        if (a.binary) {
            bytes.insert(bytes.end(), buf.data(), buf.data() + n);
        } else if (!hex.feed(buf.data(), static_cast<size_t>(n), bytes, err)) {
            status = fail(1, a.cmd + ": " + where(a) + ": " + err);
            break;
        }
    }
    if (fd != 0) close(fd);
    if (status) bytes.clear();
    return status;
}

bool write_all(FILE *f, const std::string &s) { return fwrite(s.data(), 1, s.size(), f) == s.size(); }

}  // namespace

int write_output(const std::string &cmd, const std::string &path, const std::string &out, bool may_be_stdout) {
    if (path.empty() && may_be_stdout) return write_all(stdout, out) ? 0 : fail(1, cmd + ": cannot write the output");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return fail(1, cmd + ": cannot create '" + path + "': " + strerror(errno));
    const bool ok = write_all(f, out);
    if (fclose(f) != 0 || !ok) return fail(1, cmd + ": cannot write '" + path + "'");
    return 0;
}

kvo_stream::Batch batch(const Args &a) {
    kvo_stream::Batch b;
    b.cmd = a.cmd;
    b.type = a.type;
    b.where = where(a);
    b.output = a.output;
    b.binary = a.binary;
    b.tracked = a.opt.tracked;
    b.xml = a.opt.xml;
    b.strict = a.strict;
    b.lenient = a.lenient;
    return b;
}

int cmd_encode(int argc, char **argv) {
    Args a;
    if (int status = parse_args(argc, argv, encode, a); status || a.help) return status;
    if (a.output == "-") a.output.clear();  // "-o -": standard output
    if (a.binary && a.output.empty() && isatty(1))
        return fail(1, "encode: refusing to write raw bytes to a terminal (use -o FILE or a pipe)");
    if (!a.more_files.empty()) return kvo_stream::encode_files(batch(a), a.more_files);
    std::string data, err;
    if (!read_input(a, data, err, max_document)) return fail(1, "encode: " + err);
    const std::string at = "encode: " + where(a) + ": ";
    if (data.size() > max_document) return fail(1, at + "the document is larger than 16 MiB");
    if (blank(data)) return fail(1, at + "the document is empty");
    // The parser would stop at a zero byte and take the rest for absent.
    if (const size_t nul = data.find('\0'); nul != std::string::npos)
        return fail(1, at + "a zero byte at offset " + std::to_string(nul) + ": no XML document holds one");
    // The library's parser first: what it refuses (a document type
    // declaration, too deep, too large) is never parsed again here.
    if (a.type != "list" && kvo_stream::is_list(data)) return kvo_stream::encode_list(batch(a), data);
    if (!kvo_tool::parses(data.data(), data.size(), err)) return fail(1, at + err);
    kvo_xml::X root;
    if (kvo_xml::parse(data, root) && (root.name != a.type || !root.ns.empty())) {
        const std::string qualified = root.prefix.empty() ? root.name : root.prefix + ":" + root.name;
        if (root.ns.empty()) return fail(1, at + "the root element is <" + qualified + ">, not <" + a.type + ">");
        return fail(1, at + "the root element is <" + qualified + "> in namespace '" + root.ns + "', not <" +
                           a.type + "> (no namespace)");
    }
    std::vector<std::string> found;
    if (!a.lenient || a.verbose) {
        const kvo_shape::Shape *s = kvo_shape::shape_of(a.type, err);
        if (!s) return fail(1, "encode: " + err);
        found = kvo_check::problems(*s, data);
    }
    if (!a.lenient) {
        // "FILE:LINE: PATH: what", as compilers write them.
        for (size_t i = 0; i < found.size() && i < 20; ++i) fail(1, "encode: " + where(a) + ":" + found[i]);
        if (found.size() > 20) fail(1, at + std::to_string(found.size() - 20) + " more problems");
        if (!found.empty()) return 1;
    }
    std::vector<uint8_t> bytes;
    if (!kvo_tool::encode_xml(a.type, data.data(), data.size(), a.opt, bytes, err)) return fail(1, at + err);
    // --lenient --verbose: what the check would have refused, which the
    // library passed over or took as it is.
    for (const std::string &f : found) {
        const size_t path_end = f.find(": ", f.find(": ") + 2);
        if (path_end == std::string::npos) continue;
        fail(0, "encode: " + where(a) + ":" + f.substr(0, path_end) + ": note" + f.substr(path_end));
    }
    const std::string out = a.binary ? std::string(bytes.begin(), bytes.end()) : kvo_tool::to_hex(bytes) + "\n";
    return write_output("encode", a.output, out);
}

int cmd_decode(int argc, char **argv) {
    Args a;
    if (int status = parse_args(argc, argv, decode, a); status || a.help) return status;
    const std::string at = "decode: " + where(a) + ": ";
    std::vector<uint8_t> bytes;
    std::string err;
    if (int status = read_bytes(a, bytes)) return status;
    if (a.each) return kvo_stream::decode_each(batch(a), bytes);
    std::string text;
    size_t used = 0;
    if (!kvo_tool::decode_form(a.type, bytes.data(), bytes.size(), a.opt, text, used, err)) return fail(1, at + err);
    // What the reader passed over: from the walk of the bytes it took.
    std::vector<std::string> notes;
    if (const kvo_shape::Shape *s = kvo_shape::shape_of(a.type, err)) {
        kvo_dump::Walk w = kvo_dump::walk(*s, bytes.data(), used);
        notes = w.notes;
    }
    if (used < bytes.size())
        notes.push_back(std::to_string(bytes.size() - used) + " trailing bytes after the " + a.type +
                        " form, from offset " + std::to_string(used));
    for (const std::string &n : notes)
        fprintf(stderr, "kvo: %s%s%s\n", one_line(at).c_str(), a.strict ? "" : "warning: ", n.c_str());
    if (a.strict && !notes.empty()) return 1;
    return write_all(stdout, text) ? 0 : fail(1, "decode: cannot write the output");
}

int cmd_dump(int argc, char **argv) {
    if (kvo_stream::names_record_file(argc, argv)) return kvo_stream::dump_records(argc, argv);
    Args a;
    if (int status = parse_args(argc, argv, dump, a); status || a.help) return status;
    std::vector<uint8_t> bytes;
    std::string err;
    if (int status = read_bytes(a, bytes)) return status;
    if (a.each) return kvo_stream::dump_each(batch(a), bytes);
    if (bytes.empty()) return fail(1, "dump: " + where(a) + ": no bytes to dump");
    const kvo_shape::Shape *s = kvo_shape::shape_of(a.type, err);
    if (!s) return fail(1, "dump: " + err);
    kvo_dump::Walk w = kvo_dump::walk(*s, bytes.data(), bytes.size());
    if (!write_all(stdout, kvo_dump::render(w, bytes.data(), bytes.size()))) return fail(1, "dump: cannot write the output");
    return w.stop.empty() ? 0 : 1;
}
