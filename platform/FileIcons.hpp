#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// What came of making an image an item's custom icon.
enum class CustomIconOutcome {
    set,           // the image is stored and file managers show it
    notReachable,  // the image is stored, but no metadata store takes custom icons (no GVfs)
    failed,        // nothing was stored
};

// An item and the stored image to show as its custom icon.
struct CustomIconAssignment {
    std::filesystem::path item;
    std::filesystem::path image;

    bool operator==(const CustomIconAssignment&) const = default;
};

// The icons file managers show for files and folders, and the custom icons set on them.
//
// A custom icon is GIO's "metadata::custom-icon", kept by the GVfs metadata store and pointing at
// a PNG image stored in a folder the caller names. Items are handled in batches: staging thousands
// of files must not cost a round trip to the metadata store each. The items themselves are never
// written, so their bytes and dates stay as they are.
class FileIcons {
public:
    virtual ~FileIcons() = default;

    // The image file (PNG or SVG) of the icon shown for the item by its type: the icon theme's
    // icon for its MIME type, or the folder icon; else the bundle's "Icons/fallback-item.svg".
    // Absent when not even that exists.
    [[nodiscard]] virtual std::optional<std::filesystem::path> iconFile(const std::filesystem::path& item) = 0;

    // Stores the PNG image in `imageFolder` (made private when missing or open to others,
    // PrivateFolder) under a name taken from its bytes
    // (storedImageName), so that items showing the same icon share one file; an image already
    // there is not written again. Absent when it cannot be stored.
    [[nodiscard]] virtual std::optional<std::filesystem::path> storeImage(std::string_view png,
                                                                          const std::filesystem::path& imageFolder) = 0;
    // Sets each stored image as its item's custom icon; one outcome per assignment, in order
    // (never `failed`: the image is already stored).
    virtual std::vector<CustomIconOutcome> setIcons(const std::vector<CustomIconAssignment>& assignments) = 0;
    // Takes away the custom icons that show an image of `imageFolder`; an icon set otherwise (by
    // the user) stays. Failures are ignored.
    virtual void removeIcons(const std::vector<std::filesystem::path>& items,
                             const std::filesystem::path& imageFolder) = 0;
    // Whether each item shows a custom icon, in order.
    [[nodiscard]] virtual std::vector<bool> customIcons(const std::vector<std::filesystem::path>& items) = 0;
    // Makes file managers that watch the item read it again.
    virtual void noteFileSystemChanged(const std::filesystem::path& item) = 0;
    // What the notice does to the item: one attribute change that watchers (inotify) see.
    static void touchForWatchers(const std::filesystem::path& item);

    // The layer of this process: GioFileIcons, unless a test put another in its place.
    static std::shared_ptr<FileIcons> current();
    // nullptr restores GioFileIcons; returns the layer put in place before.
    static std::shared_ptr<FileIcons> overrideCurrent(std::shared_ptr<FileIcons> icons);

    // The name of a stored image: the SHA-256 of its bytes in hex, ".png".
    [[nodiscard]] static std::string storedImageName(std::string_view png);
};

// The freedesktop icon theme, the shared-mime-info database and GIO's metadata store.
class GioFileIcons final : public FileIcons {
public:
    // `themeName` absent: the GTK setting "gtk-icon-theme-name" of $XDG_CONFIG_HOME/gtk-3.0/settings.ini,
    // else "Adwaita". The theme, what it inherits and "hicolor" are searched in that order.
    explicit GioFileIcons(std::optional<std::string> themeName = std::nullopt) : themeName_(std::move(themeName)) {}

    [[nodiscard]] std::optional<std::filesystem::path> iconFile(const std::filesystem::path& item) override;
    [[nodiscard]] std::optional<std::filesystem::path> storeImage(std::string_view png,
                                                                  const std::filesystem::path& imageFolder) override;
    std::vector<CustomIconOutcome> setIcons(const std::vector<CustomIconAssignment>& assignments) override;
    void removeIcons(const std::vector<std::filesystem::path>& items,
                     const std::filesystem::path& imageFolder) override;
    [[nodiscard]] std::vector<bool> customIcons(const std::vector<std::filesystem::path>& items) override;
    void noteFileSystemChanged(const std::filesystem::path& item) override;

    // The item's MIME type: from the shared-mime-info database (name and first bytes) when one is
    // installed in the XDG data folders, else from a short table of common extensions; absent
    // when neither knows it. Folders are "inode/directory".
    [[nodiscard]] static std::optional<std::string> mimeType(const std::filesystem::path& item);

private:
    std::optional<std::string> themeName_;
    // Theme lookups by theme and icon names: thousands of staged files share a few icons, and a
    // lookup searches the theme's folders.
    std::mutex lookupsLock_;
    std::map<std::string, std::optional<std::filesystem::path>> lookups_;
};

// Puts a layer in place for the life of the object and restores the previous one after.
class ScopedFileIcons {
public:
    explicit ScopedFileIcons(std::shared_ptr<FileIcons> icons);
    ~ScopedFileIcons();
    ScopedFileIcons(const ScopedFileIcons&) = delete;
    ScopedFileIcons& operator=(const ScopedFileIcons&) = delete;

private:
    std::shared_ptr<FileIcons> previous_;
};

}  // namespace quorvex
