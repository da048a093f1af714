// No view cuts a sentence: a message, a status or a title wraps or takes a line of its own, and
// only names (files, folders, paths, fields) give way, in their middle, where both ends still tell
// them apart.

#include "tests/support/BuildPaths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(ViewElisionTests, NoViewElidesAtATextsEndOrStart)
{
    static const std::regex elide(R"(\belide\s*:\s*[^\n]*Text\.Elide(Right|Left)\b)");
    std::vector<std::string> places;
    int middles = 0;
    const fs::path appFolder = fs::path(testing::sourceFolder()) / "app";
    for (const auto& entry : fs::recursive_directory_iterator(appFolder)) {
        if (entry.path().extension() != ".qml") continue;
        std::ifstream input(entry.path());
        std::string line;
        for (int number = 1; std::getline(input, line); ++number) {
            if (std::regex_search(line, elide))
                places.push_back(fs::relative(entry.path(), testing::sourceFolder()).string() + ":" +
                                 std::to_string(number));
            if (line.find("Text.ElideMiddle") != std::string::npos) ++middles;
        }
    }
    EXPECT_TRUE(places.empty()) << ::testing::PrintToString(places);
    // The names still give way in their middle: a scan that stopped reading would find none.
    EXPECT_GT(middles, 10);
}

}  // namespace
}  // namespace quorvex
