// Driver for bench/media.sh: makes test images and runs them through MediaPrivacyService. The
// conversion and the merge end by printing the process's peak memory ("peak memory: N KiB", from
// VmHWM), so each run in a fresh process measures one case.
//   media_bench generate FOLDER COUNT WIDTH HEIGHT   photo-like JPEGs photo001.jpg ... (quality 90)
//   media_bench plain FILE SIZE [interlaced]         a SIZE x SIZE PNG of one colour (small on disk);
//                                                    interlaced, it can only be decoded whole
//   media_bench convert [--max-megapixels N] PRESET FILE...
//                                                    JPEG, quality 0.85, metadata removed, into
//                                                    "Converted" beside the sources; PRESET is the
//                                                    longest side in pixels, 0 for the original size
//   media_bench merge FILE...                        one PDF beside the first file
//   media_bench tiff FILE SIZE PAGES                 an uncompressed RGB TIFF of PAGES pages of SIZE x SIZE
//   media_bench padded FILE MIB                      a 100 x 100 JPEG followed by MIB MiB of trailing data
//   media_bench clean FILE...                        cleaned copies ("_clean") beside the sources
//   media_bench convert ... --format heic ...        (before PRESET) HEIC instead of JPEG
//   media_bench convert ... --memory-budget MIB ...  (before PRESET) a fixed budget instead of the
//                                                    share of the memory free; every convert
//                                                    prints the service's estimate for its largest file
//   media_bench commented FILE MIB                   a 100 x 100 JPEG with MIB MiB of comment segments
//   media_bench clean --in-place FILE...             cleaned where they are (copies for formats that change)
//   media_bench inspect FILE...                      each file's sensitive entries, "FILE<TAB>KEY<TAB>VALUE"
//   media_bench damaged-text FILE                    a PNG of a few hundred bytes whose text chunk states 1.4 GB
//   media_bench damage FOLDER FILE...                each file's damaged copies (cut at every entry boundary, a
//                                                    byte changed in header and body) cleaned and converted to
//                                                    PNG in FOLDER, one line each: "FORMAT<TAB>FILE<TAB>DAMAGE<TAB>
//                                                    CLEANED<TAB>CONVERTED<TAB>ORIGINAL CONVERTED", an output's
//                                                    path or "refused"; then the peak memory
#include "core/services/MediaMemoryBudget.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "tests/support/ImageDamage.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(
        stderr,
        "usage: media_bench generate FOLDER COUNT WIDTH HEIGHT\n"
        "       media_bench plain FILE SIZE [interlaced]\n"
        "       media_bench convert [--max-megapixels N] PRESET FILE...\n"
        "       media_bench merge FILE...\n"
        "       media_bench tiff FILE SIZE PAGES\n"
        "       media_bench padded FILE MIB\n"
        "       media_bench commented FILE MIB\n"
        "       media_bench clean [--in-place] FILE...\n"
        "       media_bench inspect FILE...\n"
        "       media_bench damaged-text FILE\n"
        "       media_bench damage FOLDER FILE...\n"
        "       media_bench convert [--max-megapixels N] [--format heic] [--memory-budget MIB] PRESET FILE...\n");
    return 2;
}

void printPeakMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) std::printf("peak memory: %lld KiB\n", std::atoll(line.c_str() + 6));
}

quorvex::MediaPrivacyService makeService(const std::filesystem::path& state)
{
    return quorvex::MediaPrivacyService{
        quorvex::SecurityBookmarkManager(quorvex::SharedContainerStore(state, true, true))};
}

int plain(const std::filesystem::path& file, int size, bool interlaced)
{
    if (vips_init("media_bench") != 0) return 1;
    const vips::VImage black = vips::VImage::black(size, size, vips::VImage::option()->set("bands", 3));
    black.cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(file.c_str(), vips::VImage::option()->set("compression", 9)->set("interlace", interlaced));
    return 0;
}

int merge(const std::vector<std::filesystem::path>& files)
{
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    const auto service = makeService(state);
    int status = 0;
    try {
        const auto result = service.mergeToPDF(files);
        for (const auto& leftOut : result.leftOut)
            std::fprintf(stderr, "left out: %s\n", quorvex::TransferValidation::describeShort(leftOut.error).c_str());
        std::printf("merged %zu files, %zu left out\n", files.size(), result.leftOut.size());
        status = result.leftOut.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "merge failed: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    printPeakMemory();
    return status;
}

int generate(const std::filesystem::path& folder, int count, int width, int height)
{
    if (vips_init("media_bench") != 0) return 1;
    std::filesystem::create_directories(folder);
    // Smooth colour with grain, so the encoder works about as hard as on a photo.
    const vips::VImage xy = vips::VImage::xyz(width, height);
    const vips::VImage base = (xy[0] * (255.0 / width)).bandjoin(xy[1] * (255.0 / height)).bandjoin(xy[0] * 0 + 96);
    for (int index = 1; index <= count; ++index) {
        const vips::VImage grain =
            vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 12.0)->set("seed", index));
        const vips::VImage photo = (base + grain - 128)
                                       .cast(VIPS_FORMAT_UCHAR)
                                       .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        char name[32];
        std::snprintf(name, sizeof name, "photo%03d.jpg", index);
        photo.jpegsave((folder / name).c_str(), vips::VImage::option()->set("Q", 90));
    }
    return 0;
}

// The outcome of a batch, then the peak memory; status 1 when an item failed.
int reportBatch(const quorvex::MediaBatchResult& result, const char* done)
{
    for (const auto& failure : result.failures)
        std::fprintf(stderr, "%s: %s\n", failure.sourcePath.c_str(),
                     quorvex::TransferValidation::describeShort(failure.error).c_str());
    std::printf("%zu %s, %zu failed\n", result.outputURLs.size(), done, result.failures.size());
    // The reason of the first refusal, for the suite's table.
    if (!result.failures.empty())
        std::printf("refused: %s\n", quorvex::TransferValidation::describeShort(result.failures.front().error).c_str());
    printPeakMemory();
    return result.failures.empty() ? 0 : 1;
}

int tiff(const std::filesystem::path& file, int size, int pages)
{
    if (vips_init("media_bench") != 0) return 1;
    // Noise, so no page is smaller on disk than in memory (uncompressed anyway).
    const vips::VImage page =
        vips::VImage::gaussnoise(size, size, vips::VImage::option()->set("sigma", 40.0)).cast(VIPS_FORMAT_UCHAR);
    vips::VImage rgb = page.bandjoin(page).bandjoin(page).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    std::vector<vips::VImage> all(static_cast<std::size_t>(pages), rgb);
    vips::VImage joined = vips::VImage::arrayjoin(all, vips::VImage::option()->set("across", 1));
    joined.set("page-height", size);
    joined.tiffsave(file.c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_NONE));
    return 0;
}

int padded(const std::filesystem::path& file, long long mebibytes)
{
    if (vips_init("media_bench") != 0) return 1;
    vips::VImage::black(100, 100, vips::VImage::option()->set("bands", 3)).jpegsave(file.c_str());
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string block(1 << 20, '\0');
    for (long long index = 0; index < mebibytes; ++index)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return out ? 0 : 1;
}

int inspect(const std::vector<std::filesystem::path>& files)
{
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    const auto service = makeService(state);
    const auto summaries = service.inspectMetadata(files);
    for (const auto& summary : summaries)
        for (const auto& entry : summary.sensitiveEntries())
            std::printf("%s\t%s\t%s\n", summary.filePath.c_str(), entry.id.c_str(), entry.value.c_str());
    std::printf("%zu inspected\n", summaries.size());
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    printPeakMemory();
    return summaries.size() == files.size() ? 0 : 1;
}

int commented(const std::filesystem::path& file, long long mebibytes)
{
    if (vips_init("media_bench") != 0) return 1;
    void* buffer = nullptr;
    size_t size = 0;
    vips::VImage::black(100, 100, vips::VImage::option()->set("bands", 3)).write_to_buffer(".jpg", &buffer, &size);
    const std::string jpeg(static_cast<const char*>(buffer), size);
    g_free(buffer);
    std::ofstream out(file, std::ios::binary);
    out.write(jpeg.data(), 2);  // SOI
    std::string segment = "\xFF\xFE\xFF\xFF";
    segment += std::string(65533, 'c');
    const long long count = mebibytes * (1 << 20) / static_cast<long long>(segment.size());
    for (long long index = 0; index < count; ++index)
        out.write(segment.data(), static_cast<std::streamsize>(segment.size()));
    out.write(jpeg.data() + 2, static_cast<std::streamsize>(jpeg.size() - 2));
    return out ? 0 : 1;
}

int clean(std::vector<std::filesystem::path> files)
{
    const bool inPlace = !files.empty() && files.front() == "--in-place";
    if (inPlace) files.erase(files.begin());
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    const auto service = makeService(state);
    const auto result = service.stripMetadata(files, inPlace);
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return reportBatch(result, "cleaned");
}

int convert(int preset, long long maxMegapixels, long long memoryBudgetMiB, quorvex::ImageOutputFormat format,
            const std::vector<std::filesystem::path>& files)
{
    const auto maxDimension = quorvex::ImageResizePresets::fromRawValue(preset);
    if (!maxDimension) return usage();
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    auto service = makeService(state);
    if (maxMegapixels > 0) service.maxImagePixels = maxMegapixels * 1'000'000;
    if (memoryBudgetMiB > 0) service.memoryBudget = memoryBudgetMiB << 20;
    const auto options = quorvex::ImageConversionOptions(format, *maxDimension, true, true);
    // What the service expects the largest of them to need, to hold against the measured peak.
    std::int64_t estimate = 0;
    if (vips_init("media_bench") == 0)
        for (const auto& file : files) {
            const vips::VImage header = vips::VImage::new_from_file(file.c_str());
            estimate =
                std::max(estimate, quorvex::MediaMemoryBudget::forConversion(
                                       header, static_cast<std::int64_t>(std::filesystem::file_size(file)), options));
        }
    std::printf("estimate: %lld KiB\n", static_cast<long long>(estimate / 1024));
    const auto result = service.convertImages(files, options);
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    return reportBatch(result, "converted");
}

int damagedText(const std::filesystem::path& file)
{
    if (vips_init("media_bench") != 0) return 1;
    void* buffer = nullptr;
    size_t size = 0;
    vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 3)).write_to_buffer(".png", &buffer, &size);
    std::string png(static_cast<const char*>(buffer), size);
    g_free(buffer);
    // After the header chunk: a text chunk whose length states 1.4 GB.
    static constexpr char chunk[] = "\x55\x00\x00\x00tEXtAuthor\0Jane Private\0\0\0\0";
    png.insert(33, chunk, sizeof chunk - 1);
    std::ofstream out(file, std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return out ? 0 : 1;
}

std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int damage(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files)
{
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    const auto service = makeService(state);
    const quorvex::ImageConversionOptions toPNG(quorvex::ImageOutputFormat::png, quorvex::ImageResizePreset::original,
                                                true, false);
    const auto outcome = [](const quorvex::MediaBatchResult& result) {
        return result.outputURLs.size() == 1 ? result.outputURLs.front() : std::string("refused");
    };
    for (const auto& file : files) {
        const std::string format = file.extension().string().substr(1);
        const std::filesystem::path base = folder / file.filename();
        std::filesystem::create_directories(base / "original");
        const std::filesystem::path original = base / "original" / file.filename();
        std::filesystem::copy_file(file, original, std::filesystem::copy_options::overwrite_existing);
        const std::string originalConverted = outcome(service.convertImages({original}, toPNG));
        const auto copies = quorvex::testing::ImageDamage::copiesOf(readAll(file));
        for (std::size_t index = 0; index < copies.size(); ++index) {
            const std::filesystem::path work = base / std::to_string(index);
            std::filesystem::create_directories(work);
            const std::filesystem::path damaged = work / file.filename();
            std::ofstream(damaged, std::ios::binary)
                .write(copies[index].bytes.data(), static_cast<std::streamsize>(copies[index].bytes.size()));
            const std::string cleaned = outcome(service.stripMetadata({damaged}, false));
            const std::string converted = outcome(service.convertImages({damaged}, toPNG));
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", format.c_str(), file.filename().c_str(),
                        copies[index].describe().c_str(), cleaned.c_str(), converted.c_str(),
                        originalConverted.c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    printPeakMemory();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "generate" && argc == 6)
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "plain" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "interlaced")))
        return plain(argv[2], std::atoi(argv[3]), argc == 5);
    if (command == "merge") return merge(std::vector<std::filesystem::path>(argv + 2, argv + argc));
    if (command == "clean") return clean(std::vector<std::filesystem::path>(argv + 2, argv + argc));
    if (command == "damaged-text" && argc == 3) return damagedText(argv[2]);
    if (command == "damage" && argc >= 4)
        return damage(argv[2], std::vector<std::filesystem::path>(argv + 3, argv + argc));
    if (command == "inspect") return inspect(std::vector<std::filesystem::path>(argv + 2, argv + argc));
    if (command == "tiff" && argc == 5) return tiff(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "padded" && argc == 4) return padded(argv[2], std::atoll(argv[3]));
    if (command == "commented" && argc == 4) return commented(argv[2], std::atoll(argv[3]));
    if (command == "convert") {
        int next = 2;
        long long maxMegapixels = 0;
        long long memoryBudgetMiB = 0;
        auto format = quorvex::ImageOutputFormat::jpeg;
        for (; next + 1 < argc && std::string(argv[next]).starts_with("--"); next += 2) {
            if (std::string(argv[next]) == "--max-megapixels") maxMegapixels = std::atoll(argv[next + 1]);
            else if (std::string(argv[next]) == "--memory-budget") memoryBudgetMiB = std::atoll(argv[next + 1]);
            else if (std::string(argv[next]) == "--format" && std::string(argv[next + 1]) == "heic")
                format = quorvex::ImageOutputFormat::heic;
            else return usage();
        }
        if (next >= argc) return usage();
        return convert(std::atoi(argv[next]), maxMegapixels, memoryBudgetMiB, format,
                       std::vector<std::filesystem::path>(argv + next + 1, argv + argc));
    }
    return usage();
}
