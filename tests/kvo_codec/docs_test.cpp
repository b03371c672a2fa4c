// The tool examples of docs/kvo.md and the README: every command of a
// ```console block, run in a shell with the built kvo first on PATH, prints
// exactly the lines that follow it (standard output and standard error
// together).
#include "support/tool_run.hpp"

#include <string>
#include <vector>

namespace {

using namespace kvo_run;
using Docs = Tool;

struct Example {
    int line;
    std::string command, output;
};

std::vector<Example> examples(const std::string &md) {
    std::vector<Example> out;
    std::istringstream in(md);
    bool console = false;
    int n = 0;
    for (std::string l; std::getline(in, l);) {
        ++n;
        if (l.rfind("```", 0) == 0) {
            console = l == "```console";
            continue;
        }
        if (!console) continue;
        if (l.rfind("$ ", 0) == 0)
            out.push_back({n, l.substr(2), ""});
        else if (!out.empty())
            out.back().output += l + "\n";
    }
    return out;
}

void check_examples(const char *file, size_t at_least) {
    const std::string md = slurp(std::string(KVO_SOURCE_DIR) + "/" + file);
    ASSERT_FALSE(md.empty()) << file;
    const std::string tool_dir = std::string(KVO_TOOL_FILE).substr(0, std::string(KVO_TOOL_FILE).rfind('/'));
    const std::vector<Example> all = examples(md);
    EXPECT_GE(all.size(), at_least) << file;
    for (const Example &e : all) {
        SCOPED_TRACE(std::string(file) + ":" + std::to_string(e.line) + ": " + e.command);
        Result r =
            run("cd '" + ::testing::TempDir() + "' && PATH='" + tool_dir + "':\"$PATH\" && { " + e.command + "; } 2>&1",
                "");
        EXPECT_EQ(r.out, e.output);
    }
}

TEST_F(Docs, ToolExamplesHold) {
    check_examples("docs/kvo.md", 20);
    check_examples("README.md", 2);
}

}  // namespace
