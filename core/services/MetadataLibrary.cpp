#include "core/services/MetadataLibrary.hpp"

#include "core/services/ImageContainers.hpp"
#include "platform/RegularFile.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace quorvex::MetadataLibrary {

void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A damaged tag leaves its value out; it is no line on standard error.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);  // HEIC and HEIF
        Exiv2::XmpParser::initialize();
    });
}

namespace {

// A private, copy-on-write view of a whole file; only the pages read become resident.
class PrivateMapping {
public:
    PrivateMapping(int descriptor, std::size_t length) : length_(length)
    {
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);
        if (mapped != MAP_FAILED) bytes_ = static_cast<unsigned char*>(mapped);
    }
    ~PrivateMapping()
    {
        if (bytes_) ::munmap(bytes_, length_);
    }
    PrivateMapping(const PrivateMapping&) = delete;
    PrivateMapping& operator=(const PrivateMapping&) = delete;

    [[nodiscard]] unsigned char* bytes() const { return bytes_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t length_;
};

// Makes the first directory of a classic TIFF the last one; false when `bytes` is no such TIFF.
bool endAfterFirstDirectory(unsigned char* bytes, std::size_t size)
{
    if (size < 8) return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42;
    if (!little && !big) return false;
    const auto number = [&](std::size_t at, int length) {
        std::uint64_t value = 0;
        for (int index = 0; index < length; ++index)
            value |= std::uint64_t{bytes[at + static_cast<std::size_t>(little ? index : length - 1 - index)]}
                     << (8 * index);
        return value;
    };
    const std::uint64_t directory = number(4, 4);
    if (directory > size - 2) return false;
    const std::uint64_t next = directory + 2 + 12 * number(directory, 2);
    if (next > size - 4) return false;
    std::memset(bytes + next, 0, 4);
    return true;
}

// A JPEG whose metadata segments pass the budget, as far as the metadata library reads it (up
// to the first scan) and without the segments past the budget; empty for any other file.
std::vector<unsigned char> budgetedJPEGHeader(int descriptor)
{
    const auto ranges = ImageContainers::jpegWithinBudget(descriptor, ImageContainers::jpegHeaderMetadataBudget);
    std::vector<unsigned char> header;
    // The last range runs from the first scan to the end: the pixels, which are not read.
    for (std::size_t index = 0; index + 1 < ranges.size(); ++index) {
        const std::size_t at = header.size();
        header.resize(at + ranges[index].length);
        const ssize_t count =
            ::pread(descriptor, header.data() + at, ranges[index].length, static_cast<off_t>(ranges[index].offset));
        if (count != static_cast<ssize_t>(ranges[index].length)) return {};
    }
    if (!header.empty()) header.insert(header.end(), {0xFF, 0xD9});
    return header;
}

}  // namespace

bool readMetadata(const RegularFile& file, const std::function<void(Exiv2::Image&)>& read)
{
    prepare();
    ImageContainers::requireWhole(file.descriptor());
    const auto size = static_cast<std::size_t>(std::max<off_t>(file.status().st_size, 0));
    std::optional<PrivateMapping> mapping;
    if (size >= 8) mapping.emplace(file.descriptor(), size);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
    const std::vector<unsigned char> jpegHeader = budgetedJPEGHeader(file.descriptor());
    Exiv2::Image::AutoPtr image =
        mapping && mapping->bytes() && endAfterFirstDirectory(mapping->bytes(), size)
            ? Exiv2::ImageFactory::open(mapping->bytes(), static_cast<long>(size))  // read in place
        : !jpegHeader.empty() ? Exiv2::ImageFactory::open(jpegHeader.data(), static_cast<long>(jpegHeader.size()))
                              : Exiv2::ImageFactory::open(file.pinnedPath());
#pragma GCC diagnostic pop
    if (!image.get()) return false;
    image->readMetadata();
    read(*image);
    return true;
}

std::optional<std::string> captureDateText(const RegularFile& file)
{
    try {
        std::optional<std::string> found;
        readMetadata(file, [&](Exiv2::Image& image) {
            const Exiv2::ExifData& exif = image.exifData();
            for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"}) {
                const auto datum = exif.findKey(Exiv2::ExifKey(key));
                if (datum == exif.end()) continue;
                const auto type = datum->value().typeId();
                if (type != Exiv2::asciiString && type != Exiv2::string) continue;
                std::string text = datum->value().toString();
                text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
                found = std::move(text);
                return;
            }
        });
        return found;
    } catch (const std::exception&) {
        // A format the library does not read, or a damaged block: no date of its own.
    }
    return std::nullopt;
}

}  // namespace quorvex::MetadataLibrary
