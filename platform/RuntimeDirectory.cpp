#include "platform/RuntimeDirectory.hpp"

#include "platform/UserDirectories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace quorvex::RuntimeDirectory {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const fs::path& folder, const char* why)
{
    throw std::system_error(error, std::generic_category(), std::string(why) + ": " + folder.string());
}

// Makes `folder` if needed and insists that it is ours alone: under a shared temporary folder
// another user could have planted it first, or a symbolic link in its place.
void ensurePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, folder, "cannot create the runtime folder");
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) fail(errno, folder, "cannot examine the runtime folder");
    if (!S_ISDIR(status.st_mode)) fail(ENOTDIR, folder, "the runtime folder is not a folder");
    if (status.st_uid != ::geteuid()) fail(EPERM, folder, "the runtime folder belongs to another user");
    if ((status.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        fail(errno, folder, "cannot make the runtime folder private");
}

}  // namespace

fs::path path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    fs::path folder;
    if (runtime != nullptr && runtime[0] == '/') {
        // Normally the session made it already; one we make is private too.
        std::error_code error;
        if (fs::create_directories(runtime, error)) fs::permissions(runtime, fs::perms::owner_all, error);
        folder = fs::path(runtime) / "quorvex";
    } else {
        folder = UserDirectories::temporary() / ("quorvex-runtime-" + std::to_string(::geteuid()));
    }
    ensurePrivateFolder(folder);
    return folder;
}

fs::path subfolder(const char* name)
{
    const auto folder = path() / name;
    ensurePrivateFolder(folder);
    return folder;
}

std::string fileName(std::string_view name)
{
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || (c == '.' && i > 0);
        if (plain) {
            text.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            text += escaped;
        }
    }
    if (text.empty()) text = "%";
    if (text.size() > 200) {
        std::uint64_t hash = 1469598103934665603ULL;
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "~%016llx", static_cast<unsigned long long>(hash));
        text = text.substr(0, 180) + suffix;
    }
    return text;
}

}  // namespace quorvex::RuntimeDirectory
