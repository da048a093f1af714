// Driver for bench/media.sh: makes test photos and converts them through MediaPrivacyService.
//   media_bench generate FOLDER COUNT WIDTH HEIGHT   photo-like JPEGs photo001.jpg ... (quality 90)
//   media_bench convert PRESET FILE...               JPEG, quality 0.85, metadata removed, into
//                                                    "Converted" beside the sources; PRESET is the
//                                                    longest side in pixels, 0 for the original size
#include "core/services/MediaPrivacyService.hpp"

#include <vips/vips8>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: media_bench generate FOLDER COUNT WIDTH HEIGHT\n"
                         "       media_bench convert PRESET FILE...\n");
    return 2;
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

int convert(int preset, const std::vector<std::filesystem::path>& files)
{
    const auto maxDimension = quorvex::ImageResizePresets::fromRawValue(preset);
    if (!maxDimension) return usage();
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "quorvex-media-bench-state";
    const quorvex::MediaPrivacyService service{
        quorvex::SecurityBookmarkManager(quorvex::SharedContainerStore(state, true, true))};
    const auto result = service.convertImages(
        files, quorvex::ImageConversionOptions(quorvex::ImageOutputFormat::jpeg, *maxDimension, true, true));
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    for (const auto& failure : result.failures)
        std::fprintf(stderr, "%s: %s\n", failure.sourcePath.c_str(), failure.reason.c_str());
    std::printf("%zu converted, %zu failed\n", result.outputURLs.size(), result.failures.size());
    return result.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "generate" && argc == 6)
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (command == "convert")
        return convert(std::atoi(argv[2]), std::vector<std::filesystem::path>(argv + 3, argv + argc));
    return usage();
}
