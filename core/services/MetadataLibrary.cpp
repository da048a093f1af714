#include "core/services/MetadataLibrary.hpp"

#include "platform/RegularFile.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <mutex>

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

std::optional<std::string> captureDateText(const RegularFile& file)
{
    prepare();
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
        auto image = Exiv2::ImageFactory::open(file.pinnedPath());
#pragma GCC diagnostic pop
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized"}) {
            const auto datum = exif.findKey(Exiv2::ExifKey(key));
            if (datum == exif.end()) continue;
            const auto type = datum->value().typeId();
            if (type != Exiv2::asciiString && type != Exiv2::string) continue;
            std::string text = datum->value().toString();
            text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
            return text;
        }
    } catch (const std::exception&) {
        // A format the library does not read, or a damaged block: no date of its own.
    }
    return std::nullopt;
}

}  // namespace quorvex::MetadataLibrary
