/*
 * Builds one PDF out of the pages of other PDFs and of images, each image on a page of its own, in
 * the order of the append calls. Image data goes to temporary spools as it is appended, as the
 * original JPEG bytes or as compressed rows, and the document keeps just the place of each run.
 * write then pulls the data from the spools and the source PDFs, so both must live until it is
 * done. An input that can't be used comes back as an error and not as an exception, though a spool
 * that fails during a JPEG copy throws.
 */
#include "core/services/PDFMergeDocument.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ImageCodec.hpp"
#include "core/services/ImageContainers.hpp"
#include "platform/Log.hpp"
#include "platform/RegularFile.hpp"

#include <fcntl.h>
#include <unistd.h>

// Must stand before the first qpdf header, since the headers read it while they are compiled.
#define POINTERHOLDER_TRANSITION 4  // std::shared_ptr throughout, no deprecated holder
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex {

namespace {

// An unnamed temporary file that page data waits in until the document is written.
class Spool {
public:
    explicit Spool(int folder)
    {
        // O_TMPFILE makes a file without a name on the volume of `folder`, so nothing is left
        // behind after a crash. Where the file system doesn't support it, the open fails and
        // tmpfile takes over.
        descriptor_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            fallback_ = std::tmpfile();
            if (!fallback_) throw std::system_error(errno, std::generic_category(), "temporary file");
            descriptor_ = ::fileno(fallback_);
        }
    }
    ~Spool()
    {
        // fclose also closes the descriptor that fileno gave, so just one of the two may run; a
        // second close could hit a number already given to another file.
        if (fallback_) std::fclose(fallback_);
        else if (descriptor_ >= 0) ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    [[nodiscard]] off_t size() const { return size_; }

    void append(const unsigned char* data, std::size_t length)
    {
        // pwrite may take less than it was given. size_ grows by what was really written, so with
        // 100 bytes of which 60 land, the next round writes the other 40 right behind them.
        while (length > 0) {
            const ssize_t written = ::pwrite(descriptor_, data, length, size_);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) throw std::system_error(errno, std::generic_category(), "temporary file");
            data += written;
            length -= static_cast<std::size_t>(written);
            size_ += written;
        }
    }

    // Bytes [offset, offset + length) into `pipeline`, a piece at a time.
    void pipe(off_t offset, off_t length, Pipeline& pipeline) const
    {
        // A buffer of 1 MiB bounds the memory used, however large the image is.
        std::vector<unsigned char> buffer(1 << 20);
        while (length > 0) {
            const ssize_t count = ::pread(descriptor_, buffer.data(),
                                          static_cast<std::size_t>(std::min<off_t>(length, buffer.size())), offset);
            if (count < 0 && errno == EINTR) continue;
            // A count of 0 means the file ends before the promised length. errno says nothing
            // then, so EIO stands in for it.
            if (count <= 0) throw std::system_error(count < 0 ? errno : EIO, std::generic_category(), "temporary file");
            pipeline.write(buffer.data(), static_cast<std::size_t>(count));
            offset += count;
            length -= count;
        }
        // qpdf expects the provider of stream data to finish the pipeline, also when the length is
        // 0 and nothing was written.
        pipeline.finish();
    }

private:
    int descriptor_ = -1;
    std::FILE* fallback_ = nullptr;
    off_t size_ = 0;
};

// The end of a pipeline: appends to a spool.
class SpoolSink final : public Pipeline {
public:
    explicit SpoolSink(Spool& spool) : Pipeline("spool", nullptr), spool_(spool) {}
    void write(unsigned char const* data, size_t length) override { spool_.append(data, length); }
    // A compressor passes its finish on to here. The spool stays open, as the next image is
    // appended to it.
    void finish() override {}

private:
    Spool& spool_;
};

// Where one stream's data waits.
struct SpooledData {
    // Not owned: the spool lives in the document's State, and this place is read as late as write.
    const Spool* spool = nullptr;
    off_t offset = 0;
    off_t length = 0;
};

}  // namespace

struct PDFMergeDocument::State {
    explicit State(int folder) : pixels(folder), masks(folder) {}

    QPDF document;
    // Pages are copied from these when the document is written, so they live as long as it.
    std::vector<std::unique_ptr<QPDF>> sources;
    // Two spools, because colour and mask rows of one image are written in turn. In a single file
    // they would interleave, and a stream needs its bytes in one unbroken run.
    Spool pixels;
    Spool masks;
};

namespace {

// One image as PDF image data, waiting in the spools.
struct ImageSamples {
    int width = 0;
    int height = 0;
    bool gray = false;
    SpooledData data;
    bool isJPEG = false;                                // `data` is the source file itself
    // Absent when the image has no transparency; a JPEG taken as it is never has one.
    std::optional<SpooledData> alpha;                   // Flate-compressed 8-bit soft mask
    std::optional<std::vector<unsigned char>> profile;  // the colours' ICC profile
};

vips::VImage eightBit(const vips::VImage& image)
{
    if (image.format() == VIPS_FORMAT_UCHAR) return image;
    // The shift keeps the upper 8 of 16 bits, so 65535 becomes 255 and 32768 becomes 128. Without
    // it, everything above 255 would be clipped to white.
    return image.cast(VIPS_FORMAT_UCHAR, vips::VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
}

bool isGray(const vips::VImage& image)
{
    const auto interpretation = image.interpretation();
    return interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16;
}

// A baseline or progressive JPEG that needs no turning goes into the PDF as it is: no second
// compression, no loss. Its bytes are copied into the spool without its metadata (EXIF, XMP,
// comments, further images), which the PDF would carry unseen.
std::optional<ImageSamples> passThroughJPEG(const RegularFile& file, Spool& spool)
{
    const auto header = ImageCodec::openHeader(file);
    // A typeof of 0 means the field is absent; get_string would throw for it.
    if (!header || header->get_typeof("vips-loader") == 0) return std::nullopt;
    // Compares the start alone, since the loader's name carries a suffix for the kind of input, as
    // in "jpegload_buffer".
    if (std::string(header->get_string("vips-loader")).rfind("jpegload", 0) != 0) return std::nullopt;
    // Orientation 1 is upright. Any other value, such as 6 for a quarter turn, goes through
    // decoding, which turns the pixels.
    if (header->get_typeof("orientation") != 0 && header->get_int("orientation") != 1) return std::nullopt;
    const bool gray = header->bands() == 1 && isGray(*header);
    const bool rgb = header->bands() == 3 && header->interpretation() == VIPS_INTERPRETATION_sRGB;
    // Other layouts, such as a CMYK JPEG with 4 bands, are decoded and converted to sRGB.
    if (!gray && !rgb) return std::nullopt;
    // The start is noted before the copy and the length filled in after it, when the size without
    // metadata is known.
    SpooledData data{&spool, spool.size(), 0};
    try {
        ImageContainers::copyJPEGWithoutMetadata(
            file, [&](const unsigned char* bytes, std::size_t size) { spool.append(bytes, size); });
    } catch (const std::system_error&) {
        // Has to be caught before runtime_error, its base class; otherwise a full disk would look
        // like a JPEG that can't be copied.
        throw;  // the spool's own failure
    } catch (const std::runtime_error&) {
        // Bytes already copied stay in the spool but no stream refers to them; the next run begins
        // behind them.
        return std::nullopt;  // decoded instead
    }
    data.length = spool.size() - data.offset;
    return ImageSamples{
        header->width(), header->height(), gray, data, true, {}, ImageCodec::blob(*header, "icc-profile-data")};
}

// Rows of the decoded image, colour and mask apart, each compressed into its spool.
struct RowWriter {
    // 1 for gray and 3 for RGB, alpha not counted.
    int colourBands;
    Pipeline* colour;
    // Null when the image has no alpha; rows then go to `colour` untouched.
    Pipeline* mask;
    std::vector<unsigned char> colourRow;
    std::vector<unsigned char> maskRow;
    // What a write threw, kept until vips_sink_disc has returned and it can be thrown again.
    std::exception_ptr error;

    // The library hands over strips from top to bottom, one call at a time, which the compressors
    // rely on because their output can't be reordered.
    static int write(VipsRegion* region, VipsRect* area, void* context)
    {
        auto& writer = *static_cast<RowWriter*>(context);
        // No exception may cross the image library's C frames.
        try {
            const int bands = region->im->Bands;
            for (int y = area->top; y < area->top + area->height; ++y) {
                const auto* row = reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, area->left, y));
                if (!writer.mask) {
                    // Without a mask the row is already packed: 100 pixels of 3 bands are 300
                    // bytes.
                    writer.colour->write(row, static_cast<std::size_t>(area->width) * bands);
                    continue;
                }
                writer.colourRow.resize(static_cast<std::size_t>(area->width) * writer.colourBands);
                writer.maskRow.resize(static_cast<std::size_t>(area->width));
                // Splits interleaved pixels. In an RGBA row, pixel 2 starts at byte 8: bytes 8 to
                // 10 go to colourRow at 6 to 8, and byte 11, the last band, to maskRow at 2.
                for (int x = 0; x < area->width; ++x) {
                    std::copy_n(row + static_cast<std::ptrdiff_t>(x) * bands, writer.colourBands,
                                writer.colourRow.begin() + static_cast<std::ptrdiff_t>(x) * writer.colourBands);
                    writer.maskRow[static_cast<std::size_t>(x)] =
                        row[static_cast<std::ptrdiff_t>(x) * bands + bands - 1];
                }
                writer.colour->write(writer.colourRow.data(), writer.colourRow.size());
                writer.mask->write(writer.maskRow.data(), writer.maskRow.size());
            }
        } catch (...) {
            writer.error = std::current_exception();
            // A result other than 0 makes the library stop and vips_sink_disc fail.
            return -1;
        }
        return 0;
    }
};

std::optional<ImageSamples> decodedSamples(const RegularFile& file, const std::string& fileName, Spool& pixels,
                                           Spool& masks)
{
    const auto upright = ImageCodec::loadUpright(file, ImageResizePreset::original);
    if (!upright) return std::nullopt;
    // The spools already hold earlier images, so this image's runs start at their present ends.
    const off_t pixelsStart = pixels.size();
    const off_t masksStart = masks.size();
    try {
        const bool gray = isGray(*upright);
        const vips::VImage image =
            eightBit(upright->colourspace(gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
        const int colourBands = gray ? 1 : 3;
        const bool hasAlpha = image.bands() > colourBands;
        // Decoded a strip at a time, straight into the compressors.
        SpoolSink pixelSink(pixels);
        SpoolSink maskSink(masks);
        // Fresh compressors for each image make each run a complete deflate stream that a reader
        // can unpack without the others.
        Pl_Flate colour("pixels", &pixelSink, Pl_Flate::a_deflate);
        Pl_Flate mask("mask", &maskSink, Pl_Flate::a_deflate);
        RowWriter writer{colourBands, &colour, hasAlpha ? &mask : nullptr, {}, {}, {}};
        const vips::VImage samples = hasAlpha || image.bands() == colourBands
                                         ? image
                                         : image.extract_band(0, vips::VImage::option()->set("n", colourBands));
        if (vips_sink_disc(samples.get_image(), RowWriter::write, &writer) != 0) {
            // The exception kept by the row writer names the real cause, so it goes before the
            // library's own error.
            if (writer.error) std::rethrow_exception(writer.error);
            throw vips::VError();
        }
        // The compressor holds back data until it is finished. The lengths below are right only
        // after this; taken earlier, they would cut off the end of the stream.
        colour.finish();
        if (hasAlpha) mask.finish();
        ImageSamples result{image.width(),
                            image.height(),
                            gray,
                            {&pixels, pixelsStart, pixels.size() - pixelsStart},
                            false,
                            {},
                            ImageCodec::blob(image, "icc-profile-data")};
        if (hasAlpha) result.alpha = SpooledData{&masks, masksStart, masks.size() - masksStart};
        return result;
    } catch (const std::exception& error) {
        Log::error("media", "Image left out of the PDF: " + fileName + ": " + error.what());
        return std::nullopt;
    }
}

// The colour space of the samples: their own profile where they carry one that fits, so wide-gamut
// photos keep their colours.
QPDFObjectHandle colourSpaceOf(QPDF& document, const ImageSamples& samples)
{
    const int components = samples.gray ? 1 : 3;
    if (samples.profile) {
        const cmsHPROFILE profile =
            cmsOpenProfileFromMem(samples.profile->data(), static_cast<cmsUInt32Number>(samples.profile->size()));
        // A profile that can't be opened is null. One for other channels doesn't fit either: a
        // CMYK profile has 4 where RGB samples have 3, and the device colour space is used
        // instead.
        const bool fits =
            profile && cmsChannelsOf(cmsGetColorSpace(profile)) == static_cast<cmsUInt32Number>(components);
        if (profile) cmsCloseProfile(profile);
        if (fits) {
            QPDFObjectHandle stream =
                QPDFObjectHandle::newStream(&document, std::string(samples.profile->begin(), samples.profile->end()));
            // PDF requires /N, the number of components, in the stream of an ICC profile.
            stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
            return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), stream});
        }
    }
    return QPDFObjectHandle::newName(samples.gray ? "/DeviceGray" : "/DeviceRGB");
}

// `filter` names the encoding the spooled bytes already have; nothing is encoded here.
QPDFObjectHandle imageStream(QPDF& document, int width, int height, const QPDFObjectHandle& colourSpace,
                             const SpooledData& data, const char* filter)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&document);
    QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dictionary.replaceKey("/ColorSpace", colourSpace);
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    // Comes before replaceStreamData, which enters the filter into the stream's dictionary;
    // replacing the dictionary afterwards would lose it.
    stream.replaceDict(dictionary);
    // Read from the spool only while the document is written, one stream at a time.
    stream.replaceStreamData([data](Pipeline* pipeline) { data.spool->pipe(data.offset, data.length, *pipeline); },
                             QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
    return stream;
}

}  // namespace

PDFMergeDocument::PDFMergeDocument(int spoolFolder) : state_(std::make_unique<State>(spoolFolder))
{
    // Gives the document its catalog and an empty page tree, which the pages are added to.
    state_->document.emptyPDF();
    state_->document.setSuppressWarnings(true);
}

// Defined here because destroying the unique_ptr needs the complete State.
PDFMergeDocument::~PDFMergeDocument() = default;

std::optional<QuorvexError> PDFMergeDocument::appendPagesOf(const RegularFile& pdf, const std::string& path)
{
    try {
        auto source = std::make_unique<QPDF>();
        source->setSuppressWarnings(true);
        source->processFile(pdf.pinnedPath().c_str());
        QPDFPageDocumentHelper target(state_->document);
        int added = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
            // false adds the page at the end. As it belongs to another document, qpdf copies it
            // with the objects it refers to.
            target.addPage(page, false);
            ++added;
        }
        if (added == 0) return QuorvexError::unusablePDF(path, PDFProblem::noPages);
        // The copied streams still read their data from the source, so dropping it here would
        // leave write without it.
        state_->sources.push_back(std::move(source));
        return std::nullopt;
    } catch (const QPDFExc& error) {
        Log::error("media", "PDF left out of the merge: " + path + ": " + error.what());
        // qpdf has a code of its own for a password that is needed, which tells an encrypted file
        // from a damaged one.
        if (error.getErrorCode() == qpdf_e_password) return QuorvexError::unusablePDF(path, PDFProblem::encrypted);
        return QuorvexError::unusablePDF(path, PDFProblem::unreadable);
    } catch (const std::exception& error) {
        Log::error("media", "PDF left out of the merge: " + path + ": " + error.what());
        return QuorvexError::unusablePDF(path, PDFProblem::unreadable);
    }
}

std::optional<QuorvexError> PDFMergeDocument::appendImage(const RegularFile& image, const std::string& path)
{
    // The copy without loss is tried first; decoding is the way for whatever it declines.
    auto samples = passThroughJPEG(image, state_->pixels);
    if (!samples) samples = decodedSamples(image, FilePath::lastComponent(path), state_->pixels, state_->masks);
    // Nothing has been added to the document so far, so its page count stays the same.
    if (!samples) return QuorvexError::imageUnreadable(path);
    QPDF& document = state_->document;
    QPDFObjectHandle picture = imageStream(document, samples->width, samples->height, colourSpaceOf(document, *samples),
                                           samples->data, samples->isJPEG ? "/DCTDecode" : "/FlateDecode");
    // The soft mask is a gray image of its own with the same size, tied to the picture by /SMask.
    if (samples->alpha)
        picture.getDict().replaceKey(
            "/SMask", imageStream(document, samples->width, samples->height, QPDFObjectHandle::newName("/DeviceGray"),
                                  *samples->alpha, "/FlateDecode"));

    const std::string width = std::to_string(samples->width);
    const std::string height = std::to_string(samples->height);
    // PDF draws an image into a unit square, so the matrix scales it to the page: 800 by 600
    // pixels give "q 800 0 0 600 0 0 cm /Im0 Do Q".
    QPDFObjectHandle contents =
        QPDFObjectHandle::newStream(&document, "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q");
    QPDFObjectHandle xObjects = QPDFObjectHandle::newDictionary();
    // The same name serves every image page, since each has its own resources.
    xObjects.replaceKey("/Im0", picture);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xObjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    // One pixel becomes one point, 1/72 inch: 720 pixels are 10 inches wide, whatever resolution
    // the image states.
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, samples->width, samples->height)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    // The page tree refers to pages as indirect objects, so the dictionary is made one first.
    QPDFPageDocumentHelper(document).addPage(QPDFPageObjectHelper(document.makeIndirectObject(page)), false);
    return std::nullopt;
}

int PDFMergeDocument::pageCount() const
{
    return static_cast<int>(QPDFPageDocumentHelper(state_->document).getAllPages().size());
}

void PDFMergeDocument::write(int descriptor)
{
    // The writer closes the file it is given, so it gets a duplicate and the caller's descriptor
    // stays open. Both share one file offset, so writing begins where the caller's descriptor
    // stands.
    const int copy = ::dup(descriptor);
    std::FILE* file = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
    if (!file) {
        if (copy >= 0) ::close(copy);
        throw std::system_error(errno, std::generic_category(), "merged PDF");
    }
    QPDFWriter writer(state_->document);
    writer.setOutputFile("merged PDF", file, true);
    // Compresses streams that have no filter yet, such as the drawing commands of the image pages.
    writer.setCompressStreams(true);
    // Here the spools and source PDFs are read, so their read failures surface as exceptions from
    // this call.
    writer.write();
}

}  // namespace quorvex
