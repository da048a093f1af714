/*
 * Gives tests a world of their own and puts the real one back afterwards. Temporary folders are
 * made under an environment-chosen base and deleted by their destructors, while environment
 * changes are undone from the values saved at the first change. The isolated home and the test
 * bundle combine these pieces, so the order in which members are built and destroyed matters. The
 * rest runs the suite and writes, reads and lists files for comparison.
 */
#include "tests/support/TestSupport.hpp"

#include "platform/Bundle.hpp"
#include "platform/ImageLibrary.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvex::testing {

namespace fs = std::filesystem;

void startProcessWideLibraries()
{
    if (!ImageLibrary::start()) throw std::runtime_error("the image library could not start");
}

int runAllTests()
{
    const int failed = RUN_ALL_TESTS();
    // Three passes and one skip give 77, while one failure and one skip keep the failing code.
    if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return skippedExitCode;
    return failed;
}

namespace {

fs::path temporaryBase()
{
    const char* base = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp, so the result does not depend on the
    // working directory.
    return base && base[0] == '/' ? base : "/tmp";
}

}  // namespace

fs::path runtimeBase()
{
    const char* base = std::getenv("QUORVEX_TEST_RUNTIME_BASE");
    return base && base[0] == '/' ? fs::path(base) : temporaryBase();
}

TemporaryFolder::TemporaryFolder() : TemporaryFolder(temporaryBase()) {}

TemporaryFolder::TemporaryFolder(const fs::path& base)
{
    std::string pattern = (base / "quorvex-test-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so afterwards the pattern is the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

// The class can be neither copied nor moved; this works because the returned temporary is built
// directly in the caller's object.
TemporaryFolder TemporaryFolder::forRuntime() { return TemporaryFolder(runtimeBase()); }

TemporaryFolder::~TemporaryFolder()
{
    // Error codes are used throughout because an exception leaving a destructor would end the
    // process.
    std::error_code error;
    // Folders a test made read-only must become writable again to be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links are left out because setting permissions follows them and would change a target
        // outside this folder. A folder is opened up before the iterator steps into it.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // An absent value means the variable did not exist before, which differs from one that was
    // empty.
    for (const auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name)
{
    // Only the first change saves a value: going from "a" to "b" to "c" still restores "a".
    if (saved_.count(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name)
{
    remember(name);
    ::unsetenv(name.c_str());
}

// Both temporary folders exist before this body runs, so they are placed by the outer TMPDIR and
// not the one set here. The environment member is declared last and therefore restored first,
// before the folders are deleted.
IsolatedHome::IsolatedHome()
{
    fs::create_directories(home());
    fs::create_directories(runtimeDirectory());
    // Replacing the mode yields exactly 0700 whatever the umask, as a runtime directory must be
    // closed to other users.
    fs::permissions(runtimeDirectory(), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(folder_ / "tmp");
    environment_.set("HOME", home().string());
    environment_.set("XDG_DATA_HOME", dataHome().string());
    environment_.set("XDG_CACHE_HOME", (home() / ".cache").string());
    environment_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    environment_.set("XDG_STATE_HOME", (home() / ".local/state").string());
    environment_.set("XDG_RUNTIME_DIR", runtimeDirectory().string());
    environment_.set("TMPDIR", (folder_ / "tmp").string());
}

TestBundle::TestBundle(std::string_view dictBody)
{
    fs::create_directories(bundlePath() / "Contents/MacOS");
    fs::create_directories(bundlePath() / "Contents/Resources");
    setInfoPlist(dictBody);
    Bundle::overrideMain(bundlePath());
}

// The override is cleared before the folder member is destroyed, so the main bundle never points
// at a deleted folder.
TestBundle::~TestBundle() { Bundle::overrideMain(std::nullopt); }

// The body is inserted as it is, so the caller supplies well-formed, escaped key and value
// elements. Each call replaces the whole file.
void TestBundle::setInfoPlist(std::string_view dictBody)
{
    std::ostringstream plist;
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          << "<plist version=\"1.0\">\n<dict>\n"
          << dictBody << "\n</dict>\n</plist>\n";
    writeFile(bundlePath() / "Contents/Info.plist", plist.str());
}

void writeFile(const fs::path& path, std::string_view contents)
{
    // A bare file name has no parent to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("cannot write " + path.string());
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    // An empty file sets the stream's fail bit here, yet str() still returns the empty string.
    contents << file.rdbuf();
    return contents.str();
}

std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        // Links must be tested first, since is_directory() follows them. The walk does not descend
        // into linked folders. A folder "a" holding "b" with text "hi" gives "a" as "folder" and
        // "a/b" as "file hi".
        if (it->is_symlink()) items[relative] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) items[relative] = "folder";
        else items[relative] = "file " + readFile(it->path());
    }
    return items;
}

}  // namespace quorvex::testing
