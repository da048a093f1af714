#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Which files the media tools take, told by name alone: what only asks (a menu, a rename) needs
// none of the decoders.
namespace quorvex::MediaFileTypes {

// The extension after the last dot of the file name, lower-cased; empty for "name", "name."
// and a hidden file's leading dot (".jpg").
[[nodiscard]] std::string lowerCasedExtension(const std::filesystem::path& path);

// Whether a lower-cased extension is one of the images the media tools read.
[[nodiscard]] bool isSupportedExtension(std::string_view extension);

}  // namespace quorvex::MediaFileTypes
