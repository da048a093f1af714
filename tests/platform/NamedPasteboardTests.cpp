/*
 * Checks a store that keeps one text per name as a file in the runtime folder, shared by the
 * user's processes. Writes report success as a result instead of throwing, and a write that fails
 * leaves the earlier text in place. Updates hand the current text to a callback and store what it
 * returns, under a lock that other processes may hold. The last test replaces the process-wide
 * store with a fake for the length of a scope.
 */
#include "platform/NamedPasteboard.hpp"

#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeNamedPasteboardStore.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvex {
namespace {

using testing::ForkedChild;
using testing::IsolatedHome;

TEST(NamedPasteboardTests, HoldsOneTextPerNameThatAWriterReplacesWhole)
{
    IsolatedHome home;
    RuntimeFolderPasteboardStore store;
    EXPECT_FALSE(store.string("io.quorvex.test.a"));

    EXPECT_TRUE(store.setString("io.quorvex.test.a", "first"));
    // An empty text is a value of its own: it reads back as "", while a name never set or since
    // cleared reads as no value.
    EXPECT_TRUE(store.setString("io.quorvex.test.b", ""));
    EXPECT_TRUE(store.setString("io.quorvex.test.a", "second"));
    EXPECT_EQ(store.string("io.quorvex.test.a"), "second");
    EXPECT_EQ(store.string("io.quorvex.test.b"), "");

    store.clearContents("io.quorvex.test.a");
    EXPECT_FALSE(store.string("io.quorvex.test.a"));
    EXPECT_EQ(store.string("io.quorvex.test.b"), "");

    // Only this user may read what the programs exchange.
    struct stat status {};
    ASSERT_EQ(::stat((RuntimeDirectory::path() / "pasteboards" / "io.quorvex.test.b").c_str(), &status), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(NamedPasteboardTests, AnUpdateSeesTheCurrentTextAndMayLeaveIt)
{
    IsolatedHome home;
    RuntimeFolderPasteboardStore store;
    std::vector<std::optional<std::string>> seen;
    auto appendX = [&](const std::optional<std::string>& text) {
        seen.push_back(text);
        return std::optional<std::string>(text.value_or("") + "x");
    };
    EXPECT_TRUE(store.updateString("io.quorvex.test.u", appendX));
    EXPECT_TRUE(store.updateString("io.quorvex.test.u", appendX));
    // Returning no value leaves the text alone and still counts as success. The calls go from
    // nothing to "x", then to "xx", and the third keeps "xx"; only the first two record what they
    // saw.
    EXPECT_TRUE(
        store.updateString("io.quorvex.test.u", [](const std::optional<std::string>&) { return std::nullopt; }));
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{std::nullopt, "x"}));
    EXPECT_EQ(store.string("io.quorvex.test.u"), "xx");
}

TEST(NamedPasteboardTests, AnotherProcessSeesWhatWasWritten)
{
    IsolatedHome home;
    // The child turns success into exit status 0. Parent and child use separate store objects, so
    // the text can only pass between them through the folder.
    ForkedChild other(
        [] { return RuntimeFolderPasteboardStore().setString("io.quorvex.test.shared", "from the other") ? 0 : 1; });
    ASSERT_TRUE(other.started());
    ASSERT_EQ(other.wait(), 0);
    EXPECT_EQ(RuntimeFolderPasteboardStore().string("io.quorvex.test.shared"), "from the other");
}

// Another process holding the pasteboards never holds a writer for long: the main loop's update
// comes back at once, any other within the store's patience, and the old text stays.
TEST(NamedPasteboardTests, ALockHeldByAnotherProcessHoldsNoWriterLong)
{
    IsolatedHome home;
    RuntimeFolderPasteboardStore store;
    const std::string name = "io.quorvex.test.locked";
    ASSERT_TRUE(store.setString(name, "before"));
    const auto file = RuntimeDirectory::path() / "pasteboards" / name;
    const auto replace = [](const std::optional<std::string>&) { return std::optional<std::string>("after"); };
    {
        testing::LockHeldElsewhere other(file);
        ASSERT_TRUE(other.isHeld());
        // No value means the update was not carried out because the lock was taken. That differs
        // from the true returned below, once the lock is free.
        EXPECT_EQ(store.updateStringWithoutWaiting(name, replace), std::nullopt);
        EXPECT_FALSE(store.updateString(name, replace));
        // Clearing returns nothing to check here, so the unchanged text read after the block is
        // what shows that it gave up too.
        store.clearContents(name);
        EXPECT_TRUE(other.letGo()) << "a write waited for the other process to let go";
    }
    EXPECT_EQ(store.string(name), "before");
    EXPECT_EQ(store.updateStringWithoutWaiting(name, replace), std::optional<bool>(true));
    EXPECT_EQ(store.string(name), "after");
}

TEST(NamedPasteboardTests, WithoutARuntimeFolderNothingIsReadOrWritten)
{
    IsolatedHome home;
    testing::writeFile(home.root() / "file", "x");
    // Every place a runtime folder could fall back to is a file too.
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        home.environment().set(variable, (home.root() / "file").string());
    RuntimeFolderPasteboardStore store;
    // With no folder to use, a write reports failure and a read looks like a name that was never
    // set; neither throws.
    EXPECT_FALSE(store.setString("io.quorvex.test.a", "text"));
    EXPECT_FALSE(store.string("io.quorvex.test.a"));
}

// A write that fails for a full or failing volume leaves the old text and says why in the log.
TEST(NamedPasteboardTests, AFailedWriteIsLoggedWithItsReason)
{
    IsolatedHome home;
    RuntimeFolderPasteboardStore store;
    ASSERT_TRUE(store.setString("io.quorvex.test.a", "old"));
    // The fault is bound to one path, so it has to be built the same way as the store's own,
    // including the file name encoding.
    const auto file = RuntimeDirectory::subfolder("pasteboards") / RuntimeDirectory::fileName("io.quorvex.test.a");
    for (const int error : {ENOSPC, EIO, EROFS}) {
        // The faults and the log capture both last for one round. Each error is thus tested alone,
        // and the count of one line does not add up over the three rounds.
        const AtomicFile::ScopedWriteFaults faults({file}, error);
        const testing::LogLines log;
        EXPECT_FALSE(store.setString("io.quorvex.test.a", "new"));
        EXPECT_EQ(log.count("io.quorvex.test.a not written: "), 1u) << log.text();
        EXPECT_TRUE(log.contain(std::strerror(error))) << log.text();
        EXPECT_EQ(store.string("io.quorvex.test.a"), "old");
    }
}

TEST(NamedPasteboardTests, AFakeStoreStandsInForTheProcess)
{
    auto fake = std::make_shared<FakeNamedPasteboardStore>();
    {
        ScopedPasteboardStore scoped(fake);
        EXPECT_EQ(NamedPasteboardStore::current(), fake);
        EXPECT_TRUE(NamedPasteboardStore::current()->setString("p", "text"));
        fake->setFailWrites(true);
        EXPECT_FALSE(NamedPasteboardStore::current()->setString("p", "lost"));
        EXPECT_EQ(fake->string("p"), "text");
        // The refused write is not counted, so only the first of the two attempts shows.
        EXPECT_EQ(fake->writeCount(), 1);
    }
    // The test still holds the fake here, so a store made later cannot have the same address and
    // confuse this comparison.
    EXPECT_NE(NamedPasteboardStore::current(), fake);
}

}  // namespace
}  // namespace quorvex
