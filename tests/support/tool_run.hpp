// Running the kvo tool from a test: a command line with its input on stdin,
// its exit status and both outputs, and the fixture that skips when the tool
// is not built.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kvo_run {

struct Result {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out, err;
};

inline std::string temp_path(const std::string &name) {
    return ::testing::TempDir() + "kvo_run_" + std::to_string(getpid()) + "_" + name;
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const std::string &path, const std::string &data) { std::ofstream(path, std::ios::binary) << data; }

inline std::string tool() { return std::string("'") + KVO_TOOL_FILE + "'"; }

// Runs a shell command line with input on stdin.
inline Result run(const std::string &line, const std::string &input) {
    const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
    spit(in, input);
    const std::string cmd = "(" + line + ") <'" + in + "' >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    Result r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

inline Result kvo(const std::string &args, const std::string &input = "") { return run(tool() + " " + args, input); }

inline size_t line_count(const std::string &s) {
    std::istringstream in(s);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

class Tool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(KVO_TOOL_FILE).empty()) GTEST_SKIP() << "tool not built";
    }
    // A failure: no output, one line on stderr starting "kvo: " and holding `what`.
    static void expect_error(const Result &r, const std::string &what) {
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(line_count(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("kvo: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    }
};

}  // namespace kvo_run
