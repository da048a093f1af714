// Inspection and cleaning judged by the hostile world's image corpus (image-zoo): personal data in
// every metadata container, a checker stricter than exiftool (it also searches the raw bytes,
// zlib streams and UTF-16 text), and a comparison of the kind and pixels of every page. The
// whole corpus is cleaned here; bench/media_zoo.sh also walks the cleaned copies and every pixel
// comparison.

#include "core/services/MediaPrivacyService.hpp"

#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvex {

void PrintTo(const MediaBatchFailure& failure, std::ostream* out);

namespace {

using testing::TemporaryFolder;
using Path = std::filesystem::path;

Path zooTool() { return testing::hostileKitTool("image-zoo"); }

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a shell command with its output and errors together.
ToolRun shell(const std::string& command)
{
    ToolRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun zoo(const std::string& arguments) { return shell(quoted(zooTool().string()) + " " + arguments); }

// The zoo's checker finds none of its markers of personal data in the files.
template <typename Paths>
void expectNoMarker(const Paths& files)
{
    std::string arguments = "check";
    for (const auto& file : files) arguments += " " + quoted(std::string(file));
    const ToolRun check = zoo(arguments);
    EXPECT_EQ(check.status, 0) << check.output;
}

struct ZooFile {
    std::string name;
    std::string container;
};

// Where the corpus made by this version of the kit, with these versions of the tools it writes with,
// is kept between runs: making it takes over a minute on a small machine.
Path cachedCorpusFolder()
{
    std::ifstream script(zooTool(), std::ios::binary);
    std::string key{std::istreambuf_iterator<char>(script), std::istreambuf_iterator<char>()};
    key +=
        shell("dpkg-query -W imagemagick libimage-exiftool-perl libtiff-tools gifsicle webp libheif-examples").output;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const Path cache = cacheHome && *cacheHome ? Path(cacheHome) : Path(home ? home : "/tmp") / ".cache";
    char name[64];
    std::snprintf(name, sizeof name, "image-zoo-%016llx", static_cast<unsigned long long>(hash));
    return cache / "quorvex-tests" / name;
}

// The corpus, made once per machine (see cachedCorpusFolder); its files never change (each test
// cleans copies).
class ZooCorpus {
public:
    static const ZooCorpus& shared()
    {
        static const ZooCorpus corpus;
        return corpus;
    }

    std::optional<std::string> unavailable;  // why the corpus could not be made
    Path folder;
    std::vector<ZooFile> files;  // those a supported image extension names

private:
    ZooCorpus()
    {
        if (!std::filesystem::exists(zooTool())) {
            unavailable = "image-zoo is not at " + zooTool().string() + " (set QUORVEX_HOSTILE_KIT)";
            return;
        }
        folder = cachedCorpusFolder();
        if (!std::filesystem::exists(folder / "MANIFEST.tsv") && !make()) return;
        std::ifstream manifest(folder / "MANIFEST.tsv");
        std::string line;
        std::getline(manifest, line);  // the header
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            ZooFile file;
            std::getline(fields, file.name, '\t');
            std::getline(fields, file.container, '\t');
            if (MediaPrivacyService::isSupportedImage(folder / file.name)) files.push_back(file);
        }
    }

    // Makes the corpus beside its place and renames it there whole, so a run killed midway or
    // another run making it at the same time never leaves half a corpus in the cache.
    bool make()
    {
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        const Path making = folder.string() + ".making-" + std::to_string(::getpid());
        std::filesystem::remove_all(making, ignored);
        const ToolRun made = zoo("make " + quoted(making.string()));
        if (made.status != 0) {
            std::filesystem::remove_all(making, ignored);
            unavailable = "image-zoo cannot make its corpus here: " + made.output;
            return false;
        }
        if (::rename(making.c_str(), folder.c_str()) != 0) std::filesystem::remove_all(making, ignored);
        return true;
    }
};

class ImageZooTests : public ::testing::Test {
protected:
    TemporaryFolder work;
    TemporaryFolder sharedState;
    MediaPrivacyService service{SecurityBookmarkManager(SharedContainerStore(sharedState / "shared", true, true))};

    // Copies of the corpus's files in `into`, in manifest order.
    std::vector<Path> copyCorpus(const Path& into)
    {
        std::filesystem::create_directories(into);
        std::vector<Path> copies;
        for (const ZooFile& file : ZooCorpus::shared().files) {
            std::filesystem::copy_file(ZooCorpus::shared().folder / file.name, into / file.name);
            copies.push_back(into / file.name);
        }
        return copies;
    }
};

// The inspector lists every container of the corpus that holds personal data, under the key the
// container's kind gives. Then every file is cleaned in place (a cleaned PNG beside those that
// become one): none keeps a marker, none keeps anything the inspector calls sensitive, and the
// sampled files keep their kind and every page's pixels. Converting them without metadata leaves
// no marker either. (One test: making the corpus takes long.)
TEST_F(ImageZooTests, InspectionListsEveryContainerAndCleaningAndConversionLeaveNoMarker)
{
    const ZooCorpus& corpus = ZooCorpus::shared();
    if (corpus.unavailable) QUORVEX_CANNOT_RUN_HERE(*corpus.unavailable);
    const std::vector<Path> images = copyCorpus(work / "images");
    ASSERT_GE(images.size(), 30u);

    // What the file name says of its container, and the entry that must show it.
    const std::map<std::string, std::string> expected{
        {"jpeg-exif.jpg", "author.Artist"},
        {"jpeg-exif-thumbnail.jpg", "author.ThumbnailImage"},
        {"jpeg-xmp.jpg", "author.XMP"},
        {"jpeg-xmp-extended.jpg", "author.ExtendedXMP"},
        {"jpeg-iptc.jpg", "author.Byline"},
        {"jpeg-com.jpg", "author.Comment"},
        {"jpeg-icc.jpg", "author.ICC.ProfileDescription"},
        {"jpeg-mpf-second-image.jpg", "author.FurtherImages"},
        {"jpeg-appended.jpg", "author.TrailingData"},
        {"png-text.png", "author.PNG.Author"},
        {"png-ztxt.png", "author.PNG.Comment"},
        {"png-itxt.png", "author.PNG.Author"},
        {"png-itxt-xmp-compressed.png", "author.XMP"},
        {"png-exif.png", "gps.Coordinates"},
        {"png-iccp.png", "author.PNG.ProfileName"},
        {"png-private-chunk.png", "author.PNG.prVt"},
        {"tiff-2pages.tif", "author.Page 2.Artist"},
        {"tiff-6pages-g4-palette.tif", "author.Page 6.ImageDescription"},
        {"gif-xmp.gif", "author.XMP"},
        {"gif-animated.gif", "author.Comment"},
        {"webp-lossy-exif.webp", "gps.Coordinates"},
        {"webp-lossy-xmp.webp", "author.XMP"},
        {"webp-lossy-icc.webp", "author.ICC.DeviceMfgDesc"},
        {"webp-lossless-exif.webp", "camera.BodySerialNumber"},
        {"webp-lossless-xmp.webp", "author.XMP"},
        {"webp-lossless-icc.webp", "author.ICC.DeviceModelDesc"},
        {"heif-exif-xmp-icc.heic", "author.XMP"},
    };
    const auto summaries = service.inspectMetadata(images);

    ASSERT_EQ(summaries.size(), images.size());
    for (const auto& summary : summaries) {
        SCOPED_TRACE(summary.fileName);
        std::map<std::string, std::string> entries;
        for (const auto& entry : summary.sensitiveEntries()) entries[entry.id] = entry.value;
        EXPECT_TRUE(summary.hasSensitiveMetadata());
        std::string key = summary.fileName.starts_with("gif-palette-") ? "author.Comment" : "";
        if (const auto found = expected.find(summary.fileName); found != expected.end()) key = found->second;
        ASSERT_FALSE(key.empty()) << "a container of the corpus no test names";
        EXPECT_TRUE(entries.contains(key)) << key << " missing; listed: " << ::testing::PrintToString(entries);
        // A colour profile's texts are listed by what they are, not as a harmless name.
        if (summary.fileName.find("icc") != std::string::npos) {
            EXPECT_EQ(entries["author.ICC.ProfileCopyright"], "(c) 12 Secret Road");
        }
    }

    const auto result = service.stripMetadata(images, true);

    EXPECT_EQ(result.failures, std::vector<MediaBatchFailure>{});
    ASSERT_EQ(result.outputURLs.size(), images.size());
    expectNoMarker(result.outputURLs);
    for (const auto& summary : service.inspectMetadata({result.outputURLs.begin(), result.outputURLs.end()})) {
        SCOPED_TRACE(summary.fileName);
        EXPECT_EQ(summary.sensitiveTagCount, 0);
        EXPECT_TRUE(summary.sensitiveEntries().empty()) << summary.sensitiveEntries().front().id;
    }
    // One of each kind of container and page layout; the bench walks them all.
    const std::set<std::string> sampled{"jpeg-icc.jpg", "png-iccp.png", "tiff-6pages-g4-palette.tif",
                                        "gif-animated.gif"};
    for (std::size_t index = 0; index < images.size(); ++index) {
        if (!sampled.contains(images[index].filename().string())) continue;
        SCOPED_TRACE(images[index].filename());
        EXPECT_EQ(result.outputURLs[index], images[index].string()) << "cleaned in place";
        const ToolRun pixels =
            zoo("pixels " + quoted((corpus.folder / images[index].filename()).string()) + " " + quoted(images[index]));
        EXPECT_EQ(pixels.status, 0) << pixels.output;
    }
    // Converting with the metadata removed leaves no marker either, whatever the format written:
    // the colour profile's colours go along, its texts do not.
    std::vector<Path> sources;
    // Each way a profile travels: a JPEG's segments, a PNG's chunk, a TIFF's tag, the image library.
    for (const char* name : {"jpeg-icc.jpg", "png-iccp.png", "tiff-2pages.tif", "webp-lossy-icc.webp"})
        sources.push_back(corpus.folder / name);
    for (const auto format :
         {ImageOutputFormat::jpeg, ImageOutputFormat::png, ImageOutputFormat::heic, ImageOutputFormat::tiff}) {
        SCOPED_TRACE(ImageOutputFormats::displayName(format));
        const Path into = work / std::string(ImageOutputFormats::fileExtension(format));
        std::vector<Path> images;
        for (const Path& source : sources) {
            std::filesystem::create_directories(into);
            std::filesystem::copy_file(source, into / source.filename());
            images.push_back(into / source.filename());
        }

        const auto result =
            service.convertImages(images, ImageConversionOptions(format, ImageResizePreset::original, true, false));

        EXPECT_EQ(result.failures, std::vector<MediaBatchFailure>{});
        ASSERT_EQ(result.outputURLs.size(), images.size());
        expectNoMarker(result.outputURLs);
    }
}

}  // namespace
}  // namespace quorvex
