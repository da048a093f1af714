#include "core/transfer/CutIconDimmingService.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/sharedstate/DecodedFileMemo.hpp"
#include "platform/ImageLibrary.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileIcons.hpp"
#include "platform/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <vips/vips8>

#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "transfer";

// The dimmed icon: a square of this side with the item's icon at this opacity, and in the
// bottom right corner (14 points of margin) a badge circle 76 points wide, centred here
// (measured from the top left).
constexpr int iconSide = 256;
constexpr double iconOpacity = 0.42;
constexpr double badgeCentreX = 204;
constexpr double badgeCentreY = 204;
// Items whose icons are handed to the metadata store at once.
constexpr std::size_t storeBatchSize = 512;

// The badge: orange fill, white rim.
constexpr std::string_view badgeSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256">)"
    R"(<circle cx="204" cy="204" r="38" fill="#FF9500" fill-opacity="0.92")"
    R"( stroke="#FFFFFF" stroke-opacity="0.95" stroke-width="4"/></svg>)";

// The white scissors of the badge, drawn at its own size.
fs::path scissorsSymbolFile()
{
    return Bundle::main().resourcesPath() / "Icons" / "scissors.svg";
}

std::optional<vips::VImage> scissorsSymbol()
{
    std::error_code error;
    const fs::path file = scissorsSymbolFile();
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    try {
        auto symbol = vips::VImage::new_from_file(file.c_str()).colourspace(VIPS_INTERPRETATION_sRGB);
        if (!symbol.has_alpha()) return std::nullopt;
        return symbol;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// The PNG of the dimmed icon drawn from the item's icon; absent when that cannot be read.
std::optional<std::string> drawDimmedIcon(const fs::path& iconFile)
{
    if (!ImageLibrary::start()) return std::nullopt;
    try {
        using vips::VImage;
        VImage icon = VImage::thumbnail(iconFile.c_str(), iconSide,
                                        VImage::option()->set("height", iconSide)->set("size", VIPS_SIZE_FORCE));
        icon = icon.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (!icon.has_alpha()) icon = icon.bandjoin_const({255});
        std::vector<double> scale(static_cast<std::size_t>(icon.bands()), 1.0);
        scale.back() = iconOpacity;
        icon = icon.linear(scale, std::vector<double>(scale.size(), 0.0)).cast(VIPS_FORMAT_UCHAR);

        const VImage badge = VImage::new_from_buffer(badgeSvg.data(), badgeSvg.size(), "");
        VImage drawn = icon.composite2(badge, VIPS_BLEND_MODE_OVER);
        if (const auto symbol = scissorsSymbol()) {
            const int x = static_cast<int>(std::lround(badgeCentreX - symbol->width() / 2.0));
            const int y = static_cast<int>(std::lround(badgeCentreY - symbol->height() / 2.0));
            drawn = drawn.composite2(*symbol, VIPS_BLEND_MODE_OVER, VImage::option()->set("x", x)->set("y", y));
        }
        drawn = drawn.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));

        void* buffer = nullptr;
        std::size_t size = 0;
        drawn.write_to_buffer(".png", &buffer, &size);
        std::string png(static_cast<const char*>(buffer), size);
        g_free(buffer);
        return png;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

Date dateOf(const struct timespec& time)
{
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(time.tv_sec) +
                                                           std::chrono::nanoseconds(time.tv_nsec)));
}

// The item's own modification date (a link's, not its target's), to the nanosecond.
std::optional<Date> modificationDate(const fs::path& url)
{
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) return std::nullopt;
    return dateOf(status.st_mtim);
}

void setModificationDate(const fs::path& url, Date date)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(date - seconds);
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(seconds.time_since_epoch().count()), static_cast<long>(nanoseconds.count())},
    };
    (void)::utimensat(AT_FDCWD, url.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The custom-icon flag of the Finder flags (big-endian word at bytes 8 and 9), kept in the user
// namespace: the one unprivileged programs may write.
bool finderFlagsCarryCustomIcon(const fs::path& url)
{
    std::array<unsigned char, 32> finderInfo{};
    const ssize_t length = ::getxattr(url.c_str(), "user.com.apple.FinderInfo", finderInfo.data(), finderInfo.size());
    if (length < 10) return false;
    return (finderInfo[8] & 0x04) != 0;
}

// The item's own marks of a custom icon: a folder's "Icon\r" file or the Finder flags' bit.
bool carriesCustomIconMark(const fs::path& url)
{
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0) return false;
    std::error_code error;
    if (S_ISDIR(status.st_mode)) return fs::exists(url / "Icon\r", error);
    return finderFlagsCarryCustomIcon(url);
}

std::vector<fs::path> urlsOf(const std::vector<DimmedIconRecord>& records)
{
    std::vector<fs::path> urls;
    urls.reserve(records.size());
    for (const auto& record : records) urls.emplace_back(record.path);
    return urls;
}

}  // namespace

DimmedIconRecord::DimmedIconRecord(std::string_view path, std::optional<Date> originalModificationDate)
    : path(FilePath::standardized(path)), originalModificationDate(originalModificationDate)
{
}

void to_json(Json& json, const DimmedIconRecord& record)
{
    json = Json::object();
    json["path"] = record.path;
    JsonCoding::putOptional(json, "originalModificationDate", record.originalModificationDate);
}

void from_json(const Json& json, DimmedIconRecord& record)
{
    DimmedIconRecord decoded;
    decoded.path = JsonCoding::require<std::string>(json, "path");
    decoded.originalModificationDate = JsonCoding::optional<Date>(json, "originalModificationDate");
    record = std::move(decoded);
}

CutIconDimmingService::CutIconDimmingService(SharedContainerStore container, CoordinatedJSONStore jsonStore,
                                             SecurityBookmarkManager bookmarkManager)
    : container(std::move(container)), jsonStore(jsonStore), bookmarkManager(std::move(bookmarkManager))
{
}

CutIconDimmingService::CutIconDimmingService(SharedContainerStore container, SecurityBookmarkManager bookmarkManager)
    : CutIconDimmingService(std::move(container), CoordinatedJSONStore{}, std::move(bookmarkManager))
{
}

std::vector<DimmedIconRecord> CutIconDimmingService::loadRecords() const
{
    // A paste asks whether its items are dimmed and then restores them: one decode of thousands.
    static DecodedFileMemo<std::vector<DimmedIconRecord>> decoded;
    const fs::path file = container.dimmedIconsFileURL();
    auto read = decoded.read(file, [&]() -> std::optional<std::vector<DimmedIconRecord>> {
        try {
            if (auto records = jsonStore.read<std::vector<DimmedIconRecord>>(file)) return records;
        } catch (const std::exception&) {
            // An older file lists bare paths: read below, where a damaged file is reported.
        }
        try {
            if (const auto paths = jsonStore.read<std::vector<std::string>>(file)) {
                std::vector<DimmedIconRecord> records;
                for (const auto& path : *paths) records.emplace_back(path);
                return records;
            }
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("the dimmed icons file cannot be read: ") + error.what());
        }
        return std::nullopt;
    });
    return read.value ? std::move(*read.value) : std::vector<DimmedIconRecord>{};
}

std::vector<std::string> CutIconDimmingService::dimmedPaths() const
{
    std::vector<std::string> paths;
    for (auto& record : loadRecords()) paths.push_back(std::move(record.path));
    return paths;
}

bool CutIconDimmingService::hasExistingCustomIcon(const fs::path& url) const
{
    std::error_code error;
    if (!fs::exists(url, error)) return false;
    return carriesCustomIconMark(url) || FileIcons::current()->customIcons({url}).front();
}

void CutIconDimmingService::applyDimmedIcons(const std::vector<fs::path>& urls) const
{
    restoreAllDimmedIcons();

    std::vector<fs::path> standardized;
    standardized.reserve(urls.size());
    for (const auto& url : urls) standardized.emplace_back(FilePath::standardized(url.string()));
    if (standardized.empty()) return;

    const auto icons = FileIcons::current();
    const fs::path imageFolder = iconImagesDirectoryURL();
    std::vector<DimmedIconRecord> records;
    try {
        const auto securityScope = bookmarkManager.access(standardized);
        // An item given twice is dimmed at its first turn only.
        std::set<fs::path> seen;
        std::vector<fs::path> candidates;
        for (const auto& url : standardized) {
            std::error_code error;
            if (!seen.insert(url).second || !fs::exists(url, error)) continue;
            if (CloudFileMaterializer::isDataless(url)) continue;
            if (carriesCustomIconMark(url)) continue;
            candidates.push_back(url);
        }
        // An icon the user set is never touched, so restoring can never take it away.
        const auto shown = icons->customIcons(candidates);
        // Icons go to the metadata store a batch at a time while the next batch is prepared: the
        // store's daemon and this thread work side by side on thousands of items.
        struct Batch {
            std::vector<CustomIconAssignment> assignments;
            std::vector<std::optional<Date>> dates;
        };
        const auto settle = [&](const Batch& batch, const std::vector<CustomIconOutcome>& outcomes) {
            for (std::size_t index = 0; index < batch.assignments.size(); ++index) {
                // Where no metadata store takes the icon, the item is still recorded: restoring
                // then finds nothing to take away.
                if (outcomes[index] == CustomIconOutcome::failed) continue;
                const auto& url = batch.assignments[index].item;
                // The date read before, to the nanosecond.
                if (batch.dates[index]) setModificationDate(url, *batch.dates[index]);
                icons->noteFileSystemChanged(url);
                records.emplace_back(url.string(), batch.dates[index]);
            }
        };
        Batch storing;
        // Declared after the batch it reads, so that it is waited for before the batch goes.
        std::future<std::vector<CustomIconOutcome>> stored;
        const auto store = [&](Batch& next) {
            if (stored.valid()) settle(storing, stored.get());
            storing = std::exchange(next, {});
            stored = std::async(std::launch::async, [&] { return icons->setIcons(storing.assignments); });
        };
        // One faded image per distinct icon, stored once: thousands of staged files share a few.
        std::map<fs::path, std::optional<fs::path>> images;
        Batch batch;
        for (std::size_t index = 0; index < candidates.size(); ++index) {
            if (shown[index]) continue;
            const auto& url = candidates[index];
            const auto date = modificationDate(url);
            const auto iconFile = icons->iconFile(url);
            if (!iconFile) continue;
            auto known = images.find(*iconFile);
            if (known == images.end()) {
                const auto png = drawDimmedIcon(*iconFile);
                known = images.emplace(*iconFile, png ? icons->storeImage(*png, imageFolder) : std::nullopt).first;
            }
            if (!known->second) continue;
            batch.assignments.push_back({url, *known->second});
            batch.dates.push_back(date);
            if (batch.assignments.size() == storeBatchSize) store(batch);
        }
        store(batch);
        settle(storing, stored.get());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("icons could not be dimmed: ") + error.what());
    }
    if (records.empty()) return;
    try {
        jsonStore.write(records, container.dimmedIconsFileURL());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons could not be recorded: ") + error.what());
    }
}

namespace {

// Gives the recorded items that still exist their own icons and dates back, in one batch.
void restoreRecords(const std::vector<DimmedIconRecord>& records, FileIcons& icons, const fs::path& imageFolder)
{
    std::vector<const DimmedIconRecord*> present;
    std::vector<fs::path> urls;
    std::vector<Date> before;
    for (const auto& record : records) {
        // A record of an item gone meanwhile (a link whose target is gone too) is only dropped.
        struct stat own {};
        if (::lstat(record.path.c_str(), &own) != 0) continue;
        struct stat followed {};
        if (S_ISLNK(own.st_mode) && ::stat(record.path.c_str(), &followed) != 0) continue;
        present.push_back(&record);
        urls.emplace_back(record.path);
        before.push_back(dateOf(own.st_mtim));
    }
    icons.removeIcons(urls, imageFolder);
    for (std::size_t index = 0; index < present.size(); ++index) {
        const auto& record = *present[index];
        if (record.originalModificationDate) {
            // The record keeps whole seconds only: an item still dated within that second keeps its
            // full time stamp instead of losing the fraction.
            const Date original = *record.originalModificationDate;
            const bool unchanged = Dates::wholeSeconds(before[index]) == Dates::wholeSeconds(original);
            setModificationDate(urls[index], unchanged ? before[index] : original);
        }
        icons.noteFileSystemChanged(urls[index]);
    }
}

// Once no item is dimmed, no image of ours is shown any more.
void discardImages(const fs::path& imageFolder)
{
    std::error_code error;
    fs::remove_all(imageFolder, error);
    if (error) Log::error(logCategory, "the dimmed icon images could not be deleted: " + error.message());
}

}  // namespace

void CutIconDimmingService::restoreAllDimmedIcons() const
{
    const auto records = loadRecords();
    if (records.empty()) return;
    const auto icons = FileIcons::current();
    try {
        const auto securityScope = bookmarkManager.access(urlsOf(records));
        restoreRecords(records, *icons, iconImagesDirectoryURL());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("dimmed icons could not be restored: ") + error.what());
    }
    discardImages(iconImagesDirectoryURL());
    try {
        jsonStore.write(std::vector<DimmedIconRecord>{}, container.dimmedIconsFileURL());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons record could not be cleared: ") + error.what());
    }
}

void CutIconDimmingService::restoreIcons(const std::vector<std::string>& paths) const
{
    const auto records = loadRecords();
    if (records.empty()) return;
    std::set<std::string> wanted;
    for (const auto& path : paths) wanted.insert(FilePath::standardized(path));

    std::vector<DimmedIconRecord> restoring;
    std::vector<DimmedIconRecord> keeping;
    for (const auto& record : records) (wanted.count(record.path) ? restoring : keeping).push_back(record);
    if (restoring.empty()) return;

    const auto icons = FileIcons::current();
    try {
        const auto securityScope = bookmarkManager.access(urlsOf(restoring));
        restoreRecords(restoring, *icons, iconImagesDirectoryURL());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("dimmed icons could not be restored: ") + error.what());
    }
    if (keeping.empty()) discardImages(iconImagesDirectoryURL());
    try {
        jsonStore.write(keeping, container.dimmedIconsFileURL());
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons record could not be updated: ") + error.what());
    }
}

}  // namespace quorvex
