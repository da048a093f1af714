#include "core/services/PDFMergeDocument.hpp"

#include "core/services/ImageCodec.hpp"
#include "platform/Log.hpp"

#define POINTERHOLDER_TRANSITION 4  // std::shared_ptr throughout, no deprecated holder
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <lcms2.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvex {

struct PDFMergeDocument::State {
    QPDF document;
    // Pages are copied from these when the document is written, so they live as long as it.
    std::vector<std::unique_ptr<QPDF>> sources;
};

namespace {

// Pixels of one image as PDF image data.
struct ImageSamples {
    int width = 0;
    int height = 0;
    bool gray = false;
    std::string data;
    bool isJPEG = false;                                // `data` is the source file itself
    std::string alpha;                                  // 8-bit soft mask, empty when opaque
    std::optional<std::vector<unsigned char>> profile;  // the colours' ICC profile
};

std::string memoryOf(const vips::VImage& image)
{
    size_t size = 0;
    void* bytes = image.write_to_memory(&size);
    std::string data(static_cast<const char*>(bytes), size);
    g_free(bytes);
    return data;
}

vips::VImage eightBit(const vips::VImage& image)
{
    if (image.format() == VIPS_FORMAT_UCHAR) return image;
    return image.cast(VIPS_FORMAT_UCHAR, vips::VImage::option()->set("shift", image.format() == VIPS_FORMAT_USHORT));
}

bool isGray(const vips::VImage& image)
{
    const auto interpretation = image.interpretation();
    return interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16;
}

// A baseline or progressive JPEG that needs no turning goes into the PDF as it is: no second
// compression, no loss.
std::optional<ImageSamples> passThroughJPEG(const std::filesystem::path& path)
{
    const auto header = ImageCodec::openHeader(path);
    if (!header || header->get_typeof("vips-loader") == 0) return std::nullopt;
    if (std::string(header->get_string("vips-loader")).rfind("jpegload", 0) != 0) return std::nullopt;
    if (header->get_typeof("orientation") != 0 && header->get_int("orientation") != 1) return std::nullopt;
    const bool gray = header->bands() == 1 && isGray(*header);
    const bool rgb = header->bands() == 3 && header->interpretation() == VIPS_INTERPRETATION_sRGB;
    if (!gray && !rgb) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.good() && !file.eof()) return std::nullopt;
    return ImageSamples{header->width(),
                        header->height(),
                        gray,
                        std::move(data),
                        true,
                        {},
                        ImageCodec::blob(*header, "icc-profile-data")};
}

std::optional<ImageSamples> decodedSamples(const std::filesystem::path& path)
{
    const auto upright = ImageCodec::loadUpright(path, ImageResizePreset::original);
    if (!upright) return std::nullopt;
    try {
        const bool gray = isGray(*upright);
        // Decoded once into memory: colour and mask are both taken from it.
        vips::VImage image =
            eightBit(upright->colourspace(gray ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB)).copy_memory();
        const int colourBands = gray ? 1 : 3;
        ImageSamples samples{
            image.width(), image.height(), gray, {}, false, {}, ImageCodec::blob(image, "icc-profile-data")};
        if (image.bands() > colourBands) {
            samples.alpha = memoryOf(image.extract_band(colourBands));
            image = image.extract_band(0, vips::VImage::option()->set("n", colourBands));
        }
        samples.data = memoryOf(image);
        return samples;
    } catch (const vips::VError& error) {
        Log::error("media", std::string("Image left out of the PDF: ") + error.what());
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
        const bool fits =
            profile && cmsChannelsOf(cmsGetColorSpace(profile)) == static_cast<cmsUInt32Number>(components);
        if (profile) cmsCloseProfile(profile);
        if (fits) {
            QPDFObjectHandle stream =
                QPDFObjectHandle::newStream(&document, std::string(samples.profile->begin(), samples.profile->end()));
            stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
            return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), stream});
        }
    }
    return QPDFObjectHandle::newName(samples.gray ? "/DeviceGray" : "/DeviceRGB");
}

QPDFObjectHandle imageStream(QPDF& document, int width, int height, const QPDFObjectHandle& colourSpace,
                             std::string data, const char* filter)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&document);
    QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary();
    dictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dictionary.replaceKey("/ColorSpace", colourSpace);
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    stream.replaceDict(dictionary);
    // Unfiltered data is compressed when the document is written.
    stream.replaceStreamData(std::move(data), filter ? QPDFObjectHandle::newName(filter) : QPDFObjectHandle::newNull(),
                             QPDFObjectHandle::newNull());
    return stream;
}

}  // namespace

PDFMergeDocument::PDFMergeDocument() : state_(std::make_unique<State>())
{
    state_->document.emptyPDF();
    state_->document.setSuppressWarnings(true);
}

PDFMergeDocument::~PDFMergeDocument() = default;

int PDFMergeDocument::appendPagesOf(const std::filesystem::path& pdf)
{
    try {
        auto source = std::make_unique<QPDF>();
        source->setSuppressWarnings(true);
        source->processFile(pdf.c_str());
        QPDFPageDocumentHelper target(state_->document);
        int added = 0;
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages()) {
            target.addPage(page, false);
            ++added;
        }
        if (added > 0) state_->sources.push_back(std::move(source));
        return added;
    } catch (const std::exception& error) {
        // A PDF that cannot be read is passed over; the merge goes on with the other inputs.
        Log::error("media", "PDF left out of the merge: " + pdf.filename().string() + ": " + error.what());
        return 0;
    }
}

bool PDFMergeDocument::appendImage(const std::filesystem::path& image)
{
    auto samples = passThroughJPEG(image);
    if (!samples) samples = decodedSamples(image);
    if (!samples) return false;
    QPDF& document = state_->document;
    QPDFObjectHandle picture = imageStream(document, samples->width, samples->height, colourSpaceOf(document, *samples),
                                           std::move(samples->data), samples->isJPEG ? "/DCTDecode" : nullptr);
    if (!samples->alpha.empty())
        picture.getDict().replaceKey("/SMask", imageStream(document, samples->width, samples->height,
                                                           QPDFObjectHandle::newName("/DeviceGray"),
                                                           std::move(samples->alpha), nullptr));

    const std::string width = std::to_string(samples->width);
    const std::string height = std::to_string(samples->height);
    QPDFObjectHandle contents =
        QPDFObjectHandle::newStream(&document, "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q");
    QPDFObjectHandle xObjects = QPDFObjectHandle::newDictionary();
    xObjects.replaceKey("/Im0", picture);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xObjects);
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, samples->width, samples->height)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    QPDFPageDocumentHelper(document).addPage(QPDFPageObjectHelper(document.makeIndirectObject(page)), false);
    return true;
}

int PDFMergeDocument::pageCount() const
{
    return static_cast<int>(QPDFPageDocumentHelper(state_->document).getAllPages().size());
}

void PDFMergeDocument::write(const std::filesystem::path& path)
{
    QPDFWriter writer(state_->document, path.c_str());
    writer.setCompressStreams(true);
    writer.write();
}

}  // namespace quorvex
