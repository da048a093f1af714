#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// One value of a bundle's Info.plist; only strings carry their text, since callers must tell
// a string from any other type.
struct InfoPlistValue {
    enum class Kind { string, boolean, integer, real, date, data, array, dictionary, other };
    Kind kind = Kind::other;
    std::string text;

    [[nodiscard]] bool isString() const { return kind == Kind::string; }
    bool operator==(const InfoPlistValue&) const = default;
};

// A program's bundle folder: "<Name>.app/Contents/{Info.plist,MacOS/,Resources/}".
class Bundle {
public:
    explicit Bundle(std::filesystem::path bundlePath) : bundlePath_(std::move(bundlePath)) {}

    // The bundle of the running program, found from /proc/self/exe: the folder above
    // "Contents/MacOS" when the executable lies there, else the executable's own folder.
    static Bundle main();
    // Points main() at another bundle (tests); nullopt restores the real one.
    static void overrideMain(std::optional<std::filesystem::path> bundlePath);

    [[nodiscard]] const std::filesystem::path& bundlePath() const { return bundlePath_; }
    [[nodiscard]] std::filesystem::path contentsPath() const { return bundlePath_ / "Contents"; }
    [[nodiscard]] std::filesystem::path infoPlistPath() const { return contentsPath() / "Info.plist"; }
    [[nodiscard]] std::filesystem::path resourcesPath() const { return contentsPath() / "Resources"; }
    [[nodiscard]] std::filesystem::path plugInsPath() const { return contentsPath() / "PlugIns"; }

    // The Info.plist value under the key, read from the file on every call; absent when the
    // file, the key or a readable top-level dictionary is missing.
    [[nodiscard]] std::optional<InfoPlistValue> infoValue(std::string_view key) const;
    // The value when it is a string.
    [[nodiscard]] std::optional<std::string> infoString(std::string_view key) const;
    // The string value without the white space and line breaks (Unicode's White_Space) at its
    // two ends, for values a person may have typed with stray blanks.
    [[nodiscard]] std::optional<std::string> trimmedInfoString(std::string_view key) const;

private:
    std::filesystem::path bundlePath_;
};

}  // namespace quorvex
