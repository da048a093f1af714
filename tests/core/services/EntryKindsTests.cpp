/*
 * Checks that a single learn() over a set of paths lets kindOf() tell files, folders, links and
 * missing names apart, and that path guards given those kinds answer as guards without them do.
 * The fixture fills one folder with eight files, a subfolder and two links; selection() names
 * these and one absent name, twelve paths in all. What a listing cannot settle has to come back as
 * unknown, so that a caller can still ask the file system itself.
 */
#include "core/services/EntryKinds.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Kind = EntryKinds::Kind;

class EntryKindsTest : public ::testing::Test {
protected:
    testing::TemporaryFolder temporary;
    std::string folder = FilePath::standardized((temporary / "many").native());

    EntryKindsTest()
    {
        fs::create_directories(fs::path(folder) / "dir");
        for (int index = 0; index < 8; ++index) std::ofstream(fs::path(folder) / ("f" + std::to_string(index)));
        fs::create_symlink(fs::path(folder) / "f0", fs::path(folder) / "link");
        // A link whose target is the start-up volume: its kind is link, yet the guards must still
        // see that it leads to the root.
        fs::create_directory_symlink("/", fs::path(folder) / "to-root");
    }
    [[nodiscard]] std::string at(const std::string& name) const { return folder + "/" + name; }
    [[nodiscard]] std::vector<std::string> selection() const
    {
        std::vector<std::string> paths;
        for (int index = 0; index < 8; ++index) paths.push_back(at("f" + std::to_string(index)));
        for (const char* name : {"dir", "link", "to-root", "missing"}) paths.push_back(at(name));
        return paths;
    }
};

TEST_F(EntryKindsTest, OneListingTellsFilesFoldersLinksAndMissingNames)
{
    EntryKinds kinds;
    kinds.learn(selection());
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"f0", Kind::other},     {"f7", Kind::other},        {"dir", Kind::folder},        {"link", Kind::link},
        {"to-root", Kind::link}, {"missing", Kind::missing}, {"not-asked", Kind::unknown},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(kinds.kindOf(at(name)), kind) << name;
    // Kinds are looked up by the text of the path, so the same folder with a trailing slash is a
    // name that was not learned.
    EXPECT_EQ(kinds.kindOf(at("dir/")), Kind::unknown);

    // Too few items of a folder: each is left to its own status call.
    EntryKinds few;
    few.learn({at("f0"), at("dir"), at("missing")});
    for (const char* name : {"f0", "dir", "missing"}) EXPECT_EQ(few.kindOf(at(name)), Kind::unknown) << name;
}

TEST_F(EntryKindsTest, AFolderReadInPartCallsNoNameMissing)
{
    // Far more entries than a listing for twelve names reads.
    for (int index = 0; index < 3000; ++index) std::ofstream(fs::path(folder) / ("pad " + std::to_string(index)));
    EntryKinds kinds;
    kinds.learn(selection());
    // Whatever order the folder lists in, each name is found or left unknown.
    for (const auto& path : selection())
        if (path != at("missing")) {
            EXPECT_NE(kinds.kindOf(path), Kind::missing) << path;
        }
    // A listing that stopped early cannot prove that a name is absent.
    EXPECT_EQ(kinds.kindOf(at("missing")), Kind::unknown);
}

TEST_F(EntryKindsTest, GuardsGivenTheKindsAnswerAsFreshGuardsDo)
{
    EntryKinds kinds;
    kinds.learn(selection());
    // The guards are handed the address of kinds, which is declared first and so outlives them.
    const PathGuards guards(&kinds);
    for (const auto& path : selection()) {
        EXPECT_EQ(guards.isMountedVolume(path), PathGuards().isMountedVolume(path)) << path;
        EXPECT_EQ(guards.isBootRootVolume(path), PathGuards().isBootRootVolume(path)) << path;
        EXPECT_EQ(guards.isProtectedPath(path), PathGuards().isProtectedPath(path)) << path;
    }
    EXPECT_TRUE(guards.isBootRootVolume(at("to-root")));
    EXPECT_FALSE(guards.isBootRootVolume(at("f0")));
}

}  // namespace
}  // namespace quorvex
