// The version macros are the project version of CMakeLists.txt.
#include <kvo_comm/kvo_comm.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(Version, MacrosAreTheProjectVersion) {
    std::ifstream in(std::string(KVO_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string head = "project(kvo_comm VERSION ";
    const size_t at = s.find(head);
    ASSERT_NE(at, std::string::npos);
    // sscanf returns the number of fields it converted, so a version with only two parts gives 2
    // and fails the check below.
    int major = -1, minor = -1, patch = -1;
    ASSERT_EQ(std::sscanf(s.c_str() + at + head.size(), "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_EQ(KVO_COMM_VERSION_MAJOR, major);
    EXPECT_EQ(KVO_COMM_VERSION_MINOR, minor);
    EXPECT_EQ(KVO_COMM_VERSION_PATCH, patch);
    // Rebuilt from the parsed numbers, so a suffix or a leading zero in the macro's string would
    // fail even though the three numeric macros agree.
    EXPECT_EQ(std::string(KVO_COMM_VERSION_STRING),
              std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
}

}  // namespace
