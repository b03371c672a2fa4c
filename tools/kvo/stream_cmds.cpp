// Many forms at once. A stream of one type is cut into forms by the length
// rule of <kvo_comm/forms.h> and each form is read with exactly its own
// length as room; a record file is its header and (length, digest, form)
// records. Types are reached by name, as in the rest of the tool.
#include "tools/kvo/stream_cmds.hpp"

#include "tools/kvo/codec.hpp"
#include "tools/kvo/commands.hpp"
#include "tools/kvo/dump.hpp"
#include "tools/kvo/schema.hpp"
#include "tools/kvo/type_signatures.hpp"

#include <kvo_comm/kvo_comm.h>
#include <ozm/ozm_platform.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace kvo_stream {

namespace {

constexpr uint32_t oid = 1;

std::string error_text(uint32_t code) {
    return std::string(strerror(static_cast<int>(code))) + " (error " + std::to_string(code) + ")";
}

// An empty string counts as written, since 0 equals 0. Success may mean no more than that stdio
// has buffered the bytes, so a caller that needs to know they went out must flush too.
bool write_all(FILE *f, const std::string &s) { return fwrite(s.data(), 1, s.size(), f) == s.size(); }

// Writes a listing of a record file to standard output, then reports the
// fault that ended it, if any.
int put_listing(const std::string &cmd, const std::string &file, const std::string &fault, const std::string &out) {
    // The listing is flushed before the fault is reported, so on a terminal the records come ahead
    // of the message. A fault takes precedence over a failed write; either gives status 1.
    const bool ok = write_all(stdout, out) && fflush(stdout) == 0;
    if (!fault.empty()) return fail(1, cmd + ": " + file + ": " + fault);
    return ok ? 0 : fail(1, cmd + ": cannot write the output");
}

// A handle for one command and the operations of one type.
struct Typed {
    // open() can fail part way, leaving h null, and the destructor allows for that. Copying is
    // deleted because two copies would free the same handle.
    kvo_sig::TypeOps ops;
    const ozm_type_info_t *ti = nullptr;
    ozm_handle_t *h = nullptr;
    Typed() = default;
    Typed(const Typed &) = delete;
    Typed &operator=(const Typed &) = delete;
    ~Typed() {
        if (h) ozm_handle_free(h);
    }
    bool open(const std::string &type, bool tracked, std::string &err) {
        ti = kvo_type_info_by_name(type.c_str());
        if (ti == nullptr) return err = "unknown type '" + type + "' (see kvo types)", false;
        if (!ops.resolve(type, err)) return false;
        h = ozm_handle_new();
        if (h == nullptr) return err = "cannot make a handle", false;
        if (tracked) ozm_handle_set_tracking(h, OZM_TRACKING_ON);
        return true;
    }
};

// An instance of the type, destroyed with it.
struct Inst {
    // Holds a reference, so the Typed must outlive the instance; callers declare the Typed first
    // or keep it in a longer-lived map. p is null when creation fails, and callers test it before
    // use.
    const Typed &t;
    void *p;
    explicit Inst(const Typed &ty) : t(ty), p(ty.ops.create(ty.h, oid)) {}
    ~Inst() {
        if (p) t.ops.destroy(t.h, oid, p);
    }
    Inst(const Inst &) = delete;
    Inst &operator=(const Inst &) = delete;
};

// The text or XML form of an instance read from `form` (`len` bytes), in a
// buffer that grows while it does not fit; the XML form kept well-formed.
bool text_of(const Typed &t, void *inst, const uint8_t *form, size_t len, bool xml, std::string &out,
             std::string &err) {
    static std::vector<char> buf;  // kept from one instance to the next
    // Starts at the size the buffer reached for earlier instances, at least 256, and doubles up to
    // 2^28 bytes. A text that needs 1000 bytes is tried at 256, 512 and 1024; the next instance
    // starts at 1024.
    for (size_t size = buf.size() < 256 ? 256 : buf.size(); size <= (size_t{1} << 28); size *= 2) {
        if (buf.size() < size) buf.resize(size);
        uint32_t slot = 0;
        const uint32_t n = xml ? t.ops.to_xml(t.h, oid, t.ops.name.c_str(), buf.data(), inst, static_cast<uint32_t>(size), 0, &slot)
                               : t.ops.print(t.h, oid, buf.data(), 0, t.ops.name.c_str(), inst, static_cast<uint32_t>(size), &slot);
        if (slot == 0) {
            // The reported count is capped at the buffer's size, so the copy cannot run past the
            // end of buf.
            out.assign(buf.data(), n < size ? n : size);
            if (xml) kvo_tool::well_formed(t.ops.name, form, len, out);
            if (out.empty() || out.back() != '\n') out += '\n';
            return true;
        }
        // These two codes are taken to mean that the buffer is too small and lead to another round
        // with twice the size. Any other code ends the attempt, as a larger buffer would not help.
        if (slot != 28 && slot != 90) return err = std::string("cannot write the ") + (xml ? "XML" : "text") + " form: " + error_text(slot), false;
    }
    return err = "the text form is too long", false;
}

// Reads the form of `len` bytes (its own length) into inst: false with the
// reason when the library refuses it or takes another count.
bool read_form(const Typed &t, void *inst, const uint8_t *form, size_t len, std::string &err) {
    // An exact-size copy: the library may read the bytes given and nothing more.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len]);
    memcpy(copy.get(), form, len);
    uint32_t slot = 0;
    const uint32_t n = t.ops.unmarshal(t.h, oid, copy.get(), inst, static_cast<int32_t>(len), 0, &slot);
    if (slot != 0) return err = "unmarshal fails: " + error_text(slot), false;
    // The length rule and the library must agree on where a form ends. If the rule gives 40 bytes
    // and unmarshal takes 36, the form is refused, since the next one is looked for 40 bytes on.
    if (n != len) return err = "unmarshal takes " + std::to_string(n) + " of its " + std::to_string(len) + " bytes", false;
    return true;
}

// The form that starts at `at`: its length, or 0 with the reason (cut or damaged).
size_t next_form(const Typed &t, const std::vector<uint8_t> &bytes, size_t at, std::string &err) {
    // `at` must not lie beyond the end of bytes, or the remaining size would wrap around. Callers
    // loop while the position is below the size.
    const kvo_form_extent e = kvo_form_extent_of(t.ti, bytes.data() + at, bytes.size() - at);
    if (e.status == KVO_FORM_DAMAGED) return err = e.why, 0;
    // With 10 bytes left and a known length of 24 the text is "cut after 10 bytes, 24 needed".
    // While the length is still unknown and 6 more bytes are asked for, it says "at least 16".
    if (e.status == KVO_FORM_NEED_MORE)
        return err = "cut after " + std::to_string(bytes.size() - at) + " bytes, " +
                     (e.length ? std::to_string(e.length) : "at least " + std::to_string(bytes.size() - at + e.more)) +
                     " needed",
               0;
    return static_cast<size_t>(e.length);
}

std::string form_at(size_t k, size_t at) { return "form " + std::to_string(k) + " at offset " + std::to_string(at); }

// Reads a whole file (or standard input for "" and "-") up to limit + 1 bytes.
bool slurp(const std::string &file, std::string &data, size_t limit, std::string &err) {
    const bool in = file.empty() || file == "-";
    const int fd = in ? 0 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err = "cannot open '" + file + "': " + strerror(errno), false;
    struct stat st {};
    // Opening a directory for reading succeeds on Linux and the failure would come from read(), so
    // it is caught here with a message of its own.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return err = "'" + file + "' is a directory", false;
    }
    char buf[65536];
    bool ok = true;
    // The loop goes on until the data exceeds the limit, which is how an oversized input is told
    // from one of exactly the limit. The last read may overshoot, so data holds at most limit +
    // 65536 bytes if it came in empty.
    while (data.size() <= limit) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        // A read interrupted by a signal is not a failure and is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = "cannot read '" + (in ? std::string("<stdin>") : file) + "': " + strerror(errno);
            ok = false;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    // Standard input belongs to the process and stays open; a descriptor opened here is closed on
    // success and failure alike.
    if (!in) close(fd);
    if (ok && data.size() > limit) return err = "'" + file + "' is larger than the limit", false;
    return ok;
}

// Appends one form to encode's output: a hex line, or the raw bytes.
void add_form(const Batch &b, const std::vector<uint8_t> &f, std::string &out) {
    static const char digits[] = "0123456789abcdef";
    // Raw forms are joined without a separator. A reader finds the boundaries again by the length
    // rule, as next_form does.
    if (b.binary) {
        out.append(f.begin(), f.end());
        return;
    }
    const size_t base = out.size();
    // Two digits per byte and a line feed, sized once and then filled in place: the bytes 01 ab ff
    // take 2 * 3 + 1 = 7 characters, "01abff" and the line end.
    out.resize(base + 2 * f.size() + 1);
    char *w = out.data() + base;
    for (uint8_t c : f) {
        *w++ = digits[c >> 4];
        *w++ = digits[c & 15];
    }
    *w = '\n';
}

// Writes encode's output to standard output or -o OUT.
int put_forms(const Batch &b, const std::string &out) {
    return write_output("encode", b.output, out);
}

// The marshalled form of the instance a document's /TYPE element describes.
bool encode_doc(const Typed &t, ozm_xml_doc_t doc, std::vector<uint8_t> &out, std::string &err) {
    Inst in(t);
    if (!in.p) return err = "cannot create a " + t.ops.name + " instance", false;
    const std::string path = "/" + t.ops.name;
    // Starts empty, so the library's message goes into the error text just when from_xml has
    // written one.
    char msg[512] = "";
    uint32_t slot = 0;
    t.ops.from_xml(t.h, oid, path.c_str(), doc, in.p, &slot, msg, sizeof msg);
    if (slot != 0) return err = "cannot read the " + t.ops.name + " document: " + (msg[0] ? std::string(msg) + ", " : "") + error_text(slot), false;
    // The vector's capacity outlives the call, so encode_list, which passes the same vector for
    // each instance, starts at the size an earlier form needed. The bound of 2^30 keeps the size
    // within the int32_t that marshal takes.
    for (size_t size = out.capacity() < 256 ? 256 : out.capacity(); size <= (size_t{1} << 30); size *= 2) {
        out.resize(size);
        slot = 0;
        const uint32_t n = t.ops.marshal(t.h, oid, out.data(), in.p, static_cast<int32_t>(size), &slot);
        if (slot == 0) {
            // Cuts the buffer back to the bytes marshalled; the vector keeps its capacity for the
            // next call.
            out.resize(n);
            return true;
        }
        if (slot != 90 && slot != 28) break;
    }
    return err = "cannot marshal the " + t.ops.name + " instance: " + error_text(slot), false;
}

// The name of a document's root element (empty when it does not parse).
std::string root_name(const std::string &xml) {
    xmlDoc *d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!d) return "";
    xmlNode *r = xmlDocGetRootElement(d);
    // The name is copied into a string before xmlFreeDoc releases the tree that holds it.
    std::string n = r ? reinterpret_cast<const char *>(r->name) : "";
    xmlFreeDoc(d);
    return n;
}

// Checks one document of `type` as kvo encode does and marshals it.
bool encode_text(const std::string &type, const std::string &where, const std::string &data, bool lenient,
                 bool tracked, std::vector<uint8_t> &out, std::string &err) {
    // The size, zero-byte and parse checks apply with --lenient too; that option skips the shape
    // lookup and the schema check below.
    if (data.size() > max_document) return err = where + ": the document is larger than 16 MiB", false;
    if (data.find('\0') != std::string::npos) return err = where + ": a zero byte: no XML document holds one", false;
    if (!kvo_tool::parses(data.data(), data.size(), err)) return err = where + ": " + err, false;
    if (!lenient) {
        const kvo_shape::Shape *s = kvo_shape::shape_of(type, err);
        if (!s) return false;
        const std::vector<std::string> found = kvo_check::problems(*s, data);
        // Reports the first problem alone, unlike encode_list, which prints several. The problem
        // begins with its line number, so joining it with ":" gives "FILE:LINE: PATH: what".
        if (!found.empty()) return err = where + ":" + found[0], false;
    }
    kvo_tool::Options opt;
    opt.tracked = tracked;
    if (!kvo_tool::encode_xml(type, data.data(), data.size(), opt, out, err)) return err = where + ": " + err, false;
    return true;
}

}  // namespace

int decode_each(const Batch &b, const std::vector<uint8_t> &bytes) {
    const std::string at = b.cmd + ": " + b.where + ": ";
    Typed t;
    std::string err;
    if (!t.open(b.type, b.tracked, err)) return fail(1, at + err);
    // A missing shape is no error here: the forms are still decoded by the library and just the
    // notes are left out. dump_each cannot work without the shape and fails.
    const kvo_shape::Shape *s = kvo_shape::shape_of(b.type, err);
    std::string out;
    int status = 0;
    // k numbers the forms from 1 for messages, while pos is a byte offset. Two forms of 24 and 40
    // bytes are form 1 at offset 0 and form 2 at offset 24, and the loop ends at 64. With no bytes
    // nothing is printed and the status is 0.
    size_t k = 1, pos = 0;
    for (; pos < bytes.size(); ++k) {
        std::string fault;
        const size_t len = next_form(t, bytes, pos, err);
        Inst in(t);
        std::string text;
        if (len == 0)
            fault = err;
        else if (!in.p)
            fault = "cannot create an instance";
        else if (!read_form(t, in.p, bytes.data() + pos, len, err) || !text_of(t, in.p, bytes.data() + pos, len, b.xml, text, err))
            fault = err;
        if (!fault.empty()) {
            // What was read before the fault is shown first (nothing with --strict).
            if (!b.strict && !write_all(stdout, out)) return fail(1, b.cmd + ": cannot write the output");
            // Flushes the texts already written, so that they appear ahead of the fault on a
            // shared terminal.
            fflush(stdout);
            return fail(1, at + form_at(k, pos) + ": " + fault);
        }
        if (s) {
            // The notes come from walking the bytes by the shape, apart from the library's own
            // reading above, so a form that the library accepts can still have some.
            const kvo_dump::Walk w = kvo_dump::notes_of(*s, bytes.data() + pos, len);
            for (const std::string &n : w.notes)
                fprintf(stderr, "kvo: %s%s%s: %s\n", one_line(at).c_str(), b.strict ? "" : "warning: ", form_at(k, pos).c_str(), n.c_str());
            if (b.strict && !w.notes.empty()) {
                status = 1;
                break;
            }
        }
        out += text;
        pos += len;
    }
    // Reached with a status of 1 when --strict met a form with notes. The texts gathered so far
    // are dropped, so standard output stays empty.
    if (status != 0) return status;
    if (!write_all(stdout, out)) return fail(1, b.cmd + ": cannot write the output");
    return status;
}

int dump_each(const Batch &b, const std::vector<uint8_t> &bytes) {
    const std::string at = b.cmd + ": " + b.where + ": ";
    Typed t;
    std::string err;
    // The handle stays untracked because no form is read through it: the Typed supplies the type
    // information for next_form, and the dump itself works from the shape.
    if (!t.open(b.type, false, err)) return fail(1, at + err);
    const kvo_shape::Shape *s = kvo_shape::shape_of(b.type, err);
    if (!s) return fail(1, at + err);
    if (bytes.empty()) return fail(1, at + "no bytes to dump");
    std::string out;
    int status = 0;
    size_t k = 1, pos = 0;
    for (; pos < bytes.size(); ++k) {
        size_t len = next_form(t, bytes, pos, err);
        const bool whole = len != 0;
        // A cut or damaged form is still walked over the bytes that remain, so the dump shows how
        // far it goes. The loop then ends, as there is no known start for a next form.
        if (!whole) len = bytes.size() - pos;  // shown up to where it stops
        out += form_at(k, pos) + (whole ? ", " + std::to_string(len) + " bytes (offsets from its start):\n" : ": " + err + ":\n");
        const kvo_dump::Walk w = kvo_dump::walk(*s, bytes.data() + pos, len);
        out += kvo_dump::render(w, bytes.data() + pos, len);
        if (!whole || !w.stop.empty()) {
            status = 1;
            break;
        }
        pos += len;
    }
    if (!write_all(stdout, out)) return fail(1, b.cmd + ": cannot write the output");
    return status;
}

namespace {

// The parser's first error, with its line.
void first_error(void *ctx, xmlErrorPtr e) {
    // The parser may call this many times, and a non-empty message marks that the first error has
    // been kept. Trailing line feeds are stripped so that the message fits on one line.
    auto &msg = *static_cast<std::string *>(ctx);
    if (!msg.empty() || e == nullptr) return;
    std::string m = e->message ? e->message : "invalid";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    msg = "line " + std::to_string(e->line) + ": " + m;
}

struct Reader {
    xmlTextReaderPtr r;
    std::string error;
    explicit Reader(const std::string &xml)
        : r(xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
        // The address of `error` is registered with the parser, so a Reader must stay where it was
        // built; copying is deleted.
        if (r) xmlTextReaderSetStructuredErrorHandler(r, first_error, &error);
    }
    ~Reader() {
        if (r) xmlFreeTextReader(r);
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
};

}  // namespace

// Pulls nodes up to the first element and compares its name, so what follows the root's start tag
// is not judged here. A document that fails to parse before its root gives false.
bool is_list(const std::string &xml) {
    Reader rd(xml);
    if (!rd.r) return false;
    while (xmlTextReaderRead(rd.r) == 1)
        if (xmlTextReaderNodeType(rd.r) == XML_READER_TYPE_ELEMENT)
            return xmlStrEqual(xmlTextReaderConstName(rd.r), reinterpret_cast<const xmlChar *>("list"));
    return false;
}

// The list is read as it is parsed, with the parser's own tree building:
// each instance, once its end tag is read, is taken out of the list into a
// document of its own, checked as a single document is, and read by the
// library, then freed; no tree of the whole list is held.
namespace {

// State that the parser callbacks share, reached through the parser context's _private pointer.
// The last four fields keep libxml2's own handlers, which the callbacks call to build each
// instance's tree.
struct ListRun {
    const Batch &b;
    const Typed &t;
    kvo_check::Checker *check;
    std::string at, out, error, fault;  // error: the parser's first; fault: the first other one
    std::vector<uint8_t> form;
    xmlDoc *one = nullptr;  // shares the parser's dictionary
    size_t k = 0;
    bool stopped = false;
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
    charactersSAXFunc characters = nullptr;
    cdataBlockSAXFunc cdata = nullptr;
};

ListRun &run_of(void *ctx) { return *static_cast<ListRun *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void stop(xmlParserCtxtPtr c, ListRun &r, const std::string &fault) {
    // The first fault is kept, and one that follows an earlier stop is ignored. `stopped` is set
    // before xmlStopParser so that list_error discards whatever the parser reports from then on.
    if (r.fault.empty() && !r.stopped) r.fault = fault;
    r.stopped = true;
    xmlStopParser(c);
}

std::string line_of(xmlParserCtxtPtr c) { return "line " + std::to_string(c->input ? c->input->line : 0) + ": "; }

void list_error(void *ctx, xmlErrorPtr e) {
    ListRun &r = run_of(ctx);
    if (!r.stopped) first_error(&r.error, e);
}

void list_doctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    // The library's parser takes no document type declaration; nor does this one.
    stop(static_cast<xmlParserCtxtPtr>(ctx), run_of(ctx), "XML does not parse: a document type declaration is not accepted");
}

void list_start(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri, int nns,
                const xmlChar **nss, int nattr, int ndef, const xmlChar **attrs) {
    auto *c = static_cast<xmlParserCtxtPtr>(ctx);
    ListRun &r = run_of(ctx);
    // nodeNr is the number of open elements, read before the library's handler pushes this one: 0
    // for the root, 1 for an instance, 2 or more inside an instance. The root's own name is not
    // checked here.
    if (c->nodeNr == 1) {  // an instance starts
        ++r.k;
        if (prefix || strcmp(reinterpret_cast<const char *>(local), r.b.type.c_str()) != 0) {
            std::string name = reinterpret_cast<const char *>(local);
            if (prefix) name = reinterpret_cast<const char *>(prefix) + (":" + name);
            return stop(c, r, line_of(c) + "<" + name + "> in the <list>, not <" + r.b.type + ">");
        }
    }
    r.start(ctx, local, prefix, uri, nns, nss, nattr, ndef, attrs);
}

void list_end(void *ctx, const xmlChar *local, const xmlChar *prefix, const xmlChar *uri) {
    auto *c = static_cast<xmlParserCtxtPtr>(ctx);
    ListRun &r = run_of(ctx);
    // The library's handler has to run first: it closes the element. After it, nodeNr is 1 just
    // when a direct child of the root has ended, and c->node is the root, whose last child is that
    // instance.
    r.end(ctx, local, prefix, uri);
    if (c->nodeNr != 1 || c->node == nullptr || c->node->last == nullptr) return;
    xmlNode *n = c->node->last;  // the instance just read
    xmlUnlinkNode(n);
    if (r.one == nullptr) {
        r.one = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
        if (r.one == nullptr) {
            xmlFreeNode(n);
            return stop(c, r, "out of memory");
        }
        // Names in the moved nodes may live in the parser's dictionary. libxml2 asks the
        // document's dictionary whether a string belongs to it before freeing it, so both
        // documents must share one. The added reference is given up by xmlFreeDoc.
        r.one->dict = c->dict;
        xmlDictReference(c->dict);
    }
    // The document `one` is reused; it has no root at this point because the previous instance was
    // removed at the end of the last call.
    xmlDocSetRootElement(r.one, n);
    size_t problems = 0;
    if (r.check) {
        // "LINE: PATH: what" of the instance's own document; its lines are the list's.
        const std::vector<std::string> found = r.check->problems(r.one);
        // With 35 problems, 20 lines are printed, yet any problem ends the run at this instance.
        // The value fail() returns is not needed, as encode_list derives its status from
        // `stopped`.
        for (size_t i = 0; i < found.size() && i < 20; ++i)
            fail(1, "encode: " + r.b.where + ":" + found[i] + " (instance " + std::to_string(r.k) + ")");
        problems = found.size();
    }
    std::string err;
    if (problems != 0) {
        // Sets the flag without stop(), which would record a fault and make encode_list print one
        // more message.
        r.stopped = true;  // reported above
        xmlStopParser(c);
    } else if (!encode_doc(r.t, r.one, r.form, err)) {
        stop(c, r, "instance " + std::to_string(r.k) + ": " + err);
    } else {
        add_form(r.b, r.form, r.out);
    }
    // Runs after success and failure alike, so the tree of one instance at a time is held however
    // long the list is.
    n = xmlDocGetRootElement(r.one);
    if (n) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
    }
}

// Text between the instances: white space only (the check says so).
void list_text(ListRun &r, xmlParserCtxtPtr c, const xmlChar *s, int len, bool cdata) {
    // With --lenient, text directly in the list is dropped without a message. Otherwise a CDATA
    // section is refused even if it holds nothing but blanks.
    if (!r.b.lenient) {
        int i = 0;
        while (!cdata && i < len && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
        if (cdata || i < len) {
            // The parser is at the end of the text: the line of its first
            // character that is not white space is counted back from there.
            long line = c->input ? c->input->line : 0;
            for (int j = i; j < len; ++j) line -= s[j] == '\n';
            stop(c, r, "line " + std::to_string(line) + ": text in the <list>: it holds " + r.b.type + " elements only");
        }
    }
}

void list_characters(void *ctx, const xmlChar *s, int len) {
    auto *c = static_cast<xmlParserCtxtPtr>(ctx);
    ListRun &r = run_of(ctx);
    // At depth 1 the text stands between instances and is not added to the tree. Deeper text is
    // member content and goes to the library's handler.
    if (c->nodeNr == 1) return list_text(r, c, s, len, false);
    r.characters(ctx, s, len);
}

void list_cdata(void *ctx, const xmlChar *s, int len) {
    auto *c = static_cast<xmlParserCtxtPtr>(ctx);
    ListRun &r = run_of(ctx);
    if (c->nodeNr == 1) return list_text(r, c, s, len, true);
    r.cdata(ctx, s, len);
}

}  // namespace

int encode_list(const Batch &b, const std::string &xml) {
    const std::string at = "encode: " + b.where + ": ";
    Typed t;
    std::string err;
    if (!t.open(b.type, b.tracked, err)) return fail(1, at + err);
    const kvo_shape::Shape *s = kvo_shape::shape_of(b.type, err);
    if (!s) return fail(1, "encode: " + err);
    std::unique_ptr<kvo_check::Checker> check;
    // With --lenient the pointer stays null, which list_end takes as the sign to skip the check.
    if (!b.lenient) check = std::make_unique<kvo_check::Checker>(*s);
    // The values follow the order of ListRun's fields: at, out, error, fault, form. Moving a field
    // there means changing this line too.
    ListRun r{b, t, check.get(), at, {}, {}, {}, {}};
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> c(
        xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size())), xmlFreeParserCtxt);
    if (!c || !c->sax) return fail(1, at + "out of memory");
    // The options come before the handlers are read and replaced, because applying options can
    // itself change entries of the handler table.
    xmlCtxtUseOptions(c.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlSAXHandler *h = c->sax;
    // The library's handlers must be saved before they are overwritten below; list_start, list_end
    // and the text callbacks call them through r.
    r.start = h->startElementNs;
    r.end = h->endElementNs;
    r.characters = h->characters;
    r.cdata = h->cdataBlock;
    h->startElementNs = list_start;
    h->endElementNs = list_end;
    h->characters = list_characters;
    // White space that the parser classes as ignorable takes the same path as other text, so the
    // depth test covers it too.
    h->ignorableWhitespace = list_characters;
    h->cdataBlock = list_cdata;
    h->internalSubset = list_doctype;
    h->serror = list_error;
    h->error = nullptr;
    h->warning = nullptr;
    // Must be set before parsing starts, as run_of dereferences it in each callback.
    c->_private = &r;
    xmlParseDocument(c.get());
    if (r.one) xmlFreeDoc(r.one);
    // xmlFreeParserCtxt does not free the document being built, so what is left of the list is
    // freed here, on failure as well.
    if (c->myDoc) {
        xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
    }
    // The order matters: a deliberate stop can also leave the document marked as not well-formed,
    // so the tool's own fault and the problems already printed are dealt with before the parser's
    // verdict.
    if (!r.fault.empty()) return fail(1, at + r.fault);
    if (r.stopped) return 1;  // the check's problems, reported
    // r.error counts besides wellFormed because libxml2 can report an error, such as an undeclared
    // namespace prefix, and still regard the document as well-formed.
    if (!c->wellFormed || !r.error.empty()) return fail(1, at + "XML does not parse: " + (r.error.empty() ? "error" : r.error));
    return put_forms(b, r.out);
}

int encode_files(const Batch &b, const std::vector<std::string> &files) {
    std::string out;
    // The forms are gathered first and written after the loop, so one bad file means that nothing
    // is written.
    for (const std::string &f : files) {
        std::string data, err;
        std::vector<uint8_t> form;
        if (!slurp(f, data, max_document, err)) return fail(1, "encode: " + err);
        if (!encode_text(b.type, f, data, b.lenient, b.tracked, form, err)) return fail(1, "encode: " + err);
        add_form(b, form, out);
    }
    return put_forms(b, out);
}

namespace {

bool record_file_start(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char m[4];
    // A file shorter than 4 bytes, like one that cannot be opened, is simply not a record file; no
    // error is reported.
    const bool yes = read(fd, m, 4) == 4 && memcmp(m, KVO_RECORDS_MAGIC, 4) == 0;
    close(fd);
    return yes;
}

std::string digest_hex(const uint8_t *d) {
    return kvo_tool::to_hex(std::vector<uint8_t>(d, d + 16));
}

// Walks a record file: f(offset, record, type or null, form length) for each
// record; returns an empty string, or the fault with its offset.
template <class F>
std::string each_record(const std::vector<uint8_t> &bytes, F f) {
    const kvo_form_extent h = kvo_records_file_header(bytes.data(), bytes.size());
    if (h.status == KVO_FORM_DAMAGED) return std::string("offset 0: ") + h.why;
    // A file that ends right after its header is valid: the loop below does not run and the result
    // is the empty string.
    if (h.status == KVO_FORM_NEED_MORE) return "offset 0: the file ends inside the record file header";
    for (size_t pos = KVO_RECORDS_FILE_HEADER_SIZE; pos < bytes.size();) {
        const std::string at = "record at offset " + std::to_string(pos) + ": ";
        const uint8_t *r = bytes.data() + pos;
        const kvo_form_extent e = kvo_records_extent(r, bytes.size() - pos, KVO_FORM_MAX_LENGTH);
        if (e.status == KVO_FORM_DAMAGED) return at + e.why;
        if (e.status == KVO_FORM_NEED_MORE)
            return at + "cut after " + std::to_string(bytes.size() - pos) + " bytes, " +
                   (e.length ? std::to_string(e.length) : "at least " + std::to_string(bytes.size() - pos + e.more)) + " needed";
        // An unknown digest is not a fault. The record gives its own length, so f gets a null type
        // and the walk can step over the form unread.
        const ozm_type_info_t *ti = kvo_type_info_by_digest(kvo_records_digest(r));
        if (ti) {
            const kvo_form_extent c = kvo_records_check_form(ti, r);
            if (c.status != KVO_FORM_COMPLETE) return at + ti->type_name + ": " + c.why;
        }
        // A non-empty string from f ends the walk and becomes the fault, prefixed with the
        // record's offset.
        if (std::string err = f(pos, r, ti, kvo_records_form_length(r)); !err.empty()) return at + err;
        pos += static_cast<size_t>(e.length);
    }
    return "";
}

struct RecordArgs {
    std::string file, out;
    std::vector<std::string> inputs;
    bool xml = false, tracked = false, lenient = false, help = false;
};

int record_args(int argc, char **argv, RecordArgs &a, const char *usage, const char *help, bool pack) {
    const std::string cmd = argv[0];
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        if (s == "--help" || s == "-h") a.help = true;
        else if (s == "--xml" && !pack) a.xml = true;
        else if (s == "--tracked") a.tracked = true;
        else if (s == "--lenient" && pack) a.lenient = true;
        else if (s.size() > 1 && s[0] == '-') return fail(2, cmd + ": unknown option '" + s + "' (see kvo " + cmd + " --help)");
        else pos.push_back(s);
    }
    // Help returns 0 before the arguments are counted, so it works without a file. Callers must
    // look at a.help as well as the status to know that they should stop.
    if (a.help) {
        printf("usage: %s\n\n%s", usage, help);
        return 0;
    }
    // pack needs OUT and at least one FILE, while cat takes exactly one file and leaves `inputs`
    // empty.
    if (pack ? pos.size() < 2 : pos.size() != 1) return fail(2, cmd + ": usage: " + usage);
    a.file = pos[0];
    a.inputs.assign(pos.begin() + 1, pos.end());
    return 0;
}

int read_record_file(const std::string &cmd, const std::string &file, std::vector<uint8_t> &bytes) {
    std::string data, err;
    if (!slurp(file, data, max_form_input, err)) return fail(1, cmd + ": " + err);
    bytes.assign(data.begin(), data.end());
    return 0;
}

}  // namespace

bool names_record_file(int argc, char **argv) {
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' || argv[i][1] == '\0') pos.emplace_back(argv[i]);
    if (pos.size() != 1) return false;
    // A type name wins over a file of the same name. Such a file can still be named with a path,
    // such as "./NAME".
    for (const std::string &t : kvo_tool::type_names())
        if (t == pos[0]) return false;
    return record_file_start(pos[0]);
}

int dump_records(int argc, char **argv) {
    std::string file;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-') file = argv[i];
    std::vector<uint8_t> bytes;
    if (int s = read_record_file("dump", file, bytes)) return s;
    // The header has not been checked yet, so the index is guarded: a file of fewer than 6 bytes
    // shows version 0, and each_record then reports what is wrong with it.
    std::string out = "record file, version " + std::to_string(bytes.size() > 5 ? bytes[5] : 0) + "\n";
    size_t k = 0;
    const std::string fault = each_record(bytes, [&](size_t pos, const uint8_t *r, const ozm_type_info_t *ti, uint32_t len) {
        const std::string name = ti ? ti->type_name : "an unknown type";
        out += "record " + std::to_string(++k) + " at offset " + std::to_string(pos) + ": length " + std::to_string(len) +
               ", digest " + digest_hex(kvo_records_digest(r)) + " (" + name + ")\n";
        if (!ti) {
            out += "  " + std::to_string(len) + " bytes of form skipped\n";
            return std::string();
        }
        std::string err;
        const kvo_shape::Shape *s = kvo_shape::shape_of(ti->type_name, err);
        if (!s) return err;
        const kvo_dump::Walk w = kvo_dump::walk(*s, r + KVO_RECORDS_HEADER_SIZE, len);
        out += "form at offset " + std::to_string(pos + KVO_RECORDS_HEADER_SIZE) + " (offsets from its start):\n";
        out += kvo_dump::render(w, r + KVO_RECORDS_HEADER_SIZE, len);
        // The rendered part is already in `out` when a stopped walk ends the listing, so the bytes
        // up to the stop are shown ahead of the fault.
        return w.stop;
    });
    return put_listing("dump", file, fault, out);
}

}  // namespace kvo_stream

int cmd_pack(int argc, char **argv) {
    static const char usage[] = "kvo pack OUT FILE... [--tracked] [--lenient]";
    static const char help[] =
        "Writes the record file OUT: one record per XML document FILE, of the type its\n"
        "root element names, in the order given. Each document is checked as kvo\n"
        "encode checks it; on any fault nothing is written.\n"
        "\n"
        "  --tracked    use a state-tracked handle (state bytes follow the members)\n"
        "  --lenient    skip the check: the library's own reading rules only\n";
    kvo_stream::RecordArgs a;
    if (int s = kvo_stream::record_args(argc, argv, a, usage, help, true); s || a.help) return s;
    std::string out;
    uint8_t h[KVO_RECORDS_FILE_HEADER_SIZE];
    kvo_records_put_file_header(h);
    out.append(reinterpret_cast<const char *>(h), sizeof h);
    for (const std::string &f : a.inputs) {
        std::string data, err;
        if (!kvo_stream::slurp(f, data, max_document, err)) return fail(1, "pack: " + err);
        // A document that does not parse gives an empty name, which the message below tells apart
        // from a root element that names no type.
        const std::string type = kvo_stream::root_name(data);
        const ozm_type_info_t *ti = kvo_type_info_by_name(type.c_str());
        if (ti == nullptr)
            return fail(1, "pack: " + f + ": " + (type.empty() ? std::string("not an XML document") : "the root element <" + type + "> names no type (see kvo types)"));
        std::vector<uint8_t> form;
        if (!kvo_stream::encode_text(type, f, data, a.lenient, a.tracked, form, err)) return fail(1, "pack: " + err);
        uint8_t rh[KVO_RECORDS_HEADER_SIZE];
        // Each record is its header, made from the type and the form's length, followed directly
        // by the form. The form must therefore be encoded before its header can be written.
        kvo_records_put_header(rh, ti, static_cast<uint32_t>(form.size()));
        out.append(reinterpret_cast<const char *>(rh), sizeof rh);
        out.append(form.begin(), form.end());
    }
    // Reached once all the inputs have been encoded, since each failure above returns first.
    return write_output("pack", a.file, out, false);
}

int cmd_cat(int argc, char **argv) {
    static const char usage[] = "kvo cat FILE [--xml] [--tracked]";
    static const char help[] =
        "Prints every record of the record file FILE: a line with its offset and type,\n"
        "then the instance's text form (or XML form). A record of a type this library\n"
        "does not have is named with its digest and skipped. A damaged or cut record\n"
        "ends the listing with its offset (exit status 1); nothing after it is read.\n"
        "\n"
        "  --xml        print the XML forms instead of the text forms\n"
        "  --tracked    use a state-tracked handle\n";
    kvo_stream::RecordArgs a;
    if (int s = kvo_stream::record_args(argc, argv, a, usage, help, false); s || a.help) return s;
    std::vector<uint8_t> bytes;
    if (int s = kvo_stream::read_record_file("cat", a.file, bytes)) return s;
    std::string out;
    // One opened Typed per type, made at its first record and reused for later ones. They are held
    // by pointer because a Typed can be neither copied nor moved.
    std::map<std::string, std::unique_ptr<kvo_stream::Typed>> types;
    const std::string fault = kvo_stream::each_record(bytes, [&](size_t pos, const uint8_t *r, const ozm_type_info_t *ti, uint32_t len) {
        if (!ti) {
            out += "offset " + std::to_string(pos) + ": unknown type " + kvo_stream::digest_hex(kvo_records_digest(r)) +
                   ", " + std::to_string(len) + " bytes skipped\n";
            return std::string();
        }
        std::unique_ptr<kvo_stream::Typed> &t = types[ti->type_name];
        std::string err;
        if (!t) {
            t = std::make_unique<kvo_stream::Typed>();
            // A failed open returns its reason and so ends the walk; the half-opened entry left in
            // the map is not used again.
            if (!t->open(ti->type_name, a.tracked, err)) return err;
        }
        kvo_stream::Inst in(*t);
        std::string text;
        if (!in.p) return std::string("cannot create an instance");
        if (!kvo_stream::read_form(*t, in.p, r + KVO_RECORDS_HEADER_SIZE, len, err) || !kvo_stream::text_of(*t, in.p, r + KVO_RECORDS_HEADER_SIZE, len, a.xml, text, err))
            return std::string(ti->type_name) + ": " + err;
        // The heading is added after the form has been read and printed into `text`, so a failing
        // record leaves no heading in the listing and appears in the fault alone.
        out += "offset " + std::to_string(pos) + ": " + ti->type_name + "\n" + text;
        return std::string();
    });
    return kvo_stream::put_listing("cat", a.file, fault, out);
}
