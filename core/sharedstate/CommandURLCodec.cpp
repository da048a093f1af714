/*
 * Turns a Finder command into a URL and back, and accepts an incoming command only when it carries
 * the token kept in a file of the runtime directory. Both directions get that token through
 * channelToken, which reads the file, sets a damaged one aside and creates a new one when needed,
 * so encode and decode agree while the file stays the same. Refusals come back as an absent value,
 * and exceptions from the directory lookup and the JSON step are caught here. The two URLs without
 * a payload are built apart and need no token.
 */
#include "core/sharedstate/CommandURLCodec.hpp"

#include "core/base/URLComponents.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Base64.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "platform/StagedFile.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quorvex::FinderCommandURLCodec {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "sharedstate";
constexpr const char* tokenFileName = "url-token";
constexpr std::size_t tokenBytes = 32;

// The whole text must match, so even a trailing newline makes it no token, as does a Base64 '='.
// The 32 bytes of a new token give 43 characters without padding, inside the 32 to 128 allowed.
bool isTokenText(std::string_view text)
{
    return text.size() >= 32 && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// What stands at the token's name: the token, when it is one that only this user can have
// written and read; otherwise why it is none (`damage` stays empty when nothing stands there or
// it cannot be reached).
struct TokenFile {
    std::optional<std::string> token;
    std::string damage;
    struct stat status {};  // what was examined, for setting it aside
};

TokenFile readToken(const fs::path& file)
{
    TokenFile read;
    // Non-blocking, so a FIFO in the file's place cannot hold the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // O_NOFOLLOW makes the open fail with ELOOP on a link, and lstat then records the link
        // itself, not its target. Other open errors leave `damage` empty, so channelToken sets
        // nothing aside for them.
        if (errno == ELOOP && ::lstat(file.c_str(), &read.status) == 0) read.damage = "a link stands in its place";
        return read;
    }
    std::string text;
    // The checks go through the open descriptor, so they describe the very file that is read below
    // even if the name is replaced meanwhile. Mode 0640 is refused (0640 & 077 is 040), 0600
    // passes.
    if (::fstat(fd, &read.status) != 0) read.damage = "it cannot be examined";
    else if (!S_ISREG(read.status.st_mode)) read.damage = "it is no regular file";
    else if (read.status.st_uid != ::geteuid()) read.damage = "it belongs to another user";
    else if ((read.status.st_mode & 077) != 0) read.damage = "other users may read it";
    if (read.damage.empty()) {
        char buffer[256];
        ssize_t n;
        // The size bound ends the loop on an oversized file; by then the text is far beyond 128
        // characters and fails isTokenText.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1024)
            text.append(buffer, static_cast<std::size_t>(n));
        // A read error yields neither a token nor damage, so a file that may be whole is not set
        // aside.
        if (n < 0) text.clear();
        if (isTokenText(text)) read.token = std::move(text);
        else if (n >= 0) read.damage = "it holds no token";
    }
    ::close(fd);
    return read;
}

std::optional<fs::path> tokenFile()
{
    try {
        return RuntimeDirectory::path() / tokenFileName;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Publishes a new token without ever replacing one: whichever program puts its token in place
// first wins, and the other reads the winner's. Written unnamed, so a kill leaves nothing behind.
std::optional<std::string> createToken(const fs::path& file)
{
    std::array<unsigned char, tokenBytes> bytes{};
    // Anything but 1 means no random bytes were produced, so no token is made from the zeroed
    // array.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    const auto token =
        Base64::encodeURLSafe(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto folder = DirectoryHandle::open(file.parent_path());
    StagedFile staged(folder, 0600);
    if (!staged.isOpen() || staged.writeAll(token.data(), token.size()) != 0) return std::nullopt;
    AtomicFile::committing(file, AtomicFile::Commit::before);
    // EEXIST counts as success because another program's token already has the name. Reading the
    // file back below, instead of returning `token`, makes both programs use the same one.
    if (const int error = staged.commitNoReplace(file.filename().string()); error != 0 && error != EEXIST)
        return std::nullopt;
    AtomicFile::committing(file, AtomicFile::Commit::after);
    return readToken(file).token;
}

bool sameToken(std::string_view given, std::string_view expected)
{
    // The sizes must be compared first, since CRYPTO_memcmp reads given.size() bytes from both.
    // Its running time does not depend on where the contents differ.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<std::string> firstValue(const std::vector<URLQueryItem>& items, std::string_view name)
{
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const URLQueryItem& item) { return item.name == name; });
    if (found == items.end()) return std::nullopt;
    return found->value;
}

}  // namespace

std::optional<std::string> channelToken()
{
    const auto file = tokenFile();
    if (!file) return std::nullopt;
    auto read = readToken(*file);
    if (read.token) return std::move(read.token);
    // A token no program of ours can use is kept for a look and replaced.
    if (!read.damage.empty())
        DamagedFile::setAside(*file, read.status, logCategory, "the channel token: " + read.damage);
    // Also reached when the file is there but could not be read; the commit then meets EEXIST and
    // the file is read once more.
    return createToken(*file);
}

std::optional<std::string> encode(const PendingFinderCommand& command)
{
    const auto token = channelToken();
    if (!token) return std::nullopt;
    std::string payload;
    try {
        payload = Base64::encodeURLSafe(JsonCoding::compact(Json(command)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    URLComponents url;
    url.scheme = QuorvexIdentifiers::urlScheme();
    url.host = std::string(commandHost);
    url.queryItems = std::vector<URLQueryItem>{
        {"id", command.id.uuidString()},
        {"payload", std::move(payload)},
        {"token", *token},
    };
    return url.absoluteString();
}

// With no payload in it, decode gives nothing for this URL; the receiver has only the id to go by.
std::string makeMailboxWakeURL(const Uuid& commandID)
{
    URLComponents url;
    url.scheme = QuorvexIdentifiers::urlScheme();
    url.host = std::string(commandHost);
    url.queryItems = std::vector<URLQueryItem>{{"id", commandID.uuidString()}, {"via", "pb"}};
    return url.absoluteString();
}

std::string processQueueURL() { return QuorvexIdentifiers::urlScheme() + "://" + std::string(processQueueHost); }

std::optional<PendingFinderCommand> decode(std::string_view text)
{
    const auto url = URLComponents::parse(text);
    if (!url || url->scheme != QuorvexIdentifiers::urlScheme()) return std::nullopt;
    if (url->host != commandHost) return std::nullopt;
    if (!url->queryItems || url->queryItems->empty()) return std::nullopt;
    // Checked before the token, so a wake URL is turned away without the token file being read or
    // created. Of repeated parameters, the first one counts.
    const auto payload = firstValue(*url->queryItems, "payload");
    if (!payload) return std::nullopt;

    const auto givenToken = firstValue(*url->queryItems, "token");
    const auto expectedToken = channelToken();
    // The token is compared before the payload is decoded, so the JSON decoder sees only payloads
    // that came with the right one.
    if (!givenToken || !expectedToken || !sameToken(*givenToken, *expectedToken)) return std::nullopt;

    std::string base64 = *payload;
    std::replace(base64.begin(), base64.end(), '-', '+');
    std::replace(base64.begin(), base64.end(), '_', '/');
    // Restores the padding to a multiple of four: 42 characters get two '=', 43 get one, and 44
    // stay as they are.
    if (base64.size() % 4 != 0) base64.append(4 - base64.size() % 4, '=');
    const auto bytes = Base64::decode(base64);
    if (!bytes) return std::nullopt;
    try {
        return JsonCoding::decode<PendingFinderCommand>(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quorvex::FinderCommandURLCodec
