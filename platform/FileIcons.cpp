#include "platform/FileIcons.hpp"

#include "platform/Bundle.hpp"
#include "platform/Digest.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Hex.hpp"
#include "platform/Log.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dbus/dbus.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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
using OwnedFileEnumerator = std::unique_ptr<GFileEnumerator, GObjectRelease>;
using OwnedText = std::unique_ptr<char, GFreeRelease>;
using OwnedError = std::unique_ptr<GError, GErrorRelease>;
using OwnedKeyFile = std::unique_ptr<GKeyFile, GKeyFileRelease>;

constexpr const char* customIconAttribute = "metadata::custom-icon";
constexpr const char* customIconNameAttribute = "metadata::custom-icon-name";
constexpr int wantedIconSize = 256;

std::mutex currentLock;
std::shared_ptr<FileIcons> installedIcons;  // guarded by currentLock

OwnedFile fileFor(const fs::path& path) { return OwnedFile(g_file_new_for_path(path.c_str())); }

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

// --- Custom icons in GVfs metadata ------------------------------------------------------------

// What an item's metadata says of its custom icon.
struct CustomIconState {
    std::optional<std::string> icon;  // "metadata::custom-icon", a URI
    bool named = false;               // "metadata::custom-icon-name" is set
    // The item's device as GIO read it with the metadata (it reads the item's status anyway), so
    // that writing the metadata after needs no status of its own. GIO keeps 32 bits of it.
    std::optional<std::uint32_t> device;
};

CustomIconState customIconState(GFileInfo* info)
{
    std::optional<std::uint32_t> device;
    if (g_file_info_has_attribute(info, G_FILE_ATTRIBUTE_UNIX_DEVICE))
        device = g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_UNIX_DEVICE);
    return {stringAttribute(info, customIconAttribute), stringAttribute(info, customIconNameAttribute).has_value(),
            device};
}

// The custom-icon metadata of many items. GIO answers a whole folder for about what it costs to
// answer one item (each query resolves the item's folders and its metadata tree again), so folders
// holding several of the items are read whole.
std::vector<CustomIconState> customIconStates(const std::vector<fs::path>& items)
{
    constexpr std::size_t itemsWorthAFolder = 8;
    std::vector<CustomIconState> states(items.size());
    std::map<fs::path, std::vector<std::size_t>> byFolder;
    for (std::size_t index = 0; index < items.size(); ++index) byFolder[items[index].parent_path()].push_back(index);
    const std::string attributes =
        std::string(customIconAttribute) + "," + customIconNameAttribute + "," + G_FILE_ATTRIBUTE_UNIX_DEVICE;
    for (const auto& [folder, indexes] : byFolder) {
        if (indexes.size() >= itemsWorthAFolder) {
            std::map<std::string, std::vector<std::size_t>> byName;
            for (const auto index : indexes) byName[items[index].filename().string()].push_back(index);
            const std::string wanted = "standard::name," + attributes;
            const OwnedFileEnumerator children(g_file_enumerate_children(fileFor(folder).get(), wanted.c_str(),
                                                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
            if (children) {
                while (GFileInfo* raw = g_file_enumerator_next_file(children.get(), nullptr, nullptr)) {
                    const OwnedFileInfo info(raw);
                    const auto found = byName.find(g_file_info_get_name(info.get()));
                    if (found == byName.end()) continue;
                    for (const auto index : found->second) states[index] = customIconState(info.get());
                }
                continue;
            }
        }
        for (const auto index : indexes) {
            const OwnedFileInfo info(g_file_query_info(fileFor(items[index]).get(), attributes.c_str(),
                                                       G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
            if (info) states[index] = customIconState(info.get());
        }
    }
    return states;
}

// Where GVfs keeps an item's metadata: the tree file and the item's path inside that tree.
struct TreeLocation {
    std::string treeFile;
    std::string path;
};

bool hasPathPrefix(const std::string& path, const std::string& prefix)
{
    return path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/'));
}

std::optional<dev_t> deviceOf(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

// A private connection to the session bus through libdbus: GDBus builds a value tree for every
// message and hands each one to its worker thread, several times what writing the message costs
// and the larger part of giving thousands of icons back. The bus is the one GIO finds.
class MetadataBus {
public:
    MetadataBus()
    {
        const OwnedText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!address) return;
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.get(), &error);
        if (connection_ && !dbus_bus_register(connection_, &error)) close();
        dbus_error_free(&error);
    }
    ~MetadataBus() { close(); }
    MetadataBus(const MetadataBus&) = delete;
    MetadataBus& operator=(const MetadataBus&) = delete;

    [[nodiscard]] bool connected() const { return connection_ != nullptr; }

    // Queued without an answer; sent in order with the calls before and after it.
    void send(DBusMessage* message)
    {
        dbus_message_set_no_reply(message, TRUE);
        dbus_connection_send(connection_, message, nullptr);
    }

    // The daemon's answer, or null when it failed or answered an error.
    DBusMessage* call(DBusMessage* message)
    {
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* answer = dbus_connection_send_with_reply_and_block(connection_, message, -1, &error);
        dbus_error_free(&error);
        return answer;
    }

private:
    void close()
    {
        if (!connection_) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }

    DBusConnection* connection_ = nullptr;
};

struct DBusMessageRelease {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using OwnedMessage = std::unique_ptr<DBusMessage, DBusMessageRelease>;

OwnedMessage metadataCall(const char* method)
{
    return OwnedMessage(
        dbus_message_new_method_call("org.gtk.vfs.Metadata", "/org/gtk/vfs/metadata", "org.gtk.vfs.Metadata", method));
}

// The daemon takes paths as byte strings with their terminating zero, as GIO sends them.
void appendByteString(DBusMessageIter* arguments, const std::string& text)
{
    DBusMessageIter bytes;
    const char* data = text.c_str();
    dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(text.size() + 1));
    dbus_message_iter_close_container(arguments, &bytes);
}

// The GVfs metadata daemon, written to directly. GIO writes metadata with one blocking call per
// item; here the writes of a batch are all sent at once and their answers collected after.
class MetadataStore {
public:
    [[nodiscard]] bool available() const { return bus_.connected(); }

    // The item's place as GIO's own lookup finds it: the home tree below the home folder, a
    // tree of the item's file system when the daemon names one and it is not mounted at "/",
    // else the root tree; folders above the item have their symbolic links resolved.
    // `readDevice` is the item's device as GIO reports it (32 bits), when already read.
    std::optional<TreeLocation> locate(const fs::path& item, std::optional<std::uint32_t> readDevice = std::nullopt)
    {
        const std::string folder = item.parent_path().string();
        std::optional<dev_t> device;
        // An item on its folder's device: the folder's full number, asked once per folder.
        if (readDevice) {
            const auto folderDevice = deviceOfFolder(folder);
            if (folderDevice && static_cast<std::uint32_t>(*folderDevice) == *readDevice) device = folderDevice;
        }
        if (!device) device = deviceOf(item);
        if (!device) return std::nullopt;
        const std::string name = item.filename().string();
        // Items of one folder on one device lie side by side in one tree, but for the home folder
        // itself and a mounted folder, which are placed as trees' tops.
        const std::string key = folder + '\0' + std::to_string(*device);
        const bool sharesFolderPlace = !name.empty() && name != homeName();
        if (sharesFolderPlace) {
            const auto known = siblings_.find(key);
            if (known != siblings_.end()) {
                if (!known->second) return std::nullopt;
                return TreeLocation{known->second->treeFile, known->second->path + "/" + name};
            }
        }
        auto location = locateAlone(item, *device);
        const std::string tail = "/" + name;
        if (!location) {
            siblings_.emplace(key, std::nullopt);
        } else if (sharesFolderPlace && location->path.ends_with(tail)) {
            const auto folderInside = location->path.substr(0, location->path.size() - tail.size());
            siblings_.emplace(key, TreeLocation{location->treeFile, folderInside});
        }
        return location;
    }

    std::optional<TreeLocation> locateAlone(const fs::path& item, dev_t device)
    {
        const auto parent = expanded(item.parent_path());
        if (!parent) return std::nullopt;
        const std::string path = (fs::path(*parent) / item.filename()).string();
        const auto& home = homeFolder();
        if (home.device == device && hasPathPrefix(path, home.expanded)) {
            const std::string inside = path.substr(home.expanded.size());
            return TreeLocation{treeFile("home"), inside.empty() ? "/" : inside};
        }
        if (const auto tree = deviceTree(device)) {
            const auto mount = mountPointOf(*parent, path, device);
            if (mount.point != "/") {
                std::string inside = path.substr(mount.point.size());
                if (inside.empty()) inside = "/";
                if (!mount.root.empty()) inside = (fs::path(mount.root) / fs::path(inside).relative_path()).string();
                return TreeLocation{treeFile(*tree), inside};
            }
        }
        return TreeLocation{treeFile("root"), path};
    }

    // Sets (a value) or unsets (none) the key for each located item; true per item whose write
    // the daemon took. Thousands of items must not cost an answer each: the daemon takes one
    // connection's calls in order, so only the last call of each tree file waits for an answer,
    // and that answer stands for every call of its tree before it.
    std::vector<bool> write(const std::vector<std::optional<TreeLocation>>& locations, const char* key,
                            const std::vector<std::optional<std::string>>& values)
    {
        std::vector<bool> written(locations.size(), false);
        if (!available()) return written;
        std::map<std::string, std::size_t> lastOfTree;
        for (std::size_t index = 0; index < locations.size(); ++index)
            if (locations[index]) lastOfTree[locations[index]->treeFile] = index;
        std::map<std::string, bool> treeTook;
        for (std::size_t index = 0; index < locations.size(); ++index) {
            if (!locations[index]) continue;
            const OwnedMessage message = setMessage(*locations[index], key, values[index]);
            if (!message) continue;
            if (lastOfTree[locations[index]->treeFile] != index) {
                bus_.send(message.get());
            } else {
                const OwnedMessage answer(bus_.call(message.get()));
                treeTook[locations[index]->treeFile] =
                    answer && dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            }
        }
        for (std::size_t index = 0; index < locations.size(); ++index)
            if (locations[index]) written[index] = treeTook[locations[index]->treeFile];
        return written;
    }

private:
    static OwnedMessage setMessage(const TreeLocation& location, const char* key,
                                   const std::optional<std::string>& value)
    {
        OwnedMessage message = metadataCall("Set");
        if (!message) return message;
        DBusMessageIter arguments, data, entry, variant;
        dbus_message_iter_init_append(message.get(), &arguments);
        appendByteString(&arguments, location.treeFile);
        appendByteString(&arguments, location.path);
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &data);
        dbus_message_iter_open_container(&data, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        // The daemon unsets a key given a byte.
        if (value) {
            const char* text = value->c_str();
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
        } else {
            const unsigned char unset = 0;
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, DBUS_TYPE_BYTE_AS_STRING, &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_BYTE, &unset);
        }
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&data, &entry);
        dbus_message_iter_close_container(&arguments, &data);
        return message;
    }

    struct Home {
        dev_t device = 0;
        std::string expanded;
    };
    struct MountPoint {
        std::string point;
        std::string root;  // the mounted folder of the file system, when not its top
    };

    // GIO takes the tree files from the user data folder and the home folder as GLib first read them.
    static std::string treeFile(const std::string& name)
    {
        return (fs::path(g_get_user_data_dir()) / "gvfs-metadata" / name).string();
    }

    // The last name of the home folder, links resolved.
    const std::string& homeName()
    {
        if (!homeName_) homeName_ = fs::path(homeFolder().expanded).filename().string();
        return *homeName_;
    }

    std::optional<dev_t> deviceOfFolder(const std::string& folder)
    {
        const auto known = folderDevices_.find(folder);
        if (known != folderDevices_.end()) return known->second;
        struct stat status {};
        std::optional<dev_t> device;
        if (::stat(folder.c_str(), &status) == 0) device = status.st_dev;
        return folderDevices_.emplace(folder, device).first->second;
    }

    const Home& homeFolder()
    {
        if (!home_) {
            home_.emplace();
            struct stat status {};
            if (::stat(g_get_home_dir(), &status) == 0) home_->device = status.st_dev;
            home_->expanded = expanded(g_get_home_dir()).value_or(g_get_home_dir());
        }
        return *home_;
    }

    std::optional<std::string> expanded(const fs::path& folder)
    {
        const auto known = expanded_.find(folder);
        if (known != expanded_.end()) return known->second;
        std::optional<std::string> result;
        if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
            result = resolved;
            std::free(resolved);
        }
        return expanded_.emplace(folder, result).first->second;
    }

    // The daemon's name for the file system's tree ("uuid-...", "label-..."), asked once per device.
    std::optional<std::string> deviceTree(dev_t device)
    {
        const auto known = deviceTrees_.find(device);
        if (known != deviceTrees_.end()) return known->second;
        std::optional<std::string> tree;
        if (const OwnedMessage message = metadataCall("GetTreeFromDevice")) {
            const dbus_uint32_t numbers[] = {major(device), minor(device)};
            dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &numbers[0], DBUS_TYPE_UINT32, &numbers[1],
                                     DBUS_TYPE_INVALID);
            if (const OwnedMessage answer{bus_.call(message.get())}) {
                const char* name = nullptr;
                DBusError error;
                dbus_error_init(&error);
                if (dbus_message_get_args(answer.get(), &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) && name &&
                    *name)
                    tree = name;
                dbus_error_free(&error);
            }
        }
        return deviceTrees_.emplace(device, tree).first->second;
    }

    // The topmost folder above the item on its device, and where that file system's mounted
    // folder lies inside it (/proc/self/mountinfo).
    MountPoint mountPointOf(const std::string& parent, const std::string& item, dev_t device)
    {
        const auto known = mountPoints_.find(parent);
        if (known != mountPoints_.end()) return known->second;
        std::string last = item;
        fs::path folder = parent;
        while (true) {
            if (deviceOf(folder) != device) break;
            last = folder.string();
            if (folder == folder.root_path()) break;
            folder = folder.parent_path();
        }
        MountPoint mount{last, {}};
        if (const OwnedText contents = readMountInfo()) {
            std::istringstream lines(contents.get());
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string id, parentId, numbers, root, point;
                fields >> id >> parentId >> numbers >> root >> point;
                if (unescapedMountField(point) == mount.point && root != "/") {
                    mount.root = unescapedMountField(root);
                    break;
                }
            }
        }
        return mountPoints_.emplace(parent, mount).first->second;
    }

    static OwnedText readMountInfo()
    {
        gchar* contents = nullptr;
        if (!g_file_get_contents("/proc/self/mountinfo", &contents, nullptr, nullptr)) return OwnedText();
        return OwnedText(contents);
    }

    // Octal escapes (\040 for a space) as the kernel writes them.
    static std::string unescapedMountField(const std::string& field)
    {
        std::string text;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '\\' && i + 3 < field.size()) {
                text.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                                 (field[i + 3] - '0')));
                i += 3;
            } else {
                text.push_back(field[i]);
            }
        }
        return text;
    }

    MetadataBus bus_;
    std::optional<Home> home_;
    std::optional<std::string> homeName_;
    // Folder and device: where the items there lie, without their names (none: not found).
    std::map<std::string, std::optional<TreeLocation>> siblings_;
    std::map<std::string, std::optional<dev_t>> folderDevices_;
    std::map<fs::path, std::optional<std::string>> expanded_;
    std::map<dev_t, std::optional<std::string>> deviceTrees_;
    std::map<std::string, MountPoint> mountPoints_;
};

// Writes one key for many items: straight to the daemon, and through GIO's own calls (one
// blocking call each) when the daemon is not reached or a written value does not read back the
// way GIO finds it. Returns true per item GVfs took.
std::vector<bool> writeCustomIcons(const std::vector<fs::path>& items,
                                   const std::vector<std::optional<std::string>>& uris,
                                   const std::vector<std::optional<std::uint32_t>>& readDevices = {})
{
    std::vector<bool> written(items.size(), false);
    if (items.empty()) return written;
    MetadataStore store;
    if (store.available()) {
        std::vector<std::optional<TreeLocation>> locations;
        locations.reserve(items.size());
        for (std::size_t index = 0; index < items.size(); ++index) {
            locations.push_back(index < readDevices.size() ? store.locate(items[index], readDevices[index])
                                                           : store.locate(items[index]));
        }
        written = store.write(locations, customIconAttribute + std::strlen("metadata::"), uris);
        const auto first = std::find(written.begin(), written.end(), true);
        if (first != written.end()) {
            const auto index = static_cast<std::size_t>(first - written.begin());
            if (customIconStates({items[index]}).front().icon == uris[index]) return written;
            Log::error("icons",
                       "the metadata store keeps custom icons elsewhere than expected; setting them one by one");
        } else if (std::none_of(locations.begin(), locations.end(),
                                [](const auto& location) { return location.has_value(); })) {
            return written;
        }
    }
    for (std::size_t index = 0; index < items.size(); ++index) {
        const OwnedFile file = fileFor(items[index]);
        written[index] = uris[index]
                             ? g_file_set_attribute_string(file.get(), customIconAttribute, uris[index]->c_str(),
                                                           G_FILE_QUERY_INFO_NONE, nullptr, nullptr)
                             : g_file_set_attribute(file.get(), customIconAttribute, G_FILE_ATTRIBUTE_TYPE_INVALID,
                                                    nullptr, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    }
    return written;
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

// Asked for every item of a batch: remembered per list of data folders.
bool mimeDatabaseInstalled()
{
    static std::mutex lock;
    static std::map<std::vector<fs::path>, bool> known;
    const auto folders = dataFolders();
    {
        const std::lock_guard guard(lock);
        if (const auto found = known.find(folders); found != known.end()) return found->second;
    }
    std::error_code error;
    const bool installed = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
        return fs::exists(folder / "mime/mime.cache", error) || fs::exists(folder / "mime/globs2", error);
    });
    const std::lock_guard guard(lock);
    known[folders] = installed;
    return installed;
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
    KnownExtension{"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "x-office-spreadsheet"},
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
    // The name alone settles most types; the first bytes are read only when it leaves the type
    // uncertain, as GIO's own file information does. Given a name it settles, GIO answers the
    // same with or without the bytes.
    const std::string name = item.filename().string();
    gboolean uncertain = FALSE;
    OwnedText contentType(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
    if (uncertain) {
        const std::string head = regularFile ? headOf(item) : std::string();
        const auto* bytes = reinterpret_cast<const guchar*>(head.data());
        contentType.reset(g_content_type_guess(name.c_str(), bytes, head.size(), nullptr));
    }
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
    const fs::path settings = config / "gtk-3.0/settings.ini";
    // Read again only when the file changed: a batch asks for every item.
    struct stat status {};
    const bool exists = ::stat(settings.c_str(), &status) == 0;
    const std::string stamp = settings.string() + '\0' +
                              (exists ? std::to_string(status.st_mtim.tv_sec) + "." +
                                            std::to_string(status.st_mtim.tv_nsec) + "." + std::to_string(status.st_ino)
                                      : std::string("none"));
    static std::mutex lock;
    static std::pair<std::string, std::string> last;  // stamp, name
    {
        const std::lock_guard guard(lock);
        if (last.first == stamp) return last.second;
    }
    std::string theme = "Adwaita";
    const OwnedKeyFile keyFile(g_key_file_new());
    if (exists && g_key_file_load_from_file(keyFile.get(), settings.c_str(), G_KEY_FILE_NONE, nullptr)) {
        const OwnedText name(g_key_file_get_string(keyFile.get(), "Settings", "gtk-icon-theme-name", nullptr));
        if (name && *name) theme = name.get();
    }
    const std::lock_guard guard(lock);
    last = {stamp, theme};
    return theme;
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

std::string FileIcons::storedImageName(std::string_view png)
{
    return Hex::encode(Digest::of(DigestAlgorithm::sha256, png)) + ".png";
}

ScopedFileIcons::ScopedFileIcons(std::shared_ptr<FileIcons> icons)
    : previous_(FileIcons::overrideCurrent(std::move(icons)))
{
}

ScopedFileIcons::~ScopedFileIcons() { FileIcons::overrideCurrent(std::move(previous_)); }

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

std::optional<fs::path> GioFileIcons::storeImage(std::string_view png, const fs::path& imageFolder)
{
    const fs::path image = imageFolder / storedImageName(png);
    PrivateFolder::make(imageFolder);
    std::error_code error;
    // The name comes from the bytes: an image already there is this one.
    if (fs::is_regular_file(image, error)) return image;
    try {
        // File managers of this user read it, nobody else needs to.
        // An icon needs no sync: after a crash it is drawn again or restored.
        AtomicFile::write(image, png, 0600, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return image;
}

std::vector<CustomIconOutcome> GioFileIcons::setIcons(const std::vector<CustomIconAssignment>& assignments)
{
    std::vector<fs::path> items;
    std::vector<std::optional<std::string>> uris;
    std::map<fs::path, std::string> imageUris;
    for (const auto& assignment : assignments) {
        items.push_back(assignment.item);
        auto known = imageUris.find(assignment.image);
        if (known == imageUris.end()) known = imageUris.emplace(assignment.image, uriOf(assignment.image)).first;
        uris.emplace_back(known->second);
    }
    const auto written = writeCustomIcons(items, uris);
    std::vector<CustomIconOutcome> outcomes;
    outcomes.reserve(written.size());
    for (const bool set : written) outcomes.push_back(set ? CustomIconOutcome::set : CustomIconOutcome::notReachable);
    return outcomes;
}

void GioFileIcons::removeIcons(const std::vector<fs::path>& items, const fs::path& imageFolder)
{
    // Only icons showing one of our images go; items without one cost no write at all.
    const std::string ours = uriOf(imageFolder) + "/";
    const auto states = customIconStates(items);
    std::vector<fs::path> dimmed;
    std::vector<std::optional<std::uint32_t>> devices;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (!states[index].icon || !states[index].icon->starts_with(ours)) continue;
        dimmed.push_back(items[index]);
        devices.push_back(states[index].device);
    }
    (void)writeCustomIcons(dimmed, std::vector<std::optional<std::string>>(dimmed.size()), devices);
}

std::vector<bool> GioFileIcons::customIcons(const std::vector<fs::path>& items)
{
    std::vector<bool> answers;
    answers.reserve(items.size());
    for (const auto& state : customIconStates(items)) answers.push_back(state.icon || state.named);
    return answers;
}

void GioFileIcons::noteFileSystemChanged(const fs::path& item) { touchForWatchers(item); }

void FileIcons::touchForWatchers(const fs::path& item)
{
    // Watchers (inotify) see an attribute change when the item's mode is set to what it is.
    // Set-ID bits are left alone: the kernel may clear set-group-ID on such a chmod.
    struct stat status {};
    if (::stat(item.c_str(), &status) != 0) return;
    if (status.st_mode & (S_ISUID | S_ISGID)) return;
    (void)::chmod(item.c_str(), status.st_mode & 07777);
}

}  // namespace quorvex
