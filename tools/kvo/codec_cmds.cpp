// kvo encode TYPE [FILE]: XML to marshalled bytes; kvo decode TYPE [FILE]:
// marshalled bytes to the text or XML form.
#include "tools/kvo/codec.hpp"
#include "tools/kvo/commands.hpp"

#include <ozm/ozm_platform.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

struct Args {
    std::string type;
    std::string file;  // empty or "-": stdin
    bool binary = false;
    bool verbose = false;
    kvo_tool::Options opt;
};

// argv[0] is the command. Returns 0 or the usage exit status.
int parse_args(int argc, char **argv, bool decode, Args &a) {
    const std::string cmd = argv[0];
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--binary")
            a.binary = true;
        else if (s == "--tracked")
            a.opt.tracked = true;
        else if (s == "--verbose")
            a.verbose = true;
        else if (s == "--xml" && decode)
            a.opt.xml = true;
        else if (s.size() > 1 && s[0] == '-')
            return fail(2, cmd + ": unknown option '" + s + "'");
        else
            pos.push_back(s);
    }
    if (pos.empty() || pos.size() > 2)
        return fail(2, cmd + ": usage: kvo " + cmd + " TYPE [FILE] [--binary] [--tracked]" +
                           (decode ? " [--xml]" : "") + " [--verbose]");
    a.type = pos[0];
    if (pos.size() == 2) a.file = pos[1];
    // The library's trace lines (information about skipped data and the
    // like) only with --verbose; errors are reported by the command.
    zumlog_set_silent(a.verbose ? 0 : 1);
    return 0;
}

bool read_input(const std::string &file, std::string &data, std::string &err) {
    if (file.empty() || file == "-") {
        data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) err = "cannot read standard input";
        return !std::cin.bad();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err = "cannot open '" + file + "': " + strerror(errno);
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) err = "cannot read '" + file + "'";
    return !in.bad();
}

std::string where(const Args &a) { return a.file.empty() || a.file == "-" ? "<stdin>" : a.file; }

}  // namespace

int cmd_encode(int argc, char **argv) {
    Args a;
    if (int status = parse_args(argc, argv, false, a)) return status;
    std::string data, err;
    if (!read_input(a.file, data, err)) return fail(1, "encode: " + err);
    std::vector<uint8_t> bytes;
    if (!kvo_tool::encode_xml(a.type, data.data(), data.size(), a.opt, bytes, err))
        return fail(1, "encode: " + where(a) + ": " + err);
    if (a.binary)
        fwrite(bytes.data(), 1, bytes.size(), stdout);
    else
        printf("%s\n", kvo_tool::to_hex(bytes).c_str());
    return 0;
}

int cmd_decode(int argc, char **argv) {
    Args a;
    if (int status = parse_args(argc, argv, true, a)) return status;
    std::string data, err;
    if (!read_input(a.file, data, err)) return fail(1, "decode: " + err);
    std::string text;
    if (!kvo_tool::decode_input(a.type, data.data(), data.size(), a.binary, a.opt, text, err))
        return fail(1, "decode: " + where(a) + ": " + err);
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
