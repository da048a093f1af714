// MediaPrivacyService's questions about a file's type live here, apart from its decoders, so
// that asking them loads no image or PDF library.
#include "core/services/MediaFileTypes.hpp"

#include "core/services/MediaPrivacyService.hpp"

#include <algorithm>
#include <system_error>

namespace quorvex {

namespace {

bool isExistingFolder(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::string MediaFileTypes::lowerCasedExtension(const std::filesystem::path& path)
{
    std::string extension = path.filename().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

bool MediaFileTypes::isSupportedExtension(std::string_view extension)
{
    return std::ranges::find(MediaPrivacyService::supportedImageExtensions, extension) !=
           MediaPrivacyService::supportedImageExtensions.end();
}

bool MediaPrivacyService::isSupportedImage(const std::filesystem::path& path)
{
    // The name first: a menu asks this of every selected item.
    return MediaFileTypes::isSupportedExtension(MediaFileTypes::lowerCasedExtension(path)) && !isExistingFolder(path);
}

bool MediaPrivacyService::isMergeableForPDF(const std::filesystem::path& path)
{
    const std::string extension = MediaFileTypes::lowerCasedExtension(path);
    return (extension == "pdf" || MediaFileTypes::isSupportedExtension(extension)) && !isExistingFolder(path);
}

}  // namespace quorvex
