#include "platform/FileIcons.hpp"

#include "platform/Bundle.hpp"
#include "platform/Digest.hpp"
#include "platform/Hex.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// GLib's objects and strings, released when they go out of scope.
struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeRelease {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GKeyFileRelease {
    void operator()(GKeyFile* keyFile) const { g_key_file_free(keyFile); }
};
using OwnedFile = std::unique_ptr<GFile, GObjectRelease>;
using OwnedFileInfo = std::unique_ptr<GFileInfo, GObjectRelease>;
using OwnedText = std::unique_ptr<char, GFreeRelease>;
using OwnedError = std::unique_ptr<GError, GErrorRelease>;
using OwnedKeyFile = std::unique_ptr<GKeyFile, GKeyFileRelease>;

constexpr const char* customIconAttribute = "metadata::custom-icon";
constexpr const char* customIconNameAttribute = "metadata::custom-icon-name";
constexpr int wantedIconSize = 256;

std::mutex currentLock;
std::shared_ptr<FileIcons> installedIcons;  // guarded by currentLock

OwnedFile fileFor(const fs::path& path)
{
    return OwnedFile(g_file_new_for_path(path.c_str()));
}

std::string uriOf(const fs::path& path)
{
    const OwnedText uri(g_file_get_uri(fileFor(path).get()));
    return uri ? std::string(uri.get()) : std::string();
}

std::optional<std::string> stringAttribute(GFileInfo* info, const char* attribute)
{
    if (!g_file_info_has_attribute(info, attribute)) return std::nullopt;
    const char* value = g_file_info_get_attribute_string(info, attribute);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

OwnedFileInfo customIconInfo(const fs::path& item)
{
    const std::string attributes = std::string(customIconAttribute) + "," + customIconNameAttribute;
    return OwnedFileInfo(
        g_file_query_info(fileFor(item).get(), attributes.c_str(), G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
}

// --- XDG data folders -------------------------------------------------------------------------

std::vector<fs::path> systemDataFolders()
{
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = value && *value ? value : "/usr/local/share/:/usr/share/";
    std::vector<fs::path> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        start = end + 1;
    }
    return folders;
}

std::vector<fs::path> dataFolders()
{
    std::vector<fs::path> folders{UserDirectories::dataHome()};
    for (auto& folder : systemDataFolders()) folders.push_back(std::move(folder));
    return folders;
}

bool mimeDatabaseInstalled()
{
    std::error_code error;
    for (const auto& folder : dataFolders()) {
        if (fs::exists(folder / "mime/mime.cache", error) || fs::exists(folder / "mime/globs2", error)) return true;
    }
    return false;
}

// --- MIME types -------------------------------------------------------------------------------

struct KnownExtension {
    std::string_view extension;
    std::string_view mimeType;
    std::string_view genericIcon;
};

// Used only where no shared-mime-info database is installed.
constexpr std::array knownExtensions{
    KnownExtension{"txt", "text/plain", "text-x-generic"},
    KnownExtension{"md", "text/markdown", "text-x-generic"},
    KnownExtension{"csv", "text/csv", "text-x-generic"},
    KnownExtension{"html", "text/html", "text-html"},
    KnownExtension{"htm", "text/html", "text-html"},
    KnownExtension{"xml", "application/xml", "text-x-generic"},
    KnownExtension{"json", "application/json", "text-x-generic"},
    KnownExtension{"sh", "application/x-shellscript", "text-x-script"},
    KnownExtension{"py", "text/x-python", "text-x-script"},
    KnownExtension{"pdf", "application/pdf", "x-office-document"},
    KnownExtension{"png", "image/png", "image-x-generic"},
    KnownExtension{"jpg", "image/jpeg", "image-x-generic"},
    KnownExtension{"jpeg", "image/jpeg", "image-x-generic"},
    KnownExtension{"gif", "image/gif", "image-x-generic"},
    KnownExtension{"webp", "image/webp", "image-x-generic"},
    KnownExtension{"heic", "image/heic", "image-x-generic"},
    KnownExtension{"tif", "image/tiff", "image-x-generic"},
    KnownExtension{"tiff", "image/tiff", "image-x-generic"},
    KnownExtension{"svg", "image/svg+xml", "image-x-generic"},
    KnownExtension{"mp3", "audio/mpeg", "audio-x-generic"},
    KnownExtension{"flac", "audio/flac", "audio-x-generic"},
    KnownExtension{"wav", "audio/x-wav", "audio-x-generic"},
    KnownExtension{"ogg", "audio/ogg", "audio-x-generic"},
    KnownExtension{"m4a", "audio/mp4", "audio-x-generic"},
    KnownExtension{"mp4", "video/mp4", "video-x-generic"},
    KnownExtension{"mov", "video/quicktime", "video-x-generic"},
    KnownExtension{"mkv", "video/x-matroska", "video-x-generic"},
    KnownExtension{"webm", "video/webm", "video-x-generic"},
    KnownExtension{"zip", "application/zip", "package-x-generic"},
    KnownExtension{"gz", "application/gzip", "package-x-generic"},
    KnownExtension{"tar", "application/x-tar", "package-x-generic"},
    KnownExtension{"7z", "application/x-7z-compressed", "package-x-generic"},
    KnownExtension{"odt", "application/vnd.oasis.opendocument.text", "x-office-document"},
    KnownExtension{"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                   "x-office-document"},
    KnownExtension{"ods", "application/vnd.oasis.opendocument.spreadsheet", "x-office-spreadsheet"},
    KnownExtension{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                   "x-office-spreadsheet"},
};

const KnownExtension* knownExtensionOf(const fs::path& item)
{
    std::string extension = item.extension().string();
    if (extension.size() < 2) return nullptr;
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& known : knownExtensions)
        if (known.extension == extension) return &known;
    return nullptr;
}

// The first bytes of a regular file, for content sniffing. Other kinds of item are never opened
// (a FIFO would block).
std::string headOf(const fs::path& item)
{
    const int descriptor = ::open(item.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return {};
    std::string bytes(4096, '\0');
    const ssize_t count = ::read(descriptor, bytes.data(), bytes.size());
    ::close(descriptor);
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
}

std::string guessedMimeType(const fs::path& item, bool regularFile)
{
    const std::string head = regularFile ? headOf(item) : std::string();
    const auto* bytes = reinterpret_cast<const guchar*>(head.data());
    const OwnedText contentType(g_content_type_guess(item.filename().c_str(), bytes, head.size(), nullptr));
    const OwnedText mime(contentType ? g_content_type_get_mime_type(contentType.get()) : nullptr);
    return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

// Theme icon names for a MIME type, most specific first.
std::vector<std::string> iconNamesFor(const std::string& mimeType, bool fromDatabase, const fs::path& item)
{
    if (mimeType == "inode/directory") return {"folder"};
    std::string specific = mimeType;
    std::replace(specific.begin(), specific.end(), '/', '-');
    std::vector<std::string> names{specific};
    std::string generic;
    if (fromDatabase) {
        const OwnedText name(g_content_type_get_generic_icon_name(mimeType.c_str()));
        if (name) generic = name.get();
    } else if (const auto* known = knownExtensionOf(item)) {
        generic = known->genericIcon;
    }
    if (!generic.empty() && generic != specific) names.push_back(generic);
    return names;
}

// --- Icon themes ------------------------------------------------------------------------------

std::vector<fs::path> iconBaseFolders()
{
    std::vector<fs::path> folders{UserDirectories::dataHome() / "icons", UserDirectories::home() / ".icons"};
    for (const auto& folder : systemDataFolders()) folders.push_back(folder / "icons");
    return folders;
}

std::vector<fs::path> unthemedFolders()
{
    std::vector<fs::path> folders = iconBaseFolders();
    for (const auto& folder : systemDataFolders()) folders.push_back(folder / "pixmaps");
    return folders;
}

struct ThemeDirectory {
    std::string name;
    enum class Type { fixed, scalable, threshold } type = Type::threshold;
    int size = 0;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;
};

struct Theme {
    std::string name;
    std::vector<ThemeDirectory> directories;
    std::vector<std::string> inherits;
};

std::vector<std::string> keyFileList(GKeyFile* keyFile, const char* group, const char* key)
{
    std::vector<std::string> values;
    gsize count = 0;
    gchar** list = g_key_file_get_string_list(keyFile, group, key, &count, nullptr);
    if (list == nullptr) return values;
    for (gsize i = 0; i < count; ++i)
        if (list[i][0] != '\0') values.emplace_back(list[i]);
    g_strfreev(list);
    return values;
}

int keyFileInteger(GKeyFile* keyFile, const char* group, const char* key, int fallback)
{
    GError* raw = nullptr;
    const int value = g_key_file_get_integer(keyFile, group, key, &raw);
    const OwnedError error(raw);
    return error ? fallback : value;
}

// The theme's index from the first base folder that has one.
std::optional<Theme> loadTheme(const std::string& name, const std::vector<fs::path>& baseFolders)
{
    std::error_code error;
    for (const auto& base : baseFolders) {
        const fs::path index = base / name / "index.theme";
        if (!fs::is_regular_file(index, error)) continue;
        const OwnedKeyFile keyFile(g_key_file_new());
        // Theme indexes separate their lists with commas.
        g_key_file_set_list_separator(keyFile.get(), ',');
        if (!g_key_file_load_from_file(keyFile.get(), index.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
        Theme theme{name, {}, keyFileList(keyFile.get(), "Icon Theme", "Inherits")};
        for (const auto& directory : keyFileList(keyFile.get(), "Icon Theme", "Directories")) {
            const char* group = directory.c_str();
            if (!g_key_file_has_group(keyFile.get(), group)) continue;
            // Directories for high-density screens hold the same icons at a multiple of their size.
            if (keyFileInteger(keyFile.get(), group, "Scale", 1) != 1) continue;
            ThemeDirectory entry;
            entry.name = directory;
            entry.size = keyFileInteger(keyFile.get(), group, "Size", 0);
            if (entry.size <= 0) continue;
            const OwnedText type(g_key_file_get_string(keyFile.get(), group, "Type", nullptr));
            const std::string typeName = type ? type.get() : "Threshold";
            entry.type = typeName == "Fixed"      ? ThemeDirectory::Type::fixed
                         : typeName == "Scalable" ? ThemeDirectory::Type::scalable
                                                  : ThemeDirectory::Type::threshold;
            entry.minSize = keyFileInteger(keyFile.get(), group, "MinSize", entry.size);
            entry.maxSize = keyFileInteger(keyFile.get(), group, "MaxSize", entry.size);
            entry.threshold = keyFileInteger(keyFile.get(), group, "Threshold", 2);
            theme.directories.push_back(std::move(entry));
        }
        return theme;
    }
    return std::nullopt;
}

// How far a directory's icons are from the wanted size (the freedesktop icon-theme rule).
int sizeDistance(const ThemeDirectory& directory, int size)
{
    switch (directory.type) {
    case ThemeDirectory::Type::fixed: return std::abs(directory.size - size);
    case ThemeDirectory::Type::scalable:
        if (size < directory.minSize) return directory.minSize - size;
        if (size > directory.maxSize) return size - directory.maxSize;
        return 0;
    case ThemeDirectory::Type::threshold:
        if (size < directory.size - directory.threshold) return directory.size - directory.threshold - size;
        if (size > directory.size + directory.threshold) return size - directory.size - directory.threshold;
        return 0;
    }
    return INT_MAX;
}

// libvips reads both; the themes' old XPM images it cannot.
constexpr std::array iconExtensions{".png", ".svg"};

std::optional<fs::path> iconInDirectory(const std::string& directory, const std::string& iconName,
                                        const std::vector<fs::path>& folders)
{
    std::error_code error;
    for (const auto& folder : folders) {
        for (const char* extension : iconExtensions) {
            const fs::path candidate = folder / directory / (iconName + extension);
            if (fs::is_regular_file(candidate, error)) return candidate;
        }
    }
    return std::nullopt;
}

// The icon from the theme's directory nearest to the wanted size (the first of equals).
std::optional<fs::path> lookupInTheme(const Theme& theme, const std::string& iconName,
                                      const std::vector<fs::path>& baseFolders)
{
    std::vector<fs::path> themeFolders;
    for (const auto& base : baseFolders) themeFolders.push_back(base / theme.name);
    std::optional<fs::path> best;
    int bestDistance = INT_MAX;
    for (const auto& directory : theme.directories) {
        const int distance = sizeDistance(directory, wantedIconSize);
        if (distance >= bestDistance) continue;
        if (auto found = iconInDirectory(directory.name, iconName, themeFolders)) {
            best = std::move(found);
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return best;
}

std::string configuredThemeName()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const fs::path config =
        configHome && configHome[0] == '/' ? fs::path(configHome) : UserDirectories::home() / ".config";
    const OwnedKeyFile keyFile(g_key_file_new());
    if (g_key_file_load_from_file(keyFile.get(), (config / "gtk-3.0/settings.ini").c_str(), G_KEY_FILE_NONE, nullptr)) {
        const OwnedText name(g_key_file_get_string(keyFile.get(), "Settings", "gtk-icon-theme-name", nullptr));
        if (name && *name) return name.get();
    }
    return "Adwaita";
}

// The theme, everything it inherits (depth first, each once), then "hicolor".
std::vector<Theme> themeChain(const std::string& themeName, const std::vector<fs::path>& baseFolders)
{
    std::vector<Theme> chain;
    std::set<std::string> seen;
    std::vector<std::string> pending{themeName};
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.erase(pending.begin());
        if (!seen.insert(name).second) continue;
        auto theme = loadTheme(name, baseFolders);
        if (!theme) continue;
        pending.insert(pending.begin(), theme->inherits.begin(), theme->inherits.end());
        chain.push_back(std::move(*theme));
    }
    if (!seen.count("hicolor"))
        if (auto hicolor = loadTheme("hicolor", baseFolders)) chain.push_back(std::move(*hicolor));
    return chain;
}

std::optional<fs::path> lookupIcon(const std::vector<std::string>& names, const std::string& themeName)
{
    const auto baseFolders = iconBaseFolders();
    for (const auto& theme : themeChain(themeName, baseFolders)) {
        for (const auto& name : names)
            if (auto found = lookupInTheme(theme, name, baseFolders)) return found;
    }
    const auto folders = unthemedFolders();
    for (const auto& name : names)
        if (auto found = iconInDirectory("", name, folders)) return found;
    return std::nullopt;
}


}  // namespace

// --- FileIcons --------------------------------------------------------------------------------

std::shared_ptr<FileIcons> FileIcons::current()
{
    std::lock_guard lock(currentLock);
    if (!installedIcons) installedIcons = std::make_shared<GioFileIcons>();
    return installedIcons;
}

std::shared_ptr<FileIcons> FileIcons::overrideCurrent(std::shared_ptr<FileIcons> icons)
{
    std::lock_guard lock(currentLock);
    return std::exchange(installedIcons, std::move(icons));
}

std::string FileIcons::storedImageName(const fs::path& item)
{
    return Hex::encode(Digest::of(DigestAlgorithm::sha256, item.native())) + ".png";
}

ScopedFileIcons::ScopedFileIcons(std::shared_ptr<FileIcons> icons)
    : previous_(FileIcons::overrideCurrent(std::move(icons)))
{
}

ScopedFileIcons::~ScopedFileIcons()
{
    FileIcons::overrideCurrent(std::move(previous_));
}

// --- GioFileIcons -----------------------------------------------------------------------------

std::optional<std::string> GioFileIcons::mimeType(const fs::path& item)
{
    struct stat status {};
    if (::stat(item.c_str(), &status) != 0) return std::nullopt;
    if (S_ISDIR(status.st_mode)) return "inode/directory";
    if (mimeDatabaseInstalled()) return guessedMimeType(item, S_ISREG(status.st_mode));
    if (const auto* known = knownExtensionOf(item)) return std::string(known->mimeType);
    return std::nullopt;
}

std::optional<fs::path> GioFileIcons::iconFile(const fs::path& item)
{
    if (const auto mime = mimeType(item)) {
        const auto names = iconNamesFor(*mime, *mime != "inode/directory" && mimeDatabaseInstalled(), item);
        const auto theme = themeName_ ? *themeName_ : configuredThemeName();
        std::string key = theme;
        for (const auto& name : names) key.append(1, '\0').append(name);
        std::optional<fs::path> found;
        {
            const std::lock_guard lock(lookupsLock_);
            const auto known = lookups_.find(key);
            if (known != lookups_.end()) found = known->second;
            else found = lookups_.emplace(key, lookupIcon(names, theme)).first->second;
        }
        if (found) return found;
    }
    std::error_code error;
    const fs::path fallback = Bundle::main().resourcesPath() / "Icons" / "fallback-item.svg";
    if (fs::is_regular_file(fallback, error)) return fallback;
    return std::nullopt;
}

CustomIconOutcome GioFileIcons::setIcon(std::string_view png, const fs::path& item, const fs::path& imageFolder)
{
    const fs::path image = imageFolder / storedImageName(item);
    try {
        fs::create_directories(imageFolder);
        // File managers of this user read it, nobody else needs to.
        // An icon needs no sync: after a crash it is drawn again or restored.
        AtomicFile::write(image, png, 0600, false);
    } catch (const std::exception&) {
        return CustomIconOutcome::failed;
    }
    const std::string uri = uriOf(image);
    const bool stored = g_file_set_attribute_string(fileFor(item).get(), customIconAttribute, uri.c_str(),
                                                    G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    return stored ? CustomIconOutcome::set : CustomIconOutcome::notReachable;
}

void GioFileIcons::removeIcon(const fs::path& item, const fs::path& imageFolder)
{
    const fs::path image = imageFolder / storedImageName(item);
    // An icon the user set in place of ours stays.
    if (const auto info = customIconInfo(item)) {
        if (stringAttribute(info.get(), customIconAttribute) == uriOf(image)) {
            g_file_set_attribute(fileFor(item).get(), customIconAttribute, G_FILE_ATTRIBUTE_TYPE_INVALID, nullptr,
                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        }
    }
    discardIcon(item, imageFolder);
}

void GioFileIcons::discardIcon(const fs::path& item, const fs::path& imageFolder)
{
    std::error_code error;
    fs::remove(imageFolder / storedImageName(item), error);
}

bool GioFileIcons::hasCustomIcon(const fs::path& item, const fs::path& imageFolder)
{
    if (const auto info = customIconInfo(item)) {
        if (stringAttribute(info.get(), customIconAttribute) || stringAttribute(info.get(), customIconNameAttribute))
            return true;
    }
    std::error_code error;
    return fs::exists(imageFolder / storedImageName(item), error);
}

void GioFileIcons::noteFileSystemChanged(const fs::path& item)
{
    // Watchers (inotify) see an attribute change when the item's mode is set to what it is.
    // Set-ID bits are left alone: the kernel may clear set-group-ID on such a chmod.
    struct stat status {};
    if (::stat(item.c_str(), &status) != 0) return;
    if (status.st_mode & (S_ISUID | S_ISGID)) return;
    (void)::chmod(item.c_str(), status.st_mode & 07777);
}

}  // namespace quorvex
