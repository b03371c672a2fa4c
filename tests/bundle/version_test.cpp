// The version macros are the project version of CMakeLists.txt.
#include <kvo_comm/kvo_comm.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(Version, MacrosAreTheProjectVersion) {
    std::ifstream in(std::string(KVO_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string s = text.str();
    ASSERT_TRUE(std::regex_search(s, m, std::regex(R"(project\(kvo_comm VERSION (\d+)\.(\d+)\.(\d+))")));
    EXPECT_EQ(KVO_COMM_VERSION_MAJOR, std::stoi(m[1]));
    EXPECT_EQ(KVO_COMM_VERSION_MINOR, std::stoi(m[2]));
    EXPECT_EQ(KVO_COMM_VERSION_PATCH, std::stoi(m[3]));
    EXPECT_EQ(std::string(KVO_COMM_VERSION_STRING), m[1].str() + "." + m[2].str() + "." + m[3].str());
}

}  // namespace
