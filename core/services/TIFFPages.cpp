/*
 * Walks the pages of a TIFF file through libtiff, either to report how they are stored and what
 * metadata the later ones carry, or to write a copy stripped of metadata. The three entry points
 * open their own handle on the caller's descriptor and step from page to page with
 * TIFFReadDirectory, which replaces the fields of the page before. For the copy, a page's tags go
 * first, then its compressed strips or tiles, undecoded, then its directory. Errors from the
 * library gather in a Complaints object shared by the handles of one call, which must outlive
 * them. The copy reads it once more at the end, because a failed directory read looks just like
 * the last page.
 */
#include "core/services/TIFFPages.hpp"

#include "core/services/ICCProfiles.hpp"

#include "platform/RegularFile.hpp"
#include "platform/StagedFile.hpp"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex::TIFFPages {

namespace {

using ImageContainers::CompressionClass;
using ImageContainers::PageStorage;
using ImageContainers::Photometric;

// A damaged file must not make the library allocate without bound.
constexpr tmsize_t largestAllocation = 256 << 20;
// Pixel data passes through one buffer of this size, so a large strip never sits in memory whole:
// 2.5 MiB goes through in reads of 1, 1 and 0.5 MiB.
constexpr std::size_t pieceSize = 1 << 20;

// The library's last complaint about one open file.
struct Complaints {
    // Empty means that no error was reported so far; copyWithoutMetadata relies on this after its
    // last page. A later error replaces an earlier one.
    std::string last;
};

// An error handler for a single handle. Returning 1 marks the message as dealt with, so the
// library's global handler does not print it too.
int complain(TIFF*, void* context, const char*, const char* format, va_list arguments)
{
    // A longer message is cut to 511 characters and still ends with a NUL.
    std::array<char, 512> text{};
    std::vsnprintf(text.data(), text.size(), format, arguments);
    static_cast<Complaints*>(context)->last = text.data();
    return 1;
}

// Warnings must stay out of Complaints: any text there makes a finished copy fail as damaged.
int ignore(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    // Closing a handle opened for writing also flushes what is still pending, so it can report
    // errors while it runs.
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TIFFHandle = std::unique_ptr<TIFF, Closer>;

// The library closes the descriptor it is given: it gets a duplicate.
TIFFHandle openOn(int descriptor, const char* mode, Complaints& complaints)
{
    const int duplicate = ::dup(descriptor);
    if (duplicate < 0) throw std::system_error(errno, std::generic_category(), "no descriptor for the TIFF file");
    // The duplicate shares its offset, which an earlier use moved; the library starts where it is.
    ::lseek(duplicate, 0, SEEK_SET);
    // The options are needed just for the opening and are freed right after it, but the handle
    // keeps the address of `complaints` and writes to it until it is closed.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, largestAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, complain, &complaints);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore, nullptr);
    TIFF* tiff = TIFFFdOpenExt(duplicate, "image", mode, options);
    TIFFOpenOptionsFree(options);
    // A failed open does not take over the duplicate, so it is closed here; after a successful one
    // TIFFClose does that.
    if (!tiff) ::close(duplicate);
    return TIFFHandle(tiff);
}

// Adds the library's last message, where there is one, after a colon; otherwise `what` stands
// alone.
[[noreturn]] void fail(ImageFault fault, const std::string& what, const Complaints& complaints)
{
    throw ImageContainers::ImageFailure(fault, complaints.last.empty() ? what : what + ": " + complaints.last);
}

// Codes not listed, uncompressed data among them, count as lossless.
CompressionClass classOf(int compression)
{
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_JBIG: return CompressionClass::bilevel;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
    case COMPRESSION_JP2000:
    case COMPRESSION_WEBP:
    case COMPRESSION_JXL: return CompressionClass::lossy;
    default: return CompressionClass::lossless;
    }
}

// The three Lab encodings become one value; anything not listed, such as LogLuv, becomes `other`.
Photometric photometricOf(int photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return Photometric::whiteIsZero;
    case PHOTOMETRIC_MINISBLACK: return Photometric::blackIsZero;
    case PHOTOMETRIC_RGB: return Photometric::rgb;
    case PHOTOMETRIC_PALETTE: return Photometric::palette;
    case PHOTOMETRIC_SEPARATED: return Photometric::cmyk;
    case PHOTOMETRIC_YCBCR: return Photometric::ycbcr;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return Photometric::lab;
    default: return Photometric::other;
    }
}

// ---- Tags a page keeps --------------------------------------------------------------------------

template <typename T>
void copyValue(TIFF* in, TIFF* out, ttag_t tag)
{
    // T must be exactly the type the library uses for the tag. The value comes back through a
    // variable argument list, so the compiler checks nothing, and a T that is too narrow would
    // have its neighbours in memory overwritten. A tag the page lacks stays unset in the output.
    T value{};
    if (TIFFGetField(in, tag, &value)) TIFFSetField(out, tag, value);
}

// For tags that the library hands over as two 16-bit numbers in one call, such as the page number
// and the page total.
void copyPair(TIFF* in, TIFF* out, ttag_t tag)
{
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    if (TIFFGetField(in, tag, &first, &second)) TIFFSetField(out, tag, first, second);
}

// Fields of a fixed number of reals.
void copyReals(TIFF* in, TIFF* out, ttag_t tag)
{
    // The array belongs to the library. No count goes with it, since the tag itself fixes the
    // length: two reals for the white point, six for the primaries.
    float* values = nullptr;
    if (TIFFGetField(in, tag, &values) && values) TIFFSetField(out, tag, values);
}

// Fields of a byte count and the bytes.
void copyBlock(TIFF* in, TIFF* out, ttag_t tag)
{
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(in, tag, &count, &data) && data) TIFFSetField(out, tag, count, data);
}

// This is a list of what stays: a tag not named here does not reach the output, which is how
// artist, dates, XMP, EXIF and GPS get left behind. Adding a tag here makes it survive the
// cleaning.
void copyPictureTags(TIFF* in, TIFF* out)
{
    for (const ttag_t tag : {TIFFTAG_SUBFILETYPE, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                             TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH})
        copyValue<std::uint32_t>(in, out, tag);
    // The compression first: the fields of its codec (predictor, fax options, tables) follow it.
    for (const ttag_t tag :
         {TIFFTAG_COMPRESSION, TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_FILLORDER,
          TIFFTAG_PLANARCONFIG, TIFFTAG_ORIENTATION, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT, TIFFTAG_INKSET,
          TIFFTAG_THRESHHOLDING, TIFFTAG_YCBCRPOSITIONING, TIFFTAG_PREDICTOR})
        copyValue<std::uint16_t>(in, out, tag);
    for (const ttag_t tag : {TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS}) copyValue<std::uint32_t>(in, out, tag);
    for (const ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        copyValue<float>(in, out, tag);
    for (const ttag_t tag : {TIFFTAG_PAGENUMBER, TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_HALFTONEHINTS})
        copyPair(in, out, tag);
    for (const ttag_t tag :
         {TIFFTAG_WHITEPOINT, TIFFTAG_PRIMARYCHROMATICITIES, TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_REFERENCEBLACKWHITE})
        copyReals(in, out, tag);
    // JPEG strips may leave out their quantisation and Huffman tables and rely on this tag. As
    // they are copied undecoded, they could not be read without it.
    copyBlock(in, out, TIFFTAG_JPEGTABLES);
    // The colour data of the profile stays, its texts go.
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile) {
        const auto cleaned = ICCProfiles::withoutTexts({static_cast<const unsigned char*>(profile), profileSize});
        // A profile that cannot be cleaned stops the whole copy: keeping it could keep its texts,
        // and dropping it would change the colours.
        if (!cleaned)
            throw ImageContainers::CannotClean(CleanRefusal::damagedProfile, "a page's colour profile is damaged");
        // The library makes its own copy of the bytes, so `cleaned` may end with this block.
        TIFFSetField(out, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(cleaned->size()), cleaned->data());
    }

    // The three arrays hold 2^BitsPerSample entries each, 256 for 8 bits, and the library takes
    // that length from the output's own tag. BitsPerSample must therefore be set before this, as
    // SamplesPerPixel must be before the extra samples.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue)) TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
}

// The compressed strips or tiles of the current page, each in pieces.
void copyPixelData(const RegularFile& source, TIFF* in, TIFF* out, const Complaints& complaints)
{
    // Strips are matched by index, so both sides must arrive at the same count from their size
    // tags. 1000 rows at 300 a strip make 4 strips, or 12 when three samples lie in separate
    // planes.
    const bool tiled = TIFFIsTiled(in) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    if (count != (tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out)))
        throw ImageContainers::ImageFailure(ImageFault::dataNotCopied,
                                            "The TIFF page's strips cannot be copied as they are.");
    // Both arrays belong to the input handle and describe its current page; they must not be used
    // after the next directory is read.
    std::uint64_t* offsets = nullptr;
    std::uint64_t* sizes = nullptr;
    if (!TIFFGetField(in, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !offsets || !sizes)
        fail(ImageFault::damaged, "The TIFF page has no pixel data", complaints);
    const auto fileSize = static_cast<std::uint64_t>(source.status().st_size);
    std::vector<unsigned char> piece(pieceSize);
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint64_t offset = offsets[index];
        const std::uint64_t size = sizes[index];
        // Compared by subtraction, because offset + size from a damaged file could wrap around. In
        // a file of 1000 bytes, offset 900 with size 200 fails, as 200 exceeds the 100 left. A
        // size of 0 passes and writes nothing.
        if (offset > fileSize || size > fileSize - offset)
            throw ImageContainers::ImageFailure(ImageFault::damaged, "The TIFF file ends early.");
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, piece.size()));
            // pread leaves the file offset alone, which the library's duplicate shares. A short
            // read is fine, since the loop goes on from what arrived; a read of 0 means the file
            // has shrunk since its size was taken.
            const ssize_t read = ::pread(source.descriptor(), piece.data(), wanted, static_cast<off_t>(offset + done));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) throw ImageContainers::ImageFailure(ImageFault::damaged, "The TIFF file cannot be read.");
            // Each write to the same strip or tile appends to it.
            const tmsize_t written = tiled ? TIFFWriteRawTile(out, index, piece.data(), read)
                                           : TIFFWriteRawStrip(out, index, piece.data(), read);
            if (written != read) fail(ImageFault::notWritten, "Writing the cleaned TIFF failed", complaints);
            done += static_cast<std::uint64_t>(read);
        }
    }
}

}  // namespace

// Gives one element a page, in file order, or nothing when the library cannot open the file as a
// TIFF.
std::optional<std::vector<PageStorage>> storageOf(int descriptor)
{
    Complaints complaints;
    // "m" turns memory mapping off, so the library reads through the descriptor instead.
    const TIFFHandle in = openOn(descriptor, "rm", complaints);
    if (!in) return std::nullopt;
    std::vector<PageStorage> pages;
    // Opening has already loaded the first directory, so the body runs before the first step.
    do {
        std::uint16_t bits = 1;
        // Photometric is asked for without a library default, so this value stands when the page
        // has none. A page with none of the three tags comes out as 1 bit, white is zero,
        // lossless.
        std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(in.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
        pages.push_back({bits, photometricOf(photometric), classOf(compression)});
    } while (TIFFReadDirectory(in.get()));
    return pages;
}

// Lists metadata from the second page on, under keys such as "Page 2.Artist". A file that cannot
// be opened gives an empty list.
std::vector<ImageContainers::Carried> laterPagesCarry(int descriptor)
{
    std::vector<ImageContainers::Carried> carried;
    Complaints complaints;
    const TIFFHandle in = openOn(descriptor, "rm", complaints);
    if (!in) return carried;
    static constexpr std::pair<ttag_t, const char*> texts[] = {{TIFFTAG_ARTIST, "Artist"},
                                                               {TIFFTAG_IMAGEDESCRIPTION, "ImageDescription"},
                                                               {TIFFTAG_MAKE, "Make"},
                                                               {TIFFTAG_MODEL, "Model"},
                                                               {TIFFTAG_SOFTWARE, "Software"},
                                                               {TIFFTAG_DATETIME, "DateTime"},
                                                               {TIFFTAG_HOSTCOMPUTER, "HostComputer"},
                                                               {TIFFTAG_COPYRIGHT, "Copyright"},
                                                               {TIFFTAG_DOCUMENTNAME, "DocumentName"},
                                                               {TIFFTAG_PAGENAME, "PageName"}};
    // Binary blocks are listed by their length and not their content, for example "<1234 bytes>".
    static constexpr std::pair<ttag_t, const char*> blocks[] = {
        {TIFFTAG_XMLPACKET, "XMP"}, {TIFFTAG_PHOTOSHOP, "PhotoshopResources"}, {TIFFTAG_RICHTIFFIPTC, "IPTC"}};
    // The value of these tags is the file offset of a further directory. That directory is not
    // opened; its presence alone is reported.
    static constexpr std::pair<ttag_t, const char*> directories[] = {{TIFFTAG_EXIFIFD, "EXIF"},
                                                                     {TIFFTAG_GPSIFD, "GPS"}};
    // The first page is current after opening, so the first step already lands on page 2.
    for (int page = 2; TIFFReadDirectory(in.get()); ++page) {
        const std::string prefix = "Page " + std::to_string(page) + ".";
        for (const auto& [tag, name] : texts) {
            char* text = nullptr;
            if (TIFFGetField(in.get(), tag, &text) && text) carried.push_back({prefix + name, text});
        }
        for (const auto& [tag, name] : blocks) {
            std::uint32_t count = 0;
            void* data = nullptr;
            if (TIFFGetField(in.get(), tag, &count, &data) && data && count > 0)
                carried.push_back({prefix + name, "<" + std::to_string(count) + " bytes>"});
        }
        for (const auto& [tag, name] : directories) {
            std::uint64_t offset = 0;
            if (TIFFGetField(in.get(), tag, &offset) && offset != 0) carried.push_back({prefix + name, "<directory>"});
        }
        std::uint32_t profileSize = 0;
        void* profile = nullptr;
        if (TIFFGetField(in.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile)
            for (auto& text : ICCProfiles::textsOf({static_cast<const unsigned char*>(profile), profileSize}))
                carried.push_back({prefix + text.key, std::move(text.value)});
    }
    return carried;
}

// Writes one output page for each input page. When it throws, pages already written remain in
// `output`, which is then not a complete copy.
void copyWithoutMetadata(const RegularFile& source, StagedFile& output)
{
    // Declared before both handles and so destroyed after them: closing them may still report an
    // error into it.
    Complaints complaints;
    const TIFFHandle in = openOn(source.descriptor(), "rm", complaints);
    if (!in) fail(ImageFault::damaged, "The TIFF file cannot be read", complaints);
    // The same byte order and, for a BigTIFF, the same large offsets.
    std::string mode = "w";
    // Samples wider than a byte are copied as they lie in the file, so an output in the other byte
    // order would have them read back swapped.
    mode += TIFFIsBigEndian(in.get()) ? "b" : "l";
    if (TIFFIsBigTIFF(in.get())) mode += "8";
    TIFFHandle out = openOn(output.descriptor(), mode.c_str(), complaints);
    if (!out) fail(ImageFault::notWritten, "The cleaned TIFF cannot be written", complaints);
    do {
        // Old-style JPEG points to its tables by file offsets in tags of its own, which the tag
        // copy does not carry over. The page is refused before any of it is written.
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_OJPEG)
            throw ImageContainers::CannotClean(CleanRefusal::oldJPEGInTIFF, "old JPEG-in-TIFF compression");
        // Tags come before pixels: the output's strip or tile layout, which copyPixelData compares
        // and writes into, follows from them.
        copyPictureTags(in.get(), out.get());
        copyPixelData(source, in.get(), out.get(), complaints);
        // Ends the page and clears the output's fields, so a tag that the next page lacks is not
        // inherited from this one.
        if (!TIFFWriteDirectory(out.get())) fail(ImageFault::notWritten, "Writing the cleaned TIFF failed", complaints);
    } while (TIFFReadDirectory(in.get()));
    // A directory that could not be read would leave its page behind.
    if (!complaints.last.empty()) fail(ImageFault::damaged, "The TIFF file is damaged", complaints);
}

}  // namespace quorvex::TIFFPages
