/*
 * Turns a picture file into a set of properties, and such a set into a summary for display.
 * Reading opens the image header for the pixel facts, then adds the EXIF and IPTC groups, then
 * what else the container carries; only a header that cannot be opened ends it without a result.
 * Summarizing works from the finished properties alone: it derives position, camera, flags and tag
 * count, and builds the list of entries through the shared value formatter. The optional groups in
 * ImageProperties link the two halves, and a group stays unset until its first value is stored.
 */
#include "core/services/ImageMetadataInspection.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/services/ICCProfiles.hpp"
#include "core/services/ImageCodec.hpp"
#include "core/services/ImageContainers.hpp"
#include "core/services/MetadataLibrary.hpp"
#include "core/services/TIFFPages.hpp"
#include "platform/RegularFile.hpp"

#include <lcms2.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>

namespace quorvex::ImageMetadataInspection {

namespace {

constexpr std::string_view whiteSpace = " \t\n\r\v\f";

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(whiteSpace);
    // Text of nothing but white space becomes empty, which later code treats like a missing value.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(whiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

std::string printed(const char* format, double value)
{
    // Longer output is cut to 63 characters, as snprintf keeps the last place for the terminator.
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return buffer.data();
}

// Declared ahead because exifValue needs it to write out stored rationals.
std::string formatNumber(double number);

// ---- Reading --------------------------------------------------------------------------------

bool isDegreesTag(std::string_view tag)
{
    return tag == "GPSLatitude" || tag == "GPSLongitude" || tag == "GPSDestLatitude" || tag == "GPSDestLongitude";
}

// A rational as stored: unsigned ones are read as unsigned (4294967295/1 is no -1).
std::pair<double, double> rationalAt(const Exiv2::Value& value, long index)
{
    if (const auto* stored = dynamic_cast<const Exiv2::URationalValue*>(&value))
        return {static_cast<double>(stored->value_.at(static_cast<std::size_t>(index)).first),
                static_cast<double>(stored->value_.at(static_cast<std::size_t>(index)).second)};
    const Exiv2::Rational rational = value.toRational(index);
    return {static_cast<double>(rational.first), static_cast<double>(rational.second)};
}

double rationalNumber(const Exiv2::Value& value, long index)
{
    const auto [numerator, denominator] = rationalAt(value, index);
    // A zero denominator reads as 0 here, so no infinity or NaN gets into the properties. For GPS
    // degrees exifValue catches that case beforehand, since 0 would be a real place.
    return denominator == 0 ? 0.0 : numerator / denominator;
}

// Reads one element by the type of the whole value: rationals are divided, floats are checked, and
// the remaining types go through an integer.
PropertyValue numberAt(const Exiv2::Value& value, long index)
{
    switch (value.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: return PropertyValue::makeNumber(rationalNumber(value, index));
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: {
        const double number = value.toFloat(index);
        // NaN and infinity are stored as 0, so later rounding and casts meet finite numbers from
        // here.
        return PropertyValue::makeNumber(std::isfinite(number) ? number : 0.0);
    }
    default: return PropertyValue::makeNumber(static_cast<double>(value.toLong(index)));
    }
}

// Reduces a tag to one of the property kinds: strings become text, raw bytes only their size, a
// single element a number, and several elements a list. GPS degrees are handled before the general
// number rules, because three rationals would otherwise end up as a list.
PropertyValue exifValue(const Exiv2::Exifdatum& datum)
{
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
    case Exiv2::asciiString:
    case Exiv2::string: {
        std::string text = value.toString();
        // Strings may be padded with NUL bytes; the text ends at the first, so "abc\0\0" is stored
        // as "abc".
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        return PropertyValue::makeText(std::move(text));
    }
    case Exiv2::comment: return PropertyValue::makeText(static_cast<const Exiv2::CommentValue&>(value).comment());
    case Exiv2::undefined:
    case Exiv2::tiffIfd: return PropertyValue::makeData(value.size());
    default: break;
    }
    const long count = value.count();
    // Degrees, minutes and seconds read as decimal degrees, as the summary shows them; minutes or
    // seconds of 60 and more stay the three numbers they are, of which no position is made.
    if (isDegreesTag(datum.tagName()) && value.typeId() == Exiv2::unsignedRational) {
        // A zero denominator makes no number, and so no position (0/0 is no 0°).
        std::string stored;
        // One zero denominator spoils the whole value. The pairs are still collected, so that the
        // entry can show what is stored, for example "40/1 0/0 0/1".
        bool undefined = false;
        for (long index = 0; index < count; ++index) {
            const auto [numerator, denominator] = rationalAt(value, index);
            undefined = undefined || denominator == 0;
            stored += (index > 0 ? " " : "") + formatNumber(numerator) + "/" + formatNumber(denominator);
        }
        // This kind is not a number, so numberOf refuses it and positionOf reports the position as
        // invalid instead of computing one.
        if (undefined) return PropertyValue::makeOther(stored);
    }
    if (isDegreesTag(datum.tagName()) && count == 3 && (value.typeId() == Exiv2::unsignedRational)) {
        const double minutes = rationalNumber(value, 1);
        const double seconds = rationalNumber(value, 2);
        // 40, 30 and 36 give 40 + 0.5 + 0.01 = 40.51 degrees. With 60 minutes the test fails, the
        // value goes on to become a list, and positionOf calls it invalid.
        if (minutes < 60.0 && seconds < 60.0)
            return PropertyValue::makeNumber(rationalNumber(value, 0) + minutes / 60.0 + seconds / 3600.0);
    }
    if (count == 1) return numberAt(value, 0);
    std::vector<PropertyValue> elements;
    // The count is a signed long; clamping keeps a negative one from turning into a huge
    // reservation.
    elements.reserve(static_cast<std::size_t>(std::max(count, 0L)));
    for (long index = 0; index < count; ++index) elements.push_back(numberAt(value, index));
    return PropertyValue::makeList(std::move(elements));
}

// Short and long integers become numbers and undefined bytes only a size; dates and other types
// are taken as the library prints them.
PropertyValue iptcValue(const Exiv2::Iptcdatum& datum)
{
    const Exiv2::Value& value = datum.value();
    switch (value.typeId()) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong: return PropertyValue::makeNumber(static_cast<double>(value.toLong(0)));
    case Exiv2::undefined: return PropertyValue::makeData(value.size());
    default: return PropertyValue::makeText(value.toString());
    }
}

// Creates the group with its first value, so a group that is set has at least one key. A repeated
// key replaces the earlier value, unlike in putCarried.
void put(std::optional<PropertyMap>& group, const std::string& key, PropertyValue value)
{
    if (!group) group.emplace();
    group->insert_or_assign(key, std::move(value));
}

// Sorts tags into property groups by the library's group name. Groups that match no branch are
// dropped, so a new kind of group has to be added here before it can show up or be counted.
void readExif(const Exiv2::ExifData& exif, ImageProperties& properties)
{
    // Set in the loop but judged after it: only then is it known whether maker tags were decoded.
    // The raw note counts as a tag just when there were none, so one note is not counted twice.
    bool hasRawMakerNote = false;
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const std::string tag = datum.tagName();
        if (group == "Image") {
            // Tags that describe how the pixels are laid out are left out, so they neither count
            // as sensitive nor appear as entries.
            if (!ImageCodec::isPixelLayoutTag(tag)) put(properties.tiff, tag, exifValue(datum));
        } else if (group == "Photo") {
            if (tag == "MakerNote") hasRawMakerNote = true;
            else if (tag != "InteroperabilityTag") put(properties.exif, tag, exifValue(datum));
        } else if (group == "GPSInfo") {
            put(properties.gps, tag, exifValue(datum));
        } else if (group == "Apple") {
            put(properties.makerApple, tag, exifValue(datum));
        } else if (group != "MakerNote" && Exiv2::ExifTags::isMakerGroup(group)) {
            // The group name goes into the key, as two maker groups may use the same tag name and
            // would overwrite each other in the map.
            put(properties.exifAux, group + "." + tag, exifValue(datum));
        }
        // Interoperability and sub-images say nothing of their own.
    }
    // The thumbnail is a picture of its own, with its own metadata.
    if (const auto thumbnail = exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormatLength"));
        thumbnail != exif.end() && thumbnail->count() > 0 && thumbnail->toLong() > 0)
        put(properties.carried, "ThumbnailImage",
            PropertyValue::makeData(static_cast<std::size_t>(thumbnail->toLong())));
    // A maker note of a camera the library does not know still counts, as one tag.
    if (hasRawMakerNote && !properties.makerApple && !properties.exifAux)
        put(properties.exifAux, "MakerNote",
            PropertyValue::makeData(exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"))->size()));
}

void readIptc(const Exiv2::IptcData& iptc, ImageProperties& properties)
{
    // IPTC allows a tag to repeat, as with several keywords. Values are gathered by name first,
    // because put() would keep just the last one.
    std::map<std::string, std::vector<PropertyValue>> grouped;
    for (const Exiv2::Iptcdatum& datum : iptc) {
        // The record's version number is the container's, not the author's.
        if (datum.record() == Exiv2::IptcDataSets::envelope || datum.tagName() == "RecordVersion") continue;
        grouped[datum.tagName()].push_back(iptcValue(datum));
    }
    // A tag met once keeps its plain value; one met three times becomes a list of three under a
    // single key.
    for (auto& [key, values] : grouped)
        put(properties.iptc, key,
            values.size() == 1 ? std::move(values.front()) : PropertyValue::makeList(std::move(values)));
}

// The EXIF block the image library found, for containers whose EXIF the metadata library does
// not read (HEIF written by libheif).
Exiv2::ExifData decodedExif(const std::vector<unsigned char>& block)
{
    Exiv2::ExifData exif;
    ImageCodec::decodeExifBlock(block, exif);
    return exif;
}

// Reads the EXIF and IPTC groups; returns the size of the XMP packet the metadata library found.
std::size_t readMetadata(const RegularFile& file, const std::optional<std::vector<unsigned char>>& exifBlock,
                         ImageProperties& properties)
{
    // Declared outside the try block, so that a failure still returns a size: 0 unless the packet
    // had been reached.
    std::size_t xmpSize = 0;
    try {
        // Tags stored before an exception stay in the properties, so a damaged file may give a
        // partial result.
        MetadataLibrary::readMetadata(file, [&](Exiv2::Image& image) {
            // The block from the image header is a fallback for when the metadata library found no
            // EXIF at all; the two sources are not mixed.
            if (image.exifData().empty() && exifBlock) readExif(decodedExif(*exifBlock), properties);
            else readExif(image.exifData(), properties);
            readIptc(image.iptcData(), properties);
            xmpSize = image.xmpPacket().size();
        });
    } catch (const std::exception&) {
        // A format the metadata library does not read (or a damaged block) has no metadata to show;
        // the image itself is still described.
    }
    return xmpSize;
}

// Adds a value without losing one already stored under the key. The first stays plain, the second
// turns it into a list, and later ones are appended: three comments end as one key with three
// elements.
void putCarried(ImageProperties& properties, const std::string& key, PropertyValue value)
{
    if (!properties.carried) properties.carried.emplace();
    // The value is passed as a copy, not moved, because it is still needed below when the key
    // already exists.
    const auto [found, added] = properties.carried->try_emplace(key, value);
    if (added) return;
    if (found->second.kind != PropertyValue::Kind::list)
        found->second = PropertyValue::makeList({std::move(found->second)});
    found->second.elements.push_back(std::move(value));
}

// What the EXIF and IPTC groups don't show: read from the container itself where it is a JPEG,
// PNG or GIF, else from what the image libraries found (with the tags of a TIFF's further
// pages); and the texts of image 0's colour profile in any container.
void readCarried(const RegularFile& file, const vips::VImage& header, std::size_t xmpSize, ImageProperties& properties)
{
    using ImageContainers::Container;
    // Hides the put() of this namespace inside this function. It moves the text out, so a carried
    // item can be handed over once only.
    const auto put = [&](ImageContainers::Carried& carried) {
        putCarried(properties, carried.key, PropertyValue::makeText(std::move(carried.value)));
    };
    const auto container = ImageContainers::containerOf(file.descriptor());
    if (container == Container::jpeg || container == Container::png || container == Container::gif) {
        for (ImageContainers::Carried& carried : ImageContainers::carriedBy(file)) put(carried);
    } else {
        // Of these blocks only the size is kept, not the content.
        for (const auto& [field, key] :
             {std::pair{"xmp-data", "XMP"}, std::pair{"photoshop-data", "PhotoshopResources"}})
            if (const auto block = ImageCodec::blob(header, field); block && !block->empty())
                putCarried(properties, key, PropertyValue::makeData(block->size()));
        // The XMP packet may have been found by both libraries; it is added here only if the image
        // header had none, so that it shows once.
        if (xmpSize > 0 && (!properties.carried || !properties.carried->contains("XMP")))
            putCarried(properties, "XMP", PropertyValue::makeData(xmpSize));
        // For HEIF only keys not yet present are taken, as the blocks above may already have
        // supplied the same item.
        if (container == Container::heif)
            for (ImageContainers::Carried& carried : ImageContainers::carriedBy(file))
                if (!properties.carried || !properties.carried->contains(carried.key)) put(carried);
        // Later TIFF pages carry items of their own, so here equal keys are joined into a list
        // rather than skipped.
        if (container == Container::tiff)
            for (ImageContainers::Carried& carried : TIFFPages::laterPagesCarry(file.descriptor())) put(carried);
    }
    if (const auto profile = ImageCodec::blob(header, "icc-profile-data"))
        for (ImageContainers::Carried& carried : ICCProfiles::textsOf(*profile)) put(carried);
}

// The interpretation decides where it is conclusive; otherwise the number of bands does. Two and
// four bands are taken as gray and RGB with one extra channel, and five or more give no answer.
// CMYK has to be matched by interpretation, since its four bands would read as RGB.
std::optional<std::string> colorModelOf(VipsInterpretation interpretation, int bands)
{
    switch (interpretation) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_scRGB: return "RGB";
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16: return "Gray";
    case VIPS_INTERPRETATION_CMYK: return "CMYK";
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LABQ: return "Lab";
    default:
        if (bands == 1 || bands == 2) return "Gray";
        if (bands == 3 || bands == 4) return "RGB";
        return std::nullopt;
    }
}

// Bits per channel, not per pixel. Complex and unset formats give nothing.
std::optional<double> depthOf(VipsBandFormat format)
{
    switch (format) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR: return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT: return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT: return 32;
    case VIPS_FORMAT_DOUBLE: return 64;
    default: return std::nullopt;
    }
}

std::optional<std::string> profileDescription(const void* data, std::size_t length)
{
    if (length == 0) return std::nullopt;
    const cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(length));
    if (!profile) return std::nullopt;
    std::optional<std::string> name;
    // The first call, without a buffer, asks for the size. It includes the terminating NUL, so a
    // size of 1 means an empty description.
    const cmsUInt32Number size = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (size > 1) {
        std::string text(size, '\0');
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), size);
        // Drops the terminator, which the second call wrote into the string itself.
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        if (!text.empty()) name = std::move(text);
    }
    // No return stands between the successful open and this close; an early exit added above would
    // have to close the profile too.
    cmsCloseProfile(profile);
    return name;
}

// ---- Summary --------------------------------------------------------------------------------

const PropertyValue* find(const std::optional<PropertyMap>& group, std::string_view key)
{
    // The pointer returned leads into the map, so it holds only while the properties are left
    // unchanged. A missing group and a missing key both give null.
    if (!group) return nullptr;
    const auto found = group->find(std::string(key));
    return found == group->end() ? nullptr : &found->second;
}

std::optional<std::string> textOf(const std::optional<PropertyMap>& group, std::string_view key)
{
    const PropertyValue* value = find(group, key);
    if (!value || value->kind != PropertyValue::Kind::text) return std::nullopt;
    return value->text;
}

// A value of another kind gives nothing, just like a missing one. Callers that must tell the two
// apart, such as positionOf, ask find() first.
std::optional<double> numberOf(const std::optional<PropertyMap>& group, std::string_view key)
{
    const PropertyValue* value = find(group, key);
    if (!value || value->kind != PropertyValue::Kind::number) return std::nullopt;
    return value->number;
}

std::size_t sizeOf(const std::optional<PropertyMap>& group) { return group ? group->size() : 0; }

bool isEmpty(const std::optional<PropertyMap>& group) { return sizeOf(group) == 0; }

// These keys, and the EXIF ones below, are left out both of the sensitive count and of the
// entries; adding a key here changes both.
constexpr std::array<std::string_view, 4> harmlessTIFFKeys{"Orientation", "XResolution", "YResolution",
                                                           "ResolutionUnit"};
constexpr std::array<std::string_view, 6> harmlessExifKeys{
    "ColorSpace", "PixelXDimension", "PixelYDimension", "ComponentsConfiguration", "ExifVersion", "FlashpixVersion"};
// The order matters: buildMetadataEntries lists these tags in this order, ahead of the remaining
// EXIF tags.
constexpr std::array<std::string_view, 13> cameraExifKeys{
    "LensModel",    "LensMake",        "DateTimeOriginal", "DateTimeDigitized",     "ExposureTime",
    "FNumber",      "ISOSpeedRatings", "FocalLength",      "FocalLengthIn35mmFilm", "Flash",
    "WhiteBalance", "ExposureProgram", "MeteringMode"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& keys, std::string_view key)
{
    return std::ranges::find(keys, key) != keys.end();
}

// The summary text shows degrees without a sign plus the side's letter, whereas the two numbers
// carry the side as their sign.
struct Coordinates {
    std::string summary;
    double latitude;
    double longitude;
};

// What the GPS tags say of the position: nothing, a position, or values no place has.
struct Position {
    std::optional<Coordinates> coordinates;
    // True only while the coordinates are empty. Empty coordinates with false mean that the tags
    // give no complete position, which is not an error.
    bool invalid = false;
};

constexpr std::string_view invalidPositionText = "Invalid GPS data";

Position positionOf(const ImageProperties& properties)
{
    if (isEmpty(properties.gps)) return {};
    const bool hasLatitude = find(properties.gps, Keys::gpsLatitude) != nullptr;
    const bool hasLongitude = find(properties.gps, Keys::gpsLongitude) != nullptr;
    // Half a position counts as none, not as an invalid one.
    if (!hasLatitude || !hasLongitude) return {};
    const auto latitude = numberOf(properties.gps, Keys::gpsLatitude);
    const auto longitude = numberOf(properties.gps, Keys::gpsLongitude);
    // A missing reference counts as north or east. One stored as something other than text also
    // falls back to the letter here, which is why validRef looks at the stored kind again.
    const std::string latitudeRef = textOf(properties.gps, Keys::gpsLatitudeRef).value_or("N");
    const std::string longitudeRef = textOf(properties.gps, Keys::gpsLongitudeRef).value_or("E");
    const auto upper = [](std::string text) {
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    // A reference that is there must be text naming a side, as EXIF writes it: one capital letter.
    const auto validRef = [&](std::string_view key, const std::string& ref, std::string_view first,
                              std::string_view second) {
        const PropertyValue* stored = find(properties.gps, key);
        return (stored == nullptr || stored->kind == PropertyValue::Kind::text) && (ref == first || ref == second);
    };
    // The tests for presence come first, as the ones after them read the values. The limits
    // themselves are allowed: latitude 90 passes, 91 is invalid.
    if (!latitude || !longitude || !std::isfinite(*latitude) || !std::isfinite(*longitude) ||
        std::fabs(*latitude) > 90.0 || std::fabs(*longitude) > 180.0 ||
        !validRef(Keys::gpsLatitudeRef, latitudeRef, "N", "S") ||
        !validRef(Keys::gpsLongitudeRef, longitudeRef, "E", "W"))
        return {std::nullopt, true};
    // A sign in the stored number is dropped and the reference alone decides the side: 33.8688
    // with "S" gives the text "33.86880° S" and the number -33.8688.
    const double absLatitude = std::fabs(*latitude);
    const double absLongitude = std::fabs(*longitude);
    Coordinates coordinates{
        printed("%.5f", absLatitude) + "° " + latitudeRef + ", " + printed("%.5f", absLongitude) + "° " + longitudeRef,
        upper(latitudeRef) == "S" ? -absLatitude : absLatitude,
        upper(longitudeRef) == "W" ? -absLongitude : absLongitude};
    return {std::move(coordinates), false};
}

// The flag may be set without a description, when only indirect traces of a camera or program were
// found.
struct Camera {
    bool hasCameraInfo = false;
    std::optional<std::string> description;
};

Camera cameraOf(const ImageProperties& properties)
{
    const std::string make = trimmed(textOf(properties.tiff, Keys::tiffMake).value_or(""));
    const std::string model = trimmed(textOf(properties.tiff, Keys::tiffModel).value_or(""));
    const std::string lens = trimmed(textOf(properties.exif, Keys::exifLensModel).value_or(""));
    if (!make.empty() || !model.empty()) {
        // Make "A", model "B" and lens "C" give "A B • C"; with either of the first two empty, the
        // other stands alone.
        std::string description = make.empty() ? model : model.empty() ? make : make + " " + model;
        if (!lens.empty()) description += " • " + lens;
        return {true, std::move(description)};
    }
    if (!lens.empty()) return {true, lens};
    // Without any name, a capture date or a software tag is still enough to set the flag. Presence
    // counts here, whatever the value's kind.
    return {find(properties.exif, Keys::exifDateTimeOriginal) != nullptr ||
                find(properties.tiff, Keys::tiffSoftware) != nullptr,
            std::nullopt};
}

// Counts keys, not values, so a list is one tag. Three GPS tags, an Orientation and a Make give 3
// + 0 + 1 = 4. The result can differ from the number of entries, which gain a line for the
// coordinates and lose values with empty text.
int sensitiveTagCountOf(const ImageProperties& properties)
{
    std::size_t count = sizeOf(properties.gps) + sizeOf(properties.iptc) + sizeOf(properties.makerApple) +
                        sizeOf(properties.exifAux) + sizeOf(properties.carried);
    if (properties.exif)
        for (const auto& [key, value] : *properties.exif) count += contains(harmlessExifKeys, key) ? 0 : 1;
    if (properties.tiff)
        for (const auto& [key, value] : *properties.tiff) count += contains(harmlessTIFFKeys, key) ? 0 : 1;
    return static_cast<int>(count);
}

// Collects entries in the order they are added. Sensitive values are formatted here and dropped
// when their text is empty; general ones arrive as finished text and are added as they are.
class EntryList {
public:
    void addSensitive(ImageMetadataCategory category, std::string key, const PropertyValue& value,
                      std::string_view bareKey)
    {
        // The bare key chooses the unit and format, while the other key is the one shown; they
        // differ when a prefix has been put before the name.
        std::string text = formatMetadataValue(value, bareKey);
        if (!text.empty()) entries_.emplace_back(category, std::move(key), std::move(text), true);
    }
    void addSensitive(ImageMetadataCategory category, const std::string& key, const PropertyValue& value)
    {
        addSensitive(category, key, value, key);
    }
    void addGeneral(std::string key, std::string value)
    {
        entries_.emplace_back(ImageMetadataCategory::general, std::move(key), std::move(value), false);
    }
    // Moves the list out, so it has to be the last call on the object.
    std::vector<ImageMetadataEntry> take() { return std::move(entries_); }

private:
    std::vector<ImageMetadataEntry> entries_;
};

// Builds the entries in display order: position, camera, device, author, maker notes, then general
// facts. Each block leaves out the keys that another block lists, so a stored tag appears once.
// The GPS text may also be the notice of an invalid position.
std::vector<ImageMetadataEntry> buildMetadataEntries(const std::string& path, std::int64_t fileSize,
                                                     const ImageProperties& properties,
                                                     const std::optional<std::string>& gpsSummary)
{
    using Category = ImageMetadataCategory;
    EntryList entries;

    if (!isEmpty(properties.gps) && gpsSummary)
        entries.addSensitive(Category::gps, "Coordinates", PropertyValue::makeText(*gpsSummary));
    // The two side references get no entry of their own, though sensitiveTagCountOf does count
    // them.
    if (properties.gps)
        for (const auto& [key, value] : *properties.gps)
            if (key != Keys::gpsLatitudeRef && key != Keys::gpsLongitudeRef)
                entries.addSensitive(Category::gps, key, value);

    for (const std::string_view key : {Keys::tiffMake, Keys::tiffModel})
        if (const PropertyValue* value = find(properties.tiff, key))
            entries.addSensitive(Category::camera, std::string(key), *value);
    for (const std::string_view key : cameraExifKeys)
        if (const PropertyValue* value = find(properties.exif, key))
            entries.addSensitive(Category::camera, std::string(key), *value);
    // The rest of the EXIF group, without the camera tags already added above and the harmless
    // ones.
    if (properties.exif)
        for (const auto& [key, value] : *properties.exif)
            if (!contains(cameraExifKeys, key) && !contains(harmlessExifKeys, key))
                entries.addSensitive(Category::camera, key, value);

    if (properties.tiff)
        for (const auto& [key, value] : *properties.tiff)
            if (key != Keys::tiffMake && key != Keys::tiffModel && key != Keys::tiffArtist &&
                key != Keys::tiffCopyright && !contains(harmlessTIFFKeys, key))
                entries.addSensitive(Category::device, key, value);

    for (const std::string_view key : {Keys::tiffArtist, Keys::tiffCopyright})
        if (const PropertyValue* value = find(properties.tiff, key))
            entries.addSensitive(Category::author, std::string(key), *value);
    if (properties.iptc)
        for (const auto& [key, value] : *properties.iptc) entries.addSensitive(Category::author, key, value);
    if (properties.carried)
        for (const auto& [key, value] : *properties.carried) entries.addSensitive(Category::author, key, value);

    if (properties.exifAux)
        for (const auto& [key, value] : *properties.exifAux) entries.addSensitive(Category::makerNotes, key, value);
    // The prefix is for display only. Formatting gets the bare key, whereas the keys of the group
    // above already contain their maker's name.
    if (properties.makerApple)
        for (const auto& [key, value] : *properties.makerApple)
            entries.addSensitive(Category::makerNotes, "Apple." + key, value, key);

    if (properties.pixelWidth > 0 && properties.pixelHeight > 0)
        entries.addGeneral(std::string(Keys::dimensions), std::to_string(properties.pixelWidth) + " × " +
                                                              std::to_string(properties.pixelHeight) + " px");
    entries.addGeneral(std::string(Keys::fileSize), ByteCountFormatter::string(fileSize));
    std::string extension = std::filesystem::path(path).filename().extension().string();
    // The format comes from the file name, not from the content: "a.jpeg" gives "JPEG". A name
    // ending in a dot has the extension "." and gets no entry.
    if (extension.size() > 1) {
        extension.erase(0, 1);
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        entries.addGeneral("Format", extension);
    }
    if (properties.colorModel) entries.addGeneral("ColorModel", *properties.colorModel);
    if (properties.profileName) entries.addGeneral("ProfileName", *properties.profileName);
    if (properties.depth)
        entries.addGeneral("BitDepth", std::to_string(static_cast<long long>(*properties.depth)) + "-bit");
    // Tested after cutting off the fraction, so that a density of 0.5 gives no entry instead of "0
    // DPI".
    if (properties.dpiWidth && static_cast<long long>(*properties.dpiWidth) > 0)
        entries.addGeneral("DPI", std::to_string(static_cast<long long>(*properties.dpiWidth)) + " DPI");
    return entries.take();
}

std::string formatNumber(double number)
{
    const double nearest = std::round(number);
    // Values within 0.0001 of a whole number are shown as whole: 2.00004 gives "2", while 2.5
    // gives "2.5000". The upper limit keeps the cast within the range of long long, beyond which
    // it would be undefined.
    if (std::fabs(number - nearest) < 0.0001 && std::fabs(nearest) < 9.2e18)
        return std::to_string(static_cast<long long>(nearest));
    return printed("%.4f", number);
}

// At most `limit` characters (code points), counted in UTF-8.
std::size_t codePointCount(std::string_view text)
{
    // Bytes of the form 10xxxxxx continue a character in UTF-8, so counting all the others counts
    // the characters.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

std::string firstCodePoints(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) {
            // Cuts just before the first byte of the character after the limit, so none is split.
            // For "aé€" and a count of 2 the cut is at byte 3, after the two bytes of "é".
            if (seen == count) return std::string(text.substr(0, index));
            ++seen;
        }
    }
    return std::string(text);
}

}  // namespace

std::optional<ImageProperties> readProperties(const std::filesystem::path& path)
{
    const RegularFile file = RegularFile::open(path);
    // A file that cannot be opened gives the same empty result as one whose header cannot be read.
    if (!file.isOpen()) return std::nullopt;
    return readProperties(file);
}

std::optional<ImageProperties> readProperties(const RegularFile& file)
{
    const auto header = ImageCodec::openHeader(file);
    if (!header) return std::nullopt;
    ImageProperties properties;
    properties.pixelWidth = header->width();
    properties.pixelHeight = header->height();
    properties.colorModel = colorModelOf(header->interpretation(), header->bands());
    properties.depth = depthOf(header->format());
    // libvips holds the resolution in pixels per millimetre, and an inch has 25.4 of them: 10
    // becomes 254 DPI.
    if (header->xres() > 0) properties.dpiWidth = header->xres() * 25.4;
    if (const auto profile = ImageCodec::blob(*header, "icc-profile-data"))
        properties.profileName = profileDescription(profile->data(), profile->size());
    // Has to run before readCarried, which needs the XMP size and adds to the carried group that
    // may already hold the thumbnail.
    const std::size_t xmpSize = readMetadata(file, ImageCodec::blob(*header, "exif-data"), properties);
    readCarried(file, *header, xmpSize, properties);
    return properties;
}

// The key selects a unit for a few known number tags; any other key, or a value outside a tag's
// expected range, falls through to the plain number. Text, lists and data are formatted by kind
// alone.
std::string formatMetadataValue(const PropertyValue& value, std::string_view key)
{
    using Kind = PropertyValue::Kind;
    if (value.kind == Kind::number) {
        const double number = value.number;
        // Times below a second are shown as a fraction: 0.004 gives 1 / 0.004 = 250, so "1/250 s".
        if (key == Keys::exifExposureTime && number > 0 && number < 1) {
            const double reciprocal = std::round(1.0 / number);
            // For a tiny time such as 1e-20 the reciprocal does not fit into long long, so it is
            // printed as a floating-point number instead.
            const std::string denominator = reciprocal < 9.2e18
                                                ? std::to_string(std::max(1LL, static_cast<long long>(reciprocal)))
                                                : printed("%.0f", reciprocal);
            return "1/" + denominator + " s";
        }
        if (key == Keys::exifExposureTime && number >= 1) return printed("%.2f s", number);
        // Two significant digits: 2.8 gives "f/2.8" and 11 gives "f/11".
        if (key == Keys::exifFNumber && number > 0) return printed("f/%.2g", number);
        if (key == Keys::exifFocalLength && number > 0) return printed("%.1f mm", number);
        // The fraction is cut off, so 26.7 gives "26 mm"; a value below 1 falls through to the
        // plain number. Capping comes before the cast, which would otherwise overflow.
        if (key == Keys::exifFocalLenIn35mmFilm && std::trunc(number) > 0)
            return std::to_string(static_cast<long long>(std::min(number, 9.2e18))) + " mm (35mm eq.)";
        if (key == Keys::gpsAltitude) return printed("%.1f m", number);
        return formatNumber(number);
    }
    switch (value.kind) {
    case Kind::text: return trimmed(value.text);
    case Kind::list: {
        std::string joined;
        // At most eight elements are looked at; ten give the first eight followed by " (+2)".
        // Blank ones are skipped but still use up a place.
        const std::size_t shown = std::min<std::size_t>(value.elements.size(), 8);
        for (std::size_t index = 0; index < shown; ++index) {
            // The empty key means that elements are formatted without the unit of the tag they
            // belong to.
            const std::string text = formatMetadataValue(value.elements[index], "");
            if (text.empty()) continue;
            if (!joined.empty()) joined += ", ";
            joined += text;
        }
        if (value.elements.size() > 8) joined += " (+" + std::to_string(value.elements.size() - 8) + ")";
        return joined;
    }
    case Kind::data: return "<" + std::to_string(value.byteCount) + " bytes>";
    default: {
        std::string text = trimmed(value.text);
        // Up to 120 characters stay whole; from 121 on, 117 are kept and the ellipsis makes 118.
        // Only this fallback kind is shortened, plain text above is not.
        if (codePointCount(text) >= 121) text = firstCodePoints(text, 117) + "…";
        return text;
    }
    }
}

// Works from its arguments alone and does not open the file, so the path serves only for the name
// and the extension.
ImageMetadataSummary summarize(const std::string& path, std::int64_t fileSize, const ImageProperties& properties)
{
    const Position position = positionOf(properties);
    const auto& coordinates = position.coordinates;
    const Camera camera = cameraOf(properties);
    const bool hasAuthorOrIPTC = !isEmpty(properties.iptc) || find(properties.tiff, Keys::tiffArtist) != nullptr ||
                                 find(properties.tiff, Keys::tiffCopyright) != nullptr;
    const bool hasMakerNotes = !isEmpty(properties.makerApple) || !isEmpty(properties.exifAux);
    // Set for a valid position only. For an invalid one the summary's own GPS fields stay empty,
    // and the notice goes to the entry list alone.
    const std::optional<std::string> gpsSummary =
        coordinates ? std::optional<std::string>(coordinates->summary) : std::nullopt;
    // The arguments go by position, and neighbours such as width and height or latitude and
    // longitude share a type, so swapping two of them would still compile.
    return ImageMetadataSummary(
        path, std::filesystem::path(path).filename().string(), fileSize, properties.pixelWidth, properties.pixelHeight,
        !isEmpty(properties.gps), gpsSummary, coordinates ? std::optional<double>(coordinates->latitude) : std::nullopt,
        coordinates ? std::optional<double>(coordinates->longitude) : std::nullopt, camera.hasCameraInfo,
        camera.description, hasAuthorOrIPTC, hasMakerNotes, sensitiveTagCountOf(properties),
        buildMetadataEntries(path, fileSize, properties,
                             position.invalid ? std::optional<std::string>(invalidPositionText) : gpsSummary));
}

}  // namespace quorvex::ImageMetadataInspection
