#pragma once

// What the tests of a copy's metadata set up and read back: a fixed umask, extended attributes
// as a map, and the raw value of a POSIX ACL.

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>

namespace quorvex::testing {

// New files' modes are reduced by the umask; a test that expects exact modes fixes it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// 0, or the errno by which the file, folder or link itself refused the attribute.
inline int setAttribute(const std::filesystem::path& path, const std::string& name, const std::string& value)
{
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// Every attribute of the file, folder or link itself, by name.
inline std::map<std::string, std::string> attributesOf(const std::filesystem::path& path)
{
    std::map<std::string, std::string> attributes;
    std::string names(65536, '\0');
    const ssize_t listed = ::llistxattr(path.c_str(), names.data(), names.size());
    if (listed <= 0) return attributes;
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t start = 0; start < names.size();) {
        const std::string name = names.c_str() + start;
        std::string value(65536, '\0');
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (size >= 0) attributes[name] = value.substr(0, static_cast<std::size_t>(size));
        start += name.size() + 1;
    }
    return attributes;
}

// The kernel's raw form of a POSIX ACL (system.posix_acl_access): a version 2 header, then
// entries sorted by tag and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFF;
};
inline constexpr std::uint16_t aclUserObject = 0x01, aclUser = 0x02, aclGroupObject = 0x04, aclMask = 0x10,
                               aclOther = 0x20;

inline std::string aclValue(std::initializer_list<AclEntry> entries)
{
    std::string blob;
    const auto put = [&blob](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return blob;
}

}  // namespace quorvex::testing
