#include "core/sharedstate/CommandURLCodec.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/base/URLComponents.hpp"
#include "platform/Base64.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/RuntimeDirectory.hpp"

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

constexpr const char* tokenFileName = "url-token";
constexpr std::size_t tokenBytes = 32;

bool isTokenText(std::string_view text)
{
    return text.size() >= 32 && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

// The token of an existing file that only this user can have written and read.
std::optional<std::string> readToken(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    const bool trusted = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                         (status.st_mode & 077) == 0;
    std::string text;
    if (trusted) {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1024)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0) text.clear();
    }
    ::close(fd);
    if (!trusted || !isTokenText(text)) return std::nullopt;
    return text;
}

std::optional<fs::path> tokenFile()
{
    try {
        return RuntimeDirectory::path() / tokenFileName;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Publishes a new token without ever replacing one: whichever program links first wins, and
// the other reads the winner's.
std::optional<std::string> createToken(const fs::path& file)
{
    std::array<unsigned char, tokenBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    const auto token = Base64::encodeURLSafe(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto draft = file.parent_path() / ("." + std::string(tokenFileName) + "." + std::to_string(::getpid()));
    try {
        AtomicFile::write(draft, token, 0600);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const bool linked = ::link(draft.c_str(), file.c_str()) == 0;
    const int error = errno;
    ::unlink(draft.c_str());
    if (!linked && error != EEXIST) return std::nullopt;
    return readToken(file);
}

bool sameToken(std::string_view given, std::string_view expected)
{
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<std::string> firstValue(const std::vector<URLQueryItem>& items, std::string_view name)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const URLQueryItem& item) { return item.name == name; });
    if (found == items.end()) return std::nullopt;
    return found->value;
}

}  // namespace

std::optional<std::string> channelToken()
{
    const auto file = tokenFile();
    if (!file) return std::nullopt;
    if (auto token = readToken(*file)) return token;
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

std::string makeMailboxWakeURL(const Uuid& commandID)
{
    URLComponents url;
    url.scheme = QuorvexIdentifiers::urlScheme();
    url.host = std::string(commandHost);
    url.queryItems = std::vector<URLQueryItem>{{"id", commandID.uuidString()}, {"via", "pb"}};
    return url.absoluteString();
}

std::string processQueueURL()
{
    return QuorvexIdentifiers::urlScheme() + "://" + std::string(processQueueHost);
}

std::optional<PendingFinderCommand> decode(std::string_view text)
{
    const auto url = URLComponents::parse(text);
    if (!url || url->scheme != QuorvexIdentifiers::urlScheme()) return std::nullopt;
    if (url->host != commandHost) return std::nullopt;
    if (!url->queryItems || url->queryItems->empty()) return std::nullopt;
    const auto payload = firstValue(*url->queryItems, "payload");
    if (!payload) return std::nullopt;

    const auto givenToken = firstValue(*url->queryItems, "token");
    const auto file = tokenFile();
    const auto expectedToken = file ? readToken(*file) : std::nullopt;
    if (!givenToken || !expectedToken || !sameToken(*givenToken, *expectedToken)) return std::nullopt;

    std::string base64 = *payload;
    std::replace(base64.begin(), base64.end(), '-', '+');
    std::replace(base64.begin(), base64.end(), '_', '/');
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
