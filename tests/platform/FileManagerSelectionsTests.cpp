/*
 * Checks how the selections a file manager publishes survive being turned into bytes, stored and
 * read back. The first test round-trips them in memory through encode and decode. The second
 * writes encoded text to the shared file inside an isolated home and asks read for one folder at a
 * time, with a live and then an ended writer pid.
 */
#include "platform/FileManagerSelections.hpp"

#include "platform/FileCoordination.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace std::string_literals;

TEST(FileManagerSelectionsTests, EveryPathReadsBackAsItsOwnBytesAndDamagedTextAsNothing)
{
    const std::vector<FolderSelection> selections{
        {"/home/me/Odd", {"/home/me/Odd/n\xFF\xFE.txt", "/home/me/Odd/line\nbreak", "/home/me/Odd/tab\there"}},
        {"/home/me/Empty", {}},
        {"/", {"/etc"}},
    };
    // The pid travels inside the bytes and comes back through decode's second argument; 4321 need
    // not belong to a running process, since decode still returns the selections.
    const auto bytes = FileManagerSelections::encode(4321, selections);
    pid_t writer = 0;
    EXPECT_EQ(FileManagerSelections::decode(bytes, &writer), selections);
    EXPECT_EQ(writer, 4321);

    // The s suffix keeps embedded zero bytes. The last sample cuts right after the 14 characters
    // of /home/me/Empty and continues with a lone x field.
    for (const std::string& damaged : {""s, "something else\0"s, bytes.substr(0, bytes.size() - 1),
                                       bytes.substr(0, bytes.find("/home/me/Empty") + 14) + "\0x\0"s})
        EXPECT_TRUE(FileManagerSelections::decode(damaged).empty()) << damaged;
}

TEST(FileManagerSelectionsTests, AFolderReadsItsNewestSelectionOnlyWhileItsWriterRuns)
{
    testing::IsolatedHome home;
    EXPECT_FALSE(FileManagerSelections::read("/home/me/Work"));
    // Our own pid stands for a writer that is still running.
    AtomicFile::write(FileManagerSelections::file(),
                      FileManagerSelections::encode(
                          ::getpid(), {{"/home/me/Work", {"/home/me/Work/a.txt"}}, {"/home/me/Other", {}}}));
    // A trailing slash or a dot component still finds the folder, and the answer carries the path
    // as it was written.
    EXPECT_EQ(FileManagerSelections::read("/home/me/Work/"),
              (FolderSelection{"/home/me/Work", {"/home/me/Work/a.txt"}}));
    EXPECT_EQ(FileManagerSelections::read("/home/me/./Other"), (FolderSelection{"/home/me/Other", {}}));
    // A parent of listed folders has no selection of its own.
    EXPECT_FALSE(FileManagerSelections::read("/home/me"));

    // A file manager that ended (killed before it could remove its file) told nothing current.
    pid_t gone = 0;
    {
        // The child's own pid is the one to write: fork again to learn it.
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        testing::ForkedChild child([&] {
            const pid_t self = ::getpid();
            (void)::write(pipeEnds[1], &self, sizeof self);
            return 0;
        });
        ASSERT_EQ(::read(pipeEnds[0], &gone, sizeof gone), ssize_t(sizeof gone));
        // Waiting first matters: until the child has ended, its pid would still name a running
        // process.
        EXPECT_EQ(child.wait(), 0);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
    }
    AtomicFile::write(FileManagerSelections::file(),
                      FileManagerSelections::encode(gone, {{"/home/me/Work", {"/home/me/Work/a.txt"}}}));
    EXPECT_FALSE(FileManagerSelections::read("/home/me/Work"));
}

}  // namespace
}  // namespace quorvex
