/*
 * Copies files, folders and links the way the copier does and compares owner, mode, times,
 * extended attributes and holes with the source. The helpers at the top build the copy: copyItem
 * picks copyFile or copyFolder, which fill the destination and then hand both descriptors to
 * applyMetadata. The tests prepare sources with foreign owners and trusted attributes, so they
 * need root; one drops privilege for its own steps. Order matters throughout, because changing an
 * owner, adding contents or setting an ACL alters metadata set earlier.
 */
#include "platform/FileMetadata.hpp"

#include "tests/support/FileMetadataTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using FileMetadata::DataSegment;
using testing::attributesOf;
using testing::ScopedUmask;
using testing::TemporaryFolder;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
// Neither root's ids nor equal to each other, so an owner left unchanged or swapped with the group
// shows up.
constexpr uid_t otherUser = 4242;
constexpr gid_t otherGroup = 4343;
// The two times differ in seconds and nanoseconds, which exposes swapped times as well as a
// fraction lost to rounding.
constexpr timespec accessTime{1'234'567'890, 123'456'789};
constexpr timespec modificationTime{1'500'000'000, 987'654'321};

// Owns one file descriptor and closes it at the end of its scope. Copying is deleted because two
// owners would close the same number twice, possibly hitting a descriptor opened in between.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here, and there is nothing to close.
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Uses lstat, so a symbolic link reports its own owner and times rather than its target's. On
// failure the test is marked failed and the caller gets a zeroed status.
struct stat statusOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Masks off the file type and keeps the permission, set-id and sticky bits, so a regular file with
// mode 04755 gives "04755". Mismatches then read as modes instead of decimal numbers.
std::string octal(mode_t mode)
{
    std::ostringstream text;
    text << '0' << std::oct << (mode & 07777);
    return text.str();
}

// Call it after the item has its contents, since writing a file or adding an entry to a folder
// moves the modification time. A symbolic link gets the times itself.
void setTimes(const fs::path& path)
{
    const timespec times[2] = {accessTime, modificationTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Take the status before anything reads the copy's contents, because a read may move the access
// time.
void expectSourceTimes(const struct stat& status)
{
    EXPECT_EQ(status.st_atim.tv_sec, accessTime.tv_sec);
    EXPECT_EQ(status.st_atim.tv_nsec, accessTime.tv_nsec);
    EXPECT_EQ(status.st_mtim.tv_sec, modificationTime.tv_sec);
    EXPECT_EQ(status.st_mtim.tv_nsec, modificationTime.tv_nsec);
}

// rwx for the owner, r-x for user 1000 and the group, nothing for others: mode 0750.
const std::string namedUserAcl = testing::aclValue({{testing::aclUserObject, 7},
                                                    {testing::aclUser, 5, 1000},
                                                    {testing::aclGroupObject, 5},
                                                    {testing::aclMask, 5},
                                                    {testing::aclOther, 0}});

// A file capability (cap_net_bind_service+ep), which a change of owner strips.
std::string capabilityValue()
{
    // Starts zeroed, so the inheritable sets and the upper 32 capability bits stay empty.
    vfs_cap_data data{};
    data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    // The capability has number 10, so this sets bit 10 of the first word, 0x400.
    data.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    // The length is passed explicitly because the structure contains zero bytes, at which a plain
    // C string would end.
    return {reinterpret_cast<const char*>(&data), sizeof data};
}

// Writes just the data runs, leaving the holes unwritten, and sets the size at the end. A file
// without holes is treated as one run over its whole size; an empty one gives a run of length 0
// and no writes.
void copyContents(int from, int to, const struct stat& source)
{
    const auto segments = FileMetadata::mayHaveHoles(source) ? FileMetadata::dataSegments(from, source.st_size)
                                                             : std::vector<DataSegment>{{0, source.st_size}};
    std::string buffer(static_cast<std::size_t>(MiB), '\0');
    for (const auto& segment : segments) {
        // Has no step expression: done grows by what was really read, so a short read simply
        // continues from where it stopped. Positions are passed to each call and the descriptors'
        // own offsets stay put.
        for (std::int64_t done = 0; done < segment.length;) {
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(segment.length - done, MiB));
            const ssize_t got = ::pread(from, buffer.data(), chunk, segment.offset + done);
            // Zero would mean the source ended early; without this stop, done would no longer grow
            // and the loop would spin forever.
            ASSERT_GT(got, 0);
            ASSERT_EQ(::pwrite(to, buffer.data(), static_cast<std::size_t>(got), segment.offset + done), got);
            done += got;
        }
    }
    // Gives the copy its trailing hole. With 8 KiB of data at the start of a 64 MiB file, the
    // writes end at 8 KiB and this extends the size to 64 MiB without allocating the rest.
    ASSERT_EQ(::ftruncate(to, source.st_size), 0);
}

// What the copier does after the contents, in its order: owner, attributes, mode, times.
FileMetadata::AttributeCopy applyMetadata(int from, int to, const struct stat& source)
{
    // Comes first because the kernel clears set-id bits and file capabilities when a file's owner
    // changes; both are restored by the steps below.
    EXPECT_EQ(FileMetadata::applyOwner(to, source), 0);
    auto attributes = FileMetadata::copyExtendedAttributes(from, to);
    // Follows the attributes because setting an access ACL rewrites the permission bits, and an
    // ACL inherited from the parent folder affects them too.
    EXPECT_EQ(FileMetadata::applyMode(to, source), 0);
    // Stays last, after the contents were written, so that no later step moves the modification
    // time again.
    EXPECT_EQ(FileMetadata::applyTimes(to, source), 0);
    return attributes;
}

// The destination must not exist yet: O_EXCL makes the open fail rather than overwrite it. The
// source's status is taken before its contents are read, so the access time applied to the copy is
// the one from before the copying.
FileMetadata::AttributeCopy copyFile(const fs::path& source, const fs::path& destination)
{
    Descriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    EXPECT_EQ(::fstat(from.get(), &status), 0) << source;
    // The mode given here is still cut by the umask: under 022 a 0666 source starts as 0644, and
    // applyMode brings back the missing bits.
    Descriptor to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
    EXPECT_GE(to.get(), 0) << destination;
    copyContents(from.get(), to.get(), status);
    return applyMetadata(from.get(), to.get(), status);
}

// The folder is made writable for us and filled first; its own metadata comes last.
FileMetadata::AttributeCopy copyFolder(const fs::path& source, const fs::path& destination)
{
    Descriptor from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    EXPECT_EQ(::fstat(from.get(), &status), 0) << source;
    // A 0555 source thus starts as 0755, which lets an ordinary user add entries until applyMode
    // sets the real mode.
    EXPECT_EQ(::mkdir(destination.c_str(), (status.st_mode & 07777) | 0700), 0) << destination;
    // Adding an entry moves the folder's modification time, so it has to happen before
    // applyMetadata sets the times.
    testing::writeFile(destination / "contents.txt", "filled before the folder's mode");
    // A folder can't be opened for writing; a read-only descriptor is enough for changing its
    // owner, attributes, mode and times.
    Descriptor to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return applyMetadata(from.get(), to.get(), status);
}

// The folder check follows links, so this is for files and folders; the link forms have a test of
// their own.
FileMetadata::AttributeCopy copyItem(const fs::path& source, const fs::path& destination)
{
    return fs::is_directory(source) ? copyFolder(source, destination) : copyFile(source, destination);
}

// Each case runs a whole copy and then looks at the result, so a step that undoes an earlier one
// is noticed, not just a step that fails.
TEST(FileMetadataTest, OwnerExactModeAndTimesAreKeptWhateverTheUmask)
{
    struct Case {
        const char* name;
        bool folder;
        mode_t mode;
    };
    const Case cases[] = {
        {"set-user-id program", false, 04755}, {"set-group-id program", false, 02755},
        {"both set-id bits", false, 06711},    {"shared file", false, 0666},
        {"private file", false, 0600},         {"sticky shared folder", true, 01777},
        {"read-only folder", true, 0555},      {"set-group-id folder", true, 02770},
    };
    // Would turn 0666 into 0644 and 02770 into 02750 if the creation mode were relied on.
    ScopedUmask umask(022);
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = folder / (std::string(c.name) + " source");
        const auto destination = folder / c.name;
        if (c.folder) {
            fs::create_directory(source);
            testing::writeFile(source / "contents.txt", "inside");
        } else {
            testing::writeFile(source, "#!/bin/sh\n");
        }
        // Must come before the chmod: changing the owner of an executable file clears its set-id
        // bits, and the source would no longer have the mode under test.
        ASSERT_EQ(::chown(source.c_str(), otherUser, otherGroup), 0);
        ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);
        setTimes(source);

        const auto attributes = copyItem(source, destination);

        // The sources have no extended attributes, so the report must be empty on both sides:
        // nothing copied and nothing skipped.
        EXPECT_EQ(attributes, FileMetadata::AttributeCopy{});
        const auto copy = statusOf(destination);
        EXPECT_EQ(octal(copy.st_mode), octal(c.mode));
        EXPECT_EQ(copy.st_uid, otherUser);
        EXPECT_EQ(copy.st_gid, otherGroup);
        expectSourceTimes(copy);
        if (c.folder) {
            EXPECT_TRUE(fs::exists(destination / "contents.txt"));
        }
    }
}

// Only root may give a file away. Without privilege the copy stays ours, takes the source's group
// where we belong to it, and never carries a set-id bit for an owner or group it did not keep.
// New files in the shared folder start in its group, which is not ours.
TEST(FileMetadataTest, WithoutPrivilegeOwnerRefusalIsNoFailureAndForeignSetIdBitsAreDropped)
{
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* expected;  // mode and group of the copy
    };
    const gid_t ours = testing::unprivilegedId;
    // With mode 06755, a refused owner costs the set-user-ID bit (02755), and a refused group
    // costs the set-group-ID bit as well (0755). Group 65534 in the result means the change of
    // group took effect; 4343 means the file kept the shared folder's group.
    const Case cases[] = {
        {"our own program", testing::unprivilegedId, ours, 06755, "06755 65534"},
        {"someone else's program in our group", 0, ours, 06755, "02755 65534"},
        {"someone else's program and group", 0, 0, 06755, "0755 4343"},
        {"someone else's plain file", 0, 0, 0644, "0644 4343"},
    };
    TemporaryFolder folder;
    // The unprivileged steps must be able to pass through the temporary folder to reach the shared
    // one.
    fs::permissions(folder.path(), fs::perms::all);
    const auto shared = folder / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, otherGroup), 0);
    // The set-group-ID bit makes new files start in group 4343 instead of their creator's, so a
    // successful change of group can be told from one that did nothing.
    ASSERT_EQ(::chmod(shared.c_str(), 02777), 0);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        const auto outcome = testing::runUnprivileged(
            [&] {
                const auto path = shared / c.name;
                Descriptor to(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
                // A made-up status is enough, since applyOwner and applyMode take the wanted
                // owner, group and mode from it and need no real source file.
                struct stat source {};
                source.st_uid = c.owner;
                source.st_gid = c.group;
                source.st_mode = S_IFREG | c.mode;
                const int owner = FileMetadata::applyOwner(to.get(), source);
                const int mode = FileMetadata::applyMode(to.get(), source);
                // The error codes come back as text, so a failure shows up in the comparison with
                // the expected string.
                if (owner != 0 || mode != 0) return "failed: " + std::to_string(owner) + " " + std::to_string(mode);
                struct stat copy {};
                ::fstat(to.get(), &copy);
                return octal(copy.st_mode) + " " + std::to_string(copy.st_gid);
            },
            whyNot);
        // An empty outcome means the steps could not be run without privilege, which says nothing
        // about the copying.
        if (!outcome) {
            QUORVEX_CANNOT_RUN_HERE(whyNot);
        }
        EXPECT_EQ(*outcome, c.expected);
        EXPECT_EQ(statusOf(shared / c.name).st_uid, testing::unprivilegedId);
    }
}

// The file covers user, trusted, security and access ACL attributes; the folder adds a default
// ACL, which plain files can't have. Both must arrive with the same names and values.
TEST(FileMetadataTest, ExtendedAttributesAclsAndCapabilitiesAreCarried)
{
    TemporaryFolder folder;
    const auto file = folder / "program";
    testing::writeFile(file, "binary");
    // Done before the attributes are set, since a later change of owner would strip the capability
    // from the source.
    ASSERT_EQ(::chown(file.c_str(), otherUser, otherGroup), 0);
    ASSERT_EQ(testing::setAttribute(file, "user.comment", "from the camera"), 0);
    // An attribute with an empty value still exists and has to be carried as such.
    ASSERT_EQ(testing::setAttribute(file, "user.empty", ""), 0);
    ASSERT_EQ(testing::setAttribute(file, "trusted.origin", "archive"), 0);
    ASSERT_EQ(testing::setAttribute(file, "security.capability", capabilityValue()), 0);
    ASSERT_EQ(testing::setAttribute(file, "system.posix_acl_access", namedUserAcl), 0);

    const auto shared = folder / "team";
    fs::create_directory(shared);
    ASSERT_EQ(testing::setAttribute(shared, "user.tag", "blue"), 0);
    ASSERT_EQ(testing::setAttribute(shared, "system.posix_acl_access", namedUserAcl), 0);
    ASSERT_EQ(testing::setAttribute(shared, "system.posix_acl_default", namedUserAcl), 0);

    for (const auto& source : {file, shared}) {
        SCOPED_TRACE(source.filename().string());
        const auto destination = folder / (source.filename().string() + " copy");
        const auto sourceAttributes = attributesOf(source);
        // Makes sure the source really holds an ACL; otherwise two equal sets without one would
        // pass.
        ASSERT_TRUE(sourceAttributes.count("system.posix_acl_access"));

        const auto report = copyItem(source, destination);

        EXPECT_EQ(attributesOf(destination), sourceAttributes);
        EXPECT_EQ(report.copied.size(), sourceAttributes.size());
        EXPECT_TRUE(report.skipped.empty());
        // Follows from the ACL: 7 for the owner, the mask's 5 as the group bits and 0 for others.
        EXPECT_EQ(octal(statusOf(destination).st_mode), "0750");
    }
}

// Creating an item in a folder with a default ACL gives it an access ACL, and a new subfolder the
// default ACL too. The copy must end up without either, as its source has none.
TEST(FileMetadataTest, AnAclInheritedFromTheDestinationFolderGoesWhereTheSourceHasNone)
{
    TemporaryFolder folder;
    const auto sources = folder / "sources";
    fs::create_directory(sources);
    testing::writeFile(sources / "notes.txt", "plain");
    ASSERT_EQ(::chmod((sources / "notes.txt").c_str(), 0640), 0);
    fs::create_directory(sources / "plain folder");
    ASSERT_EQ(::chmod((sources / "plain folder").c_str(), 0750), 0);
    const auto team = folder / "team";
    fs::create_directory(team);
    ASSERT_EQ(testing::setAttribute(team, "system.posix_acl_default", namedUserAcl), 0);

    for (const auto* name : {"notes.txt", "plain folder"}) {
        SCOPED_TRACE(name);
        (void)copyItem(sources / name, team / name);
        // An empty map covers both the access ACL and the default ACL.
        EXPECT_EQ(attributesOf(team / name), (std::map<std::string, std::string>{}));
        EXPECT_EQ(octal(statusOf(team / name).st_mode), octal(statusOf(sources / name).st_mode));
    }
}

// A refused attribute must not stop the copy: it is listed as skipped with its error, while the
// contents, the mode and the attributes that fit still arrive.
TEST(FileMetadataTest, AttributesTheDestinationRefusesAreSkippedAndTheRestCarried)
{
    struct Case {
        const char* name;
        bool sourceOnTmpfs;       // else the source is on the temporary folder's ext4
        bool destinationOnRamfs;  // else the destination is on ext4
        std::map<std::string, std::string> attributes;
        std::vector<std::string> copied;
        std::vector<std::string> skipped;
    };
    // Larger than an ext4 block, where such values normally have to fit, while tmpfs can hold it
    // on the source side.
    const std::string tooBigForOneBlock(60 * KiB, 'v');
    const Case cases[] = {
        {"a volume without extended attributes",
         false,
         true,
         {{"user.comment", "kept here only"}, {"trusted.origin", "archive"}},
         {},
         {"trusted.origin", "user.comment"}},
        {"a value too big for the destination",
         true,
         false,
         {{"user.big", tooBigForOneBlock}, {"user.small", "fits"}},
         {"user.small"},
         {"user.big"}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        // A volume that can't be set up leaves its reason in whyNot, which is fresh for each case.
        const auto tmpfs = c.sourceOnTmpfs ? testing::ScratchVolume::tmpfs(folder / "tmpfs", 4 * MiB, whyNot) : nullptr;
        const auto ramfs = c.destinationOnRamfs ? testing::ScratchVolume::ramfs(folder / "ramfs", whyNot) : nullptr;
        if (!whyNot.empty()) {
            QUORVEX_CANNOT_RUN_HERE(whyNot);
        }
        const auto source = (c.sourceOnTmpfs ? folder / "tmpfs" : folder.path()) / "source.txt";
        const auto destination = (c.destinationOnRamfs ? folder / "ramfs" : folder.path()) / "copy.txt";
        testing::writeFile(source, "contents");
        for (const auto& [name, value] : c.attributes) ASSERT_EQ(testing::setAttribute(source, name, value), 0) << name;

        FileMetadata::AttributeCopy report;
        ASSERT_NO_THROW(report = copyFile(source, destination));

        // The order in which a filesystem lists attributes is not fixed, so both lists are sorted
        // before comparing; the expected ones are written in sorted order.
        std::sort(report.copied.begin(), report.copied.end());
        EXPECT_EQ(report.copied, c.copied);
        std::vector<std::string> skipped;
        for (const auto& refusal : report.skipped) {
            skipped.push_back(refusal.name);
            // The reason for the refusal has to be reported along with the name.
            EXPECT_NE(refusal.error, 0) << refusal.name;
        }
        std::sort(skipped.begin(), skipped.end());
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(testing::readFile(destination), "contents");
        EXPECT_EQ(octal(statusOf(destination).st_mode), octal(statusOf(source).st_mode));
        // copyFile refuses an existing destination, so a copy left behind would get in the way of
        // a later case in the same folder.
        fs::remove(source);
        fs::remove(destination);
    }
}

// The link forms act on the link itself, in the folder the descriptor pinned, even once another
// folder stands at that folder's old path.
TEST(FileMetadataTest, LinkFormsActOnTheLinkInItsPinnedFolder)
{
    TemporaryFolder folder;
    const auto sources = folder / "sources";
    fs::create_directory(sources);
    fs::create_symlink("nowhere", sources / "link");
    // Linux refuses user attributes on symbolic links, hence the trusted and security names here.
    ASSERT_EQ(testing::setAttribute(sources / "link", "trusted.origin", "archive"), 0);
    ASSERT_EQ(testing::setAttribute(sources / "link", "security.label", "kept"), 0);
    ASSERT_EQ(::lchown((sources / "link").c_str(), otherUser, otherGroup), 0);
    setTimes(sources / "link");
    const auto source = statusOf(sources / "link");

    fs::create_directory(folder / "copies");
    Descriptor sourceFolder(::open(sources.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor destinationFolder(::open((folder / "copies").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Both descriptors were opened before this, so destinationFolder now refers to the folder
    // called "moved", while the path "copies" leads to a new one.
    fs::rename(folder / "copies", folder / "moved");
    fs::create_directory(folder / "copies");
    ASSERT_EQ(::symlinkat("nowhere", destinationFolder.get(), "link"), 0);
    // An implementation that went back to the path would change this file instead of the link, and
    // the checks on it below would notice.
    testing::writeFile(folder / "copies" / "link", "a decoy at the old path");

    // Same order as for files, owner first and times last; there is no mode step for a link.
    EXPECT_EQ(FileMetadata::applyLinkOwner(destinationFolder.get(), "link", source), 0);
    const auto report =
        FileMetadata::copyLinkExtendedAttributes(sourceFolder.get(), "link", destinationFolder.get(), "link");
    EXPECT_EQ(FileMetadata::applyLinkTimes(destinationFolder.get(), "link", source), 0);

    const auto copy = statusOf(folder / "moved" / "link");
    EXPECT_TRUE(S_ISLNK(copy.st_mode));
    EXPECT_EQ(copy.st_uid, otherUser);
    EXPECT_EQ(copy.st_gid, otherGroup);
    expectSourceTimes(copy);
    EXPECT_EQ(attributesOf(folder / "moved" / "link"), attributesOf(sources / "link"));
    EXPECT_EQ(report.copied.size(), 2u);
    EXPECT_TRUE(report.skipped.empty());
    // The decoy must have gained no attributes and still belong to root, who created it.
    EXPECT_EQ(attributesOf(folder / "copies" / "link"), (std::map<std::string, std::string>{}));
    EXPECT_EQ(statusOf(folder / "copies" / "link").st_uid, 0u);

    // The name must be a single entry of the pinned folder. Empty names, dots and anything with a
    // slash could lead elsewhere, so they are rejected by an exception before any copying.
    for (const auto* name : {"", ".", "..", "../link", "moved/link"}) {
        EXPECT_THROW(
            (void)FileMetadata::copyLinkExtendedAttributes(sourceFolder.get(), "link", destinationFolder.get(), name),
            std::invalid_argument)
            << name;
    }
}

TEST(FileMetadataTest, DataSegmentsGiveTheRunsBetweenHolesAndACopyOfThemStaysSparse)
{
    struct Write {
        std::int64_t offset;
        std::int64_t length;
    };
    struct Case {
        const char* name;
        std::int64_t size;
        std::vector<Write> writes;
        bool mayHaveHoles;
        std::vector<DataSegment> segments;
    };
    // In the first case 8 KiB of data sits in a 64 MiB file: one run starts at 32 MiB and the
    // other ends exactly at the file's end. The file that is all hole has no runs, so its copy
    // gets its size from ftruncate alone.
    const Case cases[] = {
        {"data in the middle and at the end",
         64 * MiB,
         {{32 * MiB, 4 * KiB}, {64 * MiB - 4 * KiB, 4 * KiB}},
         true,
         {{32 * MiB, 4 * KiB}, {64 * MiB - 4 * KiB, 4 * KiB}}},
        {"a trailing hole", 64 * MiB, {{0, 8 * KiB}}, true, {{0, 8 * KiB}}},
        {"all hole", 64 * MiB, {}, true, {}},
        {"dense", 12 * KiB, {{0, 12 * KiB}}, false, {{0, 12 * KiB}}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = folder / (std::string(c.name) + " source");
        const auto destination = folder / c.name;
        {
            Descriptor file(::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            // Makes the whole file one hole first; the writes below then fill in their own ranges.
            ASSERT_EQ(::ftruncate(file.get(), c.size), 0);
            char fill = 'a';
            for (const auto& write : c.writes) {
                // Each write gets its own letter, so runs copied to each other's places would
                // differ in the comparison.
                const std::string bytes(static_cast<std::size_t>(write.length), fill++);
                ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), write.offset), write.length);
            }
            // Some filesystems delay allocating blocks. Forcing the data out settles the block
            // count and the layout before they are examined.
            ASSERT_EQ(::fsync(file.get()), 0);
        }
        Descriptor file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat status {};
        ASSERT_EQ(::fstat(file.get(), &status), 0);
        // An arbitrary offset other than 0, to show that finding the segments, which is done by
        // seeking, puts the descriptor's position back.
        ASSERT_EQ(::lseek(file.get(), 123, SEEK_SET), 123);

        EXPECT_EQ(FileMetadata::mayHaveHoles(status), c.mayHaveHoles);
        EXPECT_EQ(FileMetadata::dataSegments(file.get(), c.size), c.segments);
        EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 123);

        (void)copyFile(source, destination);
        const auto copy = statusOf(destination);
        EXPECT_EQ(copy.st_size, c.size);
        // st_blocks counts units of 512 bytes. The 64 KiB allowance leaves room for different
        // allocation, yet a copy with its holes written out would take some 64 MiB and fail.
        EXPECT_LE(copy.st_blocks * 512, status.st_blocks * 512 + 64 * KiB);
        Descriptor copied(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
        std::string expected(static_cast<std::size_t>(MiB), '\0');
        std::string actual(static_cast<std::size_t>(MiB), '\0');
        // Compares 1 MiB at a time; holes read as zeros, so they are checked along with the data.
        // The 12 KiB file takes a single round with a short read, which the copy must match in
        // length.
        for (std::int64_t offset = 0; offset < c.size; offset += MiB) {
            const ssize_t want = ::pread(file.get(), expected.data(), expected.size(), offset);
            ASSERT_GT(want, 0);
            ASSERT_EQ(::pread(copied.get(), actual.data(), actual.size(), offset), want);
            ASSERT_EQ(std::memcmp(expected.data(), actual.data(), static_cast<std::size_t>(want)), 0)
                << "at " << offset;
        }
    }
}

}  // namespace
}  // namespace quorvex
