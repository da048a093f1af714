/*
 * Turns Finder commands into URLs and back, and checks that a command survives the trip while a
 * URL with a foreign token or a broken payload decodes to nothing. The tests encode a command,
 * often take the URL apart and rebuild it by hand, then decode it. Encoder and decoder share a
 * token kept in the file "url-token" in the runtime folder, which the fixture places under an
 * isolated home. Later tests damage that file, or kill a forked child while it is being made, and
 * then encode and decode again to show that the channel still works.
 */
#include "core/sharedstate/CommandURLCodec.hpp"

#include "core/base/URLComponents.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Base64.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ForkedChild;
using testing::IsolatedHome;

// A date without a fraction, because the encoded text keeps whole seconds; with a fraction, no
// decoded command would equal its original.
const Date wholeSecond = *Iso8601::parse("2026-12-14T08:15:32Z");

PendingFinderCommand command(FinderCommandAction action)
{
    return PendingFinderCommand(std::move(action), wholeSecond);
}

// The URL's "payload" value.
std::string payloadOf(const std::string& url)
{
    // Expects a URL that parses and has a query, as the encoder's do. The first item named
    // "payload" wins, and without one the result is an empty string.
    const auto parsed = URLComponents::parse(url);
    for (const auto& item : *parsed->queryItems)
        if (item.name == "payload") return *item.value;
    return {};
}

std::string scheme() { return QuorvexIdentifiers::urlScheme(); }

class CommandURLCodecTests : public ::testing::Test {
protected:
    // What `original`, encoded by another program (a forked child, as the extension is), decodes
    // to here.
    std::optional<PendingFinderCommand> sentByAnotherProgram(const PendingFinderCommand& original) const
    {
        // A forked child works on its own copy of memory, so the URL has to come back through a
        // file; the exit status tells whether there is one.
        const auto mailbox = home.root() / "url";
        ForkedChild extension([&] {
            const auto url = FinderCommandURLCodec::encode(original);
            if (!url) return 1;
            testing::writeFile(mailbox, *url);
            return 0;
        });
        // The file is read after the child has ended with 0, so it is neither missing nor half
        // written.
        if (!extension.started() || extension.wait() != 0) return std::nullopt;
        return FinderCommandURLCodec::decode(testing::readFile(mailbox));
    }

    // Must stand before the token: members are initialised in the order of their declaration, and
    // the token has to be made inside the isolated home.
    IsolatedHome home;
    // Asking for the token here puts its file in place before a test body runs; some tests look at
    // or change that file without encoding anything first.
    std::string token = *FinderCommandURLCodec::channelToken();
};

TEST_F(CommandURLCodecTests, CommandsSurviveTheRoundTrip)
{
    // The paths hold a blank, a non-ASCII letter and the characters that split or escape a query
    // (& = + # %), so one that leaked unencoded into the URL would break the decoding.
    const std::vector<PendingFinderCommand> commands{
        command(FinderCommandAction::cancelCut()),
        command(FinderCommandAction::pasteInto("/Users/a/Ziel", FinderCommandAction::Paths{"/x/a & b=c+d#e%f", "/x/ü"},
                                               TransferOperationMode::copy)),
        command(FinderCommandAction::copyChecksum("/x/file", "sha256")),
    };
    for (const auto& original : commands) {
        const auto url = FinderCommandURLCodec::encode(original);
        ASSERT_TRUE(url);
        // Pins the order of the first two query items, id and then payload; the token follows
        // them.
        EXPECT_TRUE(url->starts_with(scheme() + "://command?id=" + original.id.uuidString() + "&payload="));
        EXPECT_EQ(FinderCommandURLCodec::decode(*url), original);
    }

    // Sub-second parts of the creation time do not survive the ISO-8601 text.
    const PendingFinderCommand fractional(FinderCommandAction::openMainWindow(),
                                          wholeSecond + std::chrono::milliseconds(750));
    // The time is cut off and not rounded: 32.75 seconds come back as 32, where rounding would
    // give 33.
    const auto decoded = FinderCommandURLCodec::decode(*FinderCommandURLCodec::encode(fractional));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->createdAt, wholeSecond);
}

TEST_F(CommandURLCodecTests, PayloadsAreURLSafeBase64WithoutPaddingOfAnyRemainder)
{
    // Base64 makes four digits of three bytes, so the length modulo 3 decides the padding a
    // standard encoder would add: none for 0, two "=" for 1 and one for 2.
    std::set<std::size_t> remainders;
    // Each added "x" makes the JSON one byte longer, as id and date keep their length, so "/p",
    // "/px" and "/pxx" already cover the three remainders.
    for (std::string path = "/p"; remainders.size() < 3; path += "x") {
        const auto original = command(FinderCommandAction::cutItems({path}));
        const auto json = JsonCoding::compact(Json(original));
        remainders.insert(json.size() % 3);
        const auto url = *FinderCommandURLCodec::encode(original);
        const auto payload = payloadOf(url);
        EXPECT_EQ(payload, Base64::encodeURLSafe(json));
        EXPECT_EQ(payload.find_first_of("=+/"), std::string::npos) << payload;
        EXPECT_EQ(FinderCommandURLCodec::decode(url), original) << path;
    }
}

TEST_F(CommandURLCodecTests, APlusInThePayloadIsAStandardBase64DigitNotABlank)
{
    // Find a command whose URL-safe payload holds "-" or "_", then send it in the standard alphabet.
    for (std::string path = "/p"; path.size() < 200; path += "?") {
        // "?" is 0x3F, whose low six bits are all set. Where it is the last byte of a group of
        // three it gives digit 63, written "_", so three of them in a row are enough to get one.
        const auto original = command(FinderCommandAction::cutItems({path}));
        const auto payload = payloadOf(*FinderCommandURLCodec::encode(original));
        if (payload.find_first_of("-_") == std::string::npos) continue;
        std::string standard = payload;
        // The two alphabets differ just in digits 62 ("-" or "+") and 63 ("_" or "/"), so swapping
        // these leaves the encoded bytes the same.
        std::replace(standard.begin(), standard.end(), '-', '+');
        std::replace(standard.begin(), standard.end(), '_', '/');
        // The id "x" differs from the command's own, yet the result equals the original: the id of
        // a decoded command comes from its payload.
        const auto url = scheme() + "://command?id=x&payload=" + standard + "&token=" + token;
        EXPECT_EQ(FinderCommandURLCodec::decode(url), original);
        return;
    }
    FAIL() << "no payload with a URL-safe digit found";
}

TEST_F(CommandURLCodecTests, OnlyTheFirstPayloadCounts)
{
    const auto first = command(FinderCommandAction::cutItems({"/first"}));
    const auto second = command(FinderCommandAction::copyItems({"/second"}));
    const auto firstPayload = payloadOf(*FinderCommandURLCodec::encode(first));
    const auto secondPayload = payloadOf(*FinderCommandURLCodec::encode(second));
    const auto prefix = scheme() + "://command?token=" + token;
    EXPECT_EQ(FinderCommandURLCodec::decode(prefix + "&payload=" + firstPayload + "&payload=" + secondPayload), first);
    // "%21" stands for "!", which is no Base64 digit. The decoder must fail there and not move on
    // to the good payload behind it.
    EXPECT_FALSE(FinderCommandURLCodec::decode(prefix + "&payload=%21&payload=" + secondPayload));
    // Here the first payload has no "=" and so no value at all, and it still hides the second.
    EXPECT_FALSE(FinderCommandURLCodec::decode(prefix + "&payload&payload=" + secondPayload));
}

TEST_F(CommandURLCodecTests, EverythingButAnInlineCommandOfOurSchemeDecodesToNothing)
{
    const auto valid = *FinderCommandURLCodec::encode(command(FinderCommandAction::undoLastMove()));
    // Starts at "://command", so the URLs built from it differ from the valid one in their scheme
    // alone.
    const auto afterScheme = valid.substr(scheme().size());
    std::string upper = scheme();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Sound Base64 and sound JSON, but without a command's members, so it gets past the first two
    // steps and has to be refused at the last.
    const auto notCommandJSON = Base64::encodeURLSafe(R"({"id":"x"})");

    // The first two URLs carry no payload. The third has a good payload and token but the wrong
    // host, and the upper-case one shows that the scheme is compared with regard to case.
    const std::vector<std::string> urls{
        FinderCommandURLCodec::processQueueURL(),
        FinderCommandURLCodec::makeMailboxWakeURL(Uuid::random()),
        scheme() + "://process-queue?payload=" + payloadOf(valid) + "&token=" + token,
        "other" + afterScheme,
        upper + afterScheme,
        scheme() + "://command",
        scheme() + "://command?",
        scheme() + "://command?payload=not*base64&token=" + token,
        scheme() + "://command?payload=" + notCommandJSON + "&token=" + token,
        "not a url",
    };
    for (const auto& url : urls) EXPECT_FALSE(FinderCommandURLCodec::decode(url)) << url;
    // Without this check, a decoder that refused everything would pass.
    EXPECT_TRUE(FinderCommandURLCodec::decode(valid));
}

TEST_F(CommandURLCodecTests, ACommandFromAnyOtherSenderIsRefused)
{
    const auto original = command(FinderCommandAction::permanentDelete({"/Users/a/Documents"}));
    const auto url = *FinderCommandURLCodec::encode(original);
    // Relies on the token being the last query item, so that the cut removes nothing else.
    const auto withoutToken = url.substr(0, url.find("&token="));
    // As long as the real token, so a comparison of lengths cannot tell them apart; the next one
    // is the real token without its first character.
    const auto withWrongToken = withoutToken + "&token=" + std::string(token.size(), 'A');
    const auto withShortToken = withoutToken + "&token=" + token.substr(1);
    for (const auto& refused : {withoutToken, withWrongToken, withShortToken})
        EXPECT_FALSE(FinderCommandURLCodec::decode(refused)) << refused;
    EXPECT_EQ(FinderCommandURLCodec::decode(url), original);

    // A token file that others could have read or written is no secret: its token is refused,
    // and a new one takes its place.
    const auto file = RuntimeDirectory::path() / "url-token";
    // The text of the file stays the same, so the one added read bit is the whole reason for the
    // refusal below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_FALSE(FinderCommandURLCodec::decode(url));
    // Encoding does not fail on the rejected file but goes on with a new token, which makes URLs
    // with the old one worthless for good.
    const auto renewed = FinderCommandURLCodec::encode(original);
    ASSERT_TRUE(renewed);
    EXPECT_NE(FinderCommandURLCodec::channelToken(), token);
    EXPECT_EQ(FinderCommandURLCodec::decode(*renewed), original);
    EXPECT_FALSE(FinderCommandURLCodec::decode(url));
}

// Whatever stands in the token's place and holds no token of ours is kept aside with one line in
// the log, and a new token is made: the channel keeps working.
TEST_F(CommandURLCodecTests, ADamagedTokenFileIsKeptAsideLoggedAndReplaced)
{
    const auto file = RuntimeDirectory::path() / "url-token";
    struct Damage {
        const char* name;
        std::function<void()> make;
    };
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a plain
    // read of either would hang the test.
    const std::vector<Damage> damages{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
        {"text that is no token", [&] { testing::writeFile(file, "not a token!"); }},
        {"an empty file", [&] { testing::writeFile(file, ""); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Clears the token left by the fixture or by the round before, as mkfifo and the link need
        // a free name.
        fs::remove_all(file);
        damage.make();
        const testing::LogLines log;
        const auto renewed = FinderCommandURLCodec::channelToken();
        ASSERT_TRUE(renewed);
        EXPECT_NE(*renewed, token);
        // The second call finds the new token and must not report or set aside anything again,
        // hence the single log line counted after both calls.
        EXPECT_EQ(FinderCommandURLCodec::channelToken(), renewed);
        EXPECT_EQ(log.count("url-token"), 1u) << log.text();
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with("url-token.damaged-")) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(log.contain(kept.front().string())) << log.text();
        // Removed so that the next round again finds exactly one kept file.
        fs::remove_all(kept.front());
        const auto original = command(FinderCommandAction::cutItems({"/after/" + std::string(damage.name)}));
        EXPECT_EQ(FinderCommandURLCodec::decode(*FinderCommandURLCodec::encode(original)), original);
    }
}

TEST_F(CommandURLCodecTests, BothProgramsShareOnePrivateToken)
{
    struct stat status {};
    ASSERT_EQ(::stat((RuntimeDirectory::path() / "url-token").c_str(), &status), 0);
    // The mask drops the file type bits; what is left has to be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(FinderCommandURLCodec::channelToken(), token);

    const auto original = command(FinderCommandAction::cutItems({"/from/the/extension"}));
    // Succeeds just when the child put the same token into the URL that this process checks
    // against.
    EXPECT_EQ(sentByAnotherProgram(original), original);
}

// A program killed just before or just after it puts a new token in place leaves a whole token or
// none, and nothing beside it: the next program makes or reads the one token that both share, and
// a command one encodes the other decodes.
TEST_F(CommandURLCodecTests, AKillAtTheTokensWriteLeavesAWholeTokenOrNone)
{
    const auto folder = RuntimeDirectory::path();
    const auto file = folder / "url-token";
    // The names are compared before and after the kill, so a temporary file left behind would
    // show.
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    };
    const auto original = command(FinderCommandAction::cutItems({"/from/the/extension"}));
    for (const auto phase : {AtomicFile::Commit::before, AtomicFile::Commit::after}) {
        const bool after = phase == AtomicFile::Commit::after;
        SCOPED_TRACE(after ? "killed after" : "killed before");
        // The hook below runs at a write, and a good token already in place would leave nothing to
        // write.
        fs::remove(file);
        const auto others = entries();
        ForkedChild killed([&] {
            // Installed in the child's copy of the process, so the parent's own writes go on
            // undisturbed.
            AtomicFile::committing.install([phase](const fs::path&, AtomicFile::Commit at) {
                // SIGKILL cannot be caught, so no destructor or handler gets to tidy up.
                if (at == phase) ::raise(SIGKILL);
            });
            (void)FinderCommandURLCodec::channelToken();
            // Reached if the kill did not happen; wait() then gives 0 instead of -1 and the check
            // below fails.
            return 0;
        });
        ASSERT_TRUE(killed.started());
        EXPECT_EQ(killed.wait(), -1) << "not killed at the token's write";
        auto left = entries();
        // erase returns how many names it removed: 0 if the kill came before the commit, 1 if
        // after. The rest must match the earlier listing.
        EXPECT_EQ(left.erase("url-token"), after ? 1u : 0u);
        EXPECT_EQ(left, others);

        EXPECT_EQ(sentByAnotherProgram(original), original);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST_F(CommandURLCodecTests, WakeURLsAndTheInlineLimit)
{
    const auto id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(FinderCommandURLCodec::makeMailboxWakeURL(id), scheme() + "://command?id=" + id.uuidString() + "&via=pb");
    EXPECT_EQ(FinderCommandURLCodec::processQueueURL(), scheme() + "://process-queue");

    // The limit itself still fits: 2048 characters pass and 2049 do not.
    for (const auto& [length, inline_] :
         std::vector<std::pair<std::size_t, bool>>{{2047, true}, {2048, true}, {2049, false}})
        EXPECT_EQ(FinderCommandURLCodec::fitsInline(std::string(length, 'x')), inline_) << length;

    // The limit is the sender's business: a longer URL still decodes.
    const auto long_ = command(FinderCommandAction::cutItems({"/" + std::string(3000, 'a')}));
    // The path alone has over 3000 bytes, which Base64 turns into more than 4000 digits, well
    // beyond 2048.
    const auto url = *FinderCommandURLCodec::encode(long_);
    EXPECT_FALSE(FinderCommandURLCodec::fitsInline(url));
    EXPECT_EQ(FinderCommandURLCodec::decode(url), long_);
}

}  // namespace
}  // namespace quorvex
