#include "core/transfer/CutIconDimmingService.hpp"

#include "core/base/FilePath.hpp"
#include "core/model/CutSession.hpp"
#include "core/sharedstate/DecodedFileMemo.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/AsideWork.hpp"
#include "platform/Bundle.hpp"
#include "platform/FileIcons.hpp"
#include "platform/ImageLibrary.hpp"
#include "platform/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <vips/vips8>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "transfer";

// The dimmed items are staged ones, and each one's record is shorter than its staged item's.
constexpr std::size_t maximumRecordBytes = CutSession::maximumStoredBytes;

// The dimmed icon: a square of this side with the item's icon at this opacity, and in the
// bottom right corner (14 points of margin) a badge circle 76 points wide, centred here
// (measured from the top left).
constexpr int iconSide = 256;
constexpr double iconOpacity = 0.42;
constexpr double badgeCentreX = 204;
constexpr double badgeCentreY = 204;
// Items whose icons are handed to the metadata store at once; the first batch is smaller, so
// that the store starts early.
constexpr std::size_t firstStoreBatchSize = 64;
constexpr std::size_t storeBatchSize = 192;

// The badge: orange fill, white rim.
constexpr std::string_view badgeSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256">)"
                                      R"(<circle cx="204" cy="204" r="38" fill="#FF9500" fill-opacity="0.92")"
                                      R"( stroke="#FFFFFF" stroke-opacity="0.95" stroke-width="4"/></svg>)";

// The white scissors of the badge, drawn at its own size.
fs::path scissorsSymbolFile() { return Bundle::main().resourcesPath() / "Icons" / "scissors.svg"; }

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

// The badge with its scissors, drawn once for all icons of a cut; absent when it cannot be drawn.
std::optional<vips::VImage> drawBadge()
{
    if (!ImageLibrary::start()) return std::nullopt;
    try {
        using vips::VImage;
        VImage badge = VImage::new_from_buffer(badgeSvg.data(), badgeSvg.size(), "");
        if (const auto symbol = scissorsSymbol()) {
            const int x = static_cast<int>(std::lround(badgeCentreX - symbol->width() / 2.0));
            const int y = static_cast<int>(std::lround(badgeCentreY - symbol->height() / 2.0));
            badge = badge.composite2(*symbol, VIPS_BLEND_MODE_OVER, VImage::option()->set("x", x)->set("y", y));
        }
        return badge.copy_memory();
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

using BadgeDrawing = std::shared_ptr<AsideWork<std::optional<vips::VImage>>>;

// The PNG of the dimmed icon drawn from the item's icon; absent when that or the badge cannot be
// drawn. The icon is faded while the badge may still be being drawn.
std::optional<std::string> drawDimmedIcon(const fs::path& iconFile, const BadgeDrawing& badgeDrawing)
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
        icon = icon.linear(scale, std::vector<double>(scale.size(), 0.0)).cast(VIPS_FORMAT_UCHAR).copy_memory();

        const auto& badge = badgeDrawing->get();
        if (!badge) return std::nullopt;
        VImage drawn = icon.composite2(*badge, VIPS_BLEND_MODE_OVER);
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

// Puts the modification date back with the access date as read. Both dates given make watchers see
// an attribute change (IN_ATTRIB), as a change of mode would, so file managers read the item again
// without a further call per item; the modification date alone would report new contents.
void setDates(const fs::path& url, Date modified, const struct timespec& accessed)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(modified);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(modified - seconds);
    const struct timespec times[2] = {
        accessed,
        {static_cast<time_t>(seconds.time_since_epoch().count()), static_cast<long>(nanoseconds.count())},
    };
    (void)::utimensat(AT_FDCWD, url.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sets the modification date back, with the access date the item has now (see setDates), where
// the icon's write moved it. A date left as it was is not set again: watchers would see the item
// change twice (once more for the notice after it), and a file manager re-reads it each time.
void keepDates(const fs::path& url, Date modified)
{
    struct stat status {};
    if (::lstat(url.c_str(), &status) != 0) return;
    if (dateOf(status.st_mtim) == modified) return;
    setDates(url, modified, status.st_atim);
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

using Drawing = std::shared_ptr<AsideWork<std::optional<std::string>>>;

// The faded images of one cut, one per distinct icon, each drawn beside the other work as soon
// as an item showing it is read: thousands of staged files share a few.
class IconDrawings {
public:
    explicit IconDrawings(Executor executor) : executor_(std::move(executor)) {}

    Drawing of(const fs::path& iconFile)
    {
        const std::lock_guard guard(lock_);
        auto known = drawings_.find(iconFile);
        if (known == drawings_.end()) {
            // The badge is drawn once, beside the first icon.
            if (!badge_) badge_ = std::make_shared<BadgeDrawing::element_type>(executor_, drawBadge);
            auto drawing = std::make_shared<Drawing::element_type>(
                executor_, [badge = badge_, iconFile] { return drawDimmedIcon(iconFile, badge); });
            known = drawings_.emplace(iconFile, std::move(drawing)).first;
        }
        return known->second;
    }

private:
    const Executor executor_;
    BadgeDrawing badge_;
    std::mutex lock_;
    std::map<fs::path, Drawing> drawings_;
};

// What dimming reads of an item before its icon is set.
struct ItemReading {
    // The item exists, holds its data here and carries no custom icon mark of its own.
    bool dimmable = false;
    std::optional<Date> date;
    std::optional<fs::path> iconFile;
    Drawing drawing;
};

ItemReading readItem(const fs::path& url, FileIcons& icons, IconDrawings& drawings)
{
    std::error_code error;
    if (!fs::exists(url, error) || CloudFileMaterializer::isDataless(url) || carriesCustomIconMark(url)) return {};
    ItemReading reading{true, modificationDate(url), icons.iconFile(url), {}};
    if (reading.iconFile) reading.drawing = drawings.of(*reading.iconFile);
    return reading;
}

// The work for each batch, done in order on a worker ahead of the caller, who takes each result
// in order: a batch the worker has not come to yet (none took the work up) the caller does itself.
template <typename Result>
class BatchesAhead {
public:
    BatchesAhead(const Executor& executor, std::size_t count, std::function<Result(std::size_t)> work)
        : work_(std::move(work)), promises_(count)
    {
        for (auto& promise : promises_) futures_.push_back(promise.get_future());
        ahead_.emplace(executor, [this] {
            for (auto index = next_++; index < promises_.size(); index = next_++) {
                try {
                    promises_[index].set_value(work_(index));
                } catch (...) {
                    promises_[index].set_exception(std::current_exception());
                }
            }
        });
    }
    ~BatchesAhead()
    {
        next_ = promises_.size();
        ahead_->callOff();
    }
    BatchesAhead(const BatchesAhead&) = delete;
    BatchesAhead& operator=(const BatchesAhead&) = delete;

    // Batches are taken from the first on, each once.
    Result take(std::size_t index)
    {
        auto expected = index;
        if (next_.compare_exchange_strong(expected, index + 1)) return work_(index);
        return futures_[index].get();
    }

private:
    std::function<Result(std::size_t)> work_;
    std::vector<std::promise<Result>> promises_;
    std::vector<std::future<Result>> futures_;
    std::atomic<std::size_t> next_{0};
    std::optional<AsideWork<>> ahead_;  // last: called off or waited for first
};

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
    static DecodedFileMemo<std::vector<DimmedIconRecord>> decoded(maximumRecordBytes);
    const fs::path file = container.dimmedIconsFileURL();
    auto read = decoded.read(file, [&]() -> std::optional<std::vector<DimmedIconRecord>> {
        try {
            if (auto records = jsonStore.read<std::vector<DimmedIconRecord>>(file, maximumRecordBytes)) return records;
        } catch (const std::exception&) {
            // An older file lists bare paths: read below, where a damaged file is reported.
        }
        try {
            if (const auto paths = jsonStore.read<std::vector<std::string>>(file, maximumRecordBytes)) {
                std::vector<DimmedIconRecord> records;
                for (const auto& path : *paths) records.emplace_back(path);
                return records;
            }
        } catch (const DecodingError& damage) {
            // Its records would be lost to the next write: kept aside for a look instead.
            CoordinatedJSONStore::setAside(file, logCategory, damage.what());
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

void CutIconDimmingService::applyDimmedIcons(const std::vector<fs::path>& urls,
                                             const std::function<void(std::exception_ptr)>& unrecorded) const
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
        IconDrawings drawings(executor);
        struct Batch {
            std::vector<fs::path> items;
            std::vector<fs::path> iconFiles;
            std::vector<Drawing> drawings;
            std::vector<std::optional<Date>> dates;
        };
        struct StoredBatch {
            std::vector<CustomIconAssignment> assignments;
            std::vector<std::optional<Date>> dates;
            std::vector<CustomIconOutcome> outcomes;
        };
        // Each image is stored once, when the first item showing it goes; batches go one after
        // another. Items whose image could not be drawn or stored are left out.
        std::map<fs::path, std::optional<fs::path>> images;
        const auto storeBatch = [&](const Batch& batch) {
            StoredBatch stored;
            for (std::size_t index = 0; index < batch.items.size(); ++index) {
                auto image = images.find(batch.iconFiles[index]);
                if (image == images.end()) {
                    const auto& png = batch.drawings[index]->get();
                    image =
                        images
                            .emplace(batch.iconFiles[index], png ? icons->storeImage(*png, imageFolder) : std::nullopt)
                            .first;
                }
                if (!image->second) continue;
                stored.assignments.push_back({batch.items[index], *image->second});
                stored.dates.push_back(batch.dates[index]);
            }
            if (!stored.assignments.empty()) stored.outcomes = icons->setIcons(stored.assignments);
            return stored;
        };
        const auto settle = [&](const StoredBatch& batch) {
            for (std::size_t index = 0; index < batch.assignments.size(); ++index) {
                // Where no metadata store takes the icon, the item is still recorded: restoring
                // then finds nothing to take away.
                if (batch.outcomes[index] == CustomIconOutcome::failed) continue;
                const auto& url = batch.assignments[index].item;
                // The date read before, to the nanosecond, given back with the access date as
                // it is, where the write moved it: watchers then see an attribute change, not
                // new contents. The notice below is the one they see where it did not.
                if (batch.dates[index]) keepDates(url, *batch.dates[index]);
                icons->noteFileSystemChanged(url);
                records.emplace_back(url.string(), batch.dates[index]);
            }
        };
        // Icons go to the metadata store a batch at a time, in order, while the next batch is
        // read: the store's daemon and these threads work side by side on thousands of items.
        // File managers are told of them all at once at the end: one told of a batch at a time
        // redoes its work on the selection (the items cut are usually selected) once per batch.
        Batch storing;
        std::optional<AsideWork<StoredBatch>> stored;  // declared after the batch it reads
        std::vector<StoredBatch> done;
        const auto store = [&](Batch next) {
            if (stored) done.push_back(std::move(stored->get()));
            stored.reset();
            storing = std::move(next);
            if (!storing.items.empty()) stored.emplace(executor, [&] { return storeBatch(storing); });
        };
        const auto settleAll = [&] {
            for (const auto& batch : done) settle(batch);
            done.clear();
        };
        // An item given twice is dimmed at its first turn only. The first batch is small, so
        // that the store starts early.
        std::vector<std::vector<fs::path>> batches;
        std::unordered_set<std::string> seen;
        for (auto& url : standardized) {
            if (!seen.insert(url.string()).second) continue;
            const std::size_t size = batches.size() == 1 ? firstStoreBatchSize : storeBatchSize;
            if (batches.empty() || batches.back().size() == size) batches.emplace_back();
            batches.back().push_back(std::move(url));
        }
        if (seen.size() > maximumDimmedItems) {
            Log::info(logCategory,
                      std::to_string(seen.size()) + " items are too many to dim; their icons stay as they are");
            return;
        }
        // The items are read, and asked whether they show a custom icon, ahead of the store. The
        // metadata daemon answers that question only after the icons sent before it, so it is
        // asked before them where it can be.
        BatchesAhead<std::vector<ItemReading>> reading(executor, batches.size(), [&](std::size_t batchIndex) {
            std::vector<ItemReading> read;
            read.reserve(batches[batchIndex].size());
            for (const auto& item : batches[batchIndex]) read.push_back(readItem(item, *icons, drawings));
            return read;
        });
        BatchesAhead<std::vector<bool>> asking(
            executor, batches.size(), [&](std::size_t batchIndex) { return icons->customIcons(batches[batchIndex]); });
        try {
            for (std::size_t batchIndex = 0; batchIndex < batches.size(); ++batchIndex) {
                const auto& items = batches[batchIndex];
                const auto itemReadings = reading.take(batchIndex);
                const auto itemShown = asking.take(batchIndex);
                Batch batch;
                for (std::size_t index = 0; index < items.size(); ++index) {
                    const auto& item = itemReadings[index];
                    // An icon the user set is never touched, so restoring can never take it away.
                    if (!item.dimmable || itemShown[index] || !item.iconFile) continue;
                    batch.items.push_back(items[index]);
                    batch.iconFiles.push_back(*item.iconFile);
                    batch.drawings.push_back(item.drawing);
                    batch.dates.push_back(item.date);
                }
                if (!batch.items.empty()) store(std::move(batch));
            }
        } catch (...) {
            // The icons already sent are recorded, so that they can be restored.
            store({});
            settleAll();
            throw;
        }
        store({});
        settleAll();
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("icons could not be dimmed: ") + error.what());
    }
    if (records.empty()) return;
    try {
        jsonStore.write(records, container.dimmedIconsFileURL(), maximumRecordBytes);
    } catch (const CoordinationTimeout&) {
        // Another program keeps the folder locked: told now, and recorded once it lets go, so
        // that the icons dimmed meanwhile can still be given back.
        const WrittenWhenUnlocked waiting(container.dimmedIconsFileURL());
        if (unrecorded) unrecorded(std::make_exception_ptr(waiting));
        else Log::error(logCategory, std::string("the dimmed icons are recorded later: ") + waiting.what());
        recordOnceUnlocked(records);
    } catch (const std::exception& error) {
        if (unrecorded) unrecorded(std::current_exception());
        else Log::error(logCategory, std::string("the dimmed icons could not be recorded: ") + error.what());
    }
}

void CutIconDimmingService::recordOnceUnlocked(const std::vector<DimmedIconRecord>& records) const
{
    auto patient = jsonStore;
    patient.lockPatience.reset();
    try {
        patient.update(container.dimmedIconsFileURL(), [&](const CoordinatedJSONStore::LockedFile& locked) {
            // The records written meanwhile stay beside these.
            std::vector<DimmedIconRecord> kept;
            try {
                kept = locked.read<std::vector<DimmedIconRecord>>(maximumRecordBytes).value_or(kept);
            } catch (const DecodingError&) {
                // An older file lists bare paths.
                const auto paths = locked.read<std::vector<std::string>>(maximumRecordBytes);
                for (const auto& path : paths.value_or(std::vector<std::string>{})) kept.emplace_back(path);
            }
            std::unordered_set<std::string> present;
            for (const auto& record : kept) present.insert(record.path);
            for (const auto& record : records)
                if (present.insert(record.path).second) kept.push_back(record);
            locked.write(kept, maximumRecordBytes);
        });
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
    std::vector<struct stat> before;
    for (const auto& record : records) {
        // A record of an item gone meanwhile (a link whose target is gone too) is only dropped.
        struct stat own {};
        if (::lstat(record.path.c_str(), &own) != 0) continue;
        struct stat followed {};
        if (S_ISLNK(own.st_mode) && ::stat(record.path.c_str(), &followed) != 0) continue;
        present.push_back(&record);
        urls.emplace_back(record.path);
        before.push_back(own);
    }
    icons.removeIcons(urls, imageFolder);
    for (std::size_t index = 0; index < present.size(); ++index) {
        const auto& record = *present[index];
        const auto& own = before[index];
        if (!record.originalModificationDate) {
            icons.noteFileSystemChanged(urls[index]);
            continue;
        }
        // The record keeps whole seconds only: an item still dated within that second keeps its
        // full time stamp instead of losing the fraction.
        const Date original = *record.originalModificationDate;
        const Date shown = dateOf(own.st_mtim);
        const Date date = Dates::wholeSeconds(shown) == Dates::wholeSeconds(original) ? shown : original;
        if (S_ISLNK(own.st_mode)) {
            // Watchers of a link's target hear of it through the target.
            setModificationDate(urls[index], date);
            icons.noteFileSystemChanged(urls[index]);
        } else {
            setDates(urls[index], date, own.st_atim);
        }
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
        jsonStore.write(keeping, container.dimmedIconsFileURL(), maximumRecordBytes);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons record could not be updated: ") + error.what());
    }
}

void CutIconDimmingService::restoreMovedIcons(const std::vector<std::string>& paths,
                                              const std::vector<fs::path>& folders) const
{
    const auto records = loadRecords();
    if (records.empty()) return;
    std::set<std::string> moved;
    for (const auto& path : paths) moved.insert(FilePath::standardized(path));

    std::vector<DimmedIconRecord> keeping;
    std::vector<fs::path> arrived;
    for (const auto& record : records) {
        if (!moved.contains(record.path)) {
            keeping.push_back(record);
            continue;
        }
        for (const auto& folder : folders) {
            const auto candidate = folder / fs::path(record.path).filename();
            struct stat own {};
            if (::lstat(candidate.c_str(), &own) == 0) arrived.push_back(candidate);
        }
    }
    if (keeping.size() == records.size()) return;
    const auto icons = FileIcons::current();
    // Only icons showing our images go: a file of that name that was never ours keeps its own.
    icons->removeIcons(arrived, iconImagesDirectoryURL());
    for (const auto& item : arrived) icons->noteFileSystemChanged(item);
    try {
        jsonStore.write(keeping, container.dimmedIconsFileURL(), maximumRecordBytes);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the dimmed icons record could not be updated: ") + error.what());
    }
}

void CutIconDimmingService::restoreIconsInTurn(std::vector<std::string> paths, std::function<void()> then) const
{
    StateFolderThread::worker().post([service = *this, paths = std::move(paths), then = std::move(then)] {
        service.restoreIcons(paths);
        if (then) then();
    });
}

void CutIconDimmingService::restoreAllDimmedIconsInTurn() const
{
    StateFolderThread::worker().post([service = *this] { service.restoreAllDimmedIcons(); });
}

void CutIconDimmingService::restoreMovedIconsInTurn(std::vector<std::string> paths, std::vector<fs::path> folders) const
{
    StateFolderThread::worker().post([service = *this, paths = std::move(paths), folders = std::move(folders)] {
        service.restoreMovedIcons(paths, folders);
    });
}

void CutIconDimmingService::restoreOrphanedIconsInTurn(std::set<std::string> staged) const
{
    StateFolderThread::worker().post([service = *this, staged = std::move(staged)] {
        std::vector<std::string> orphaned;
        for (auto& path : service.dimmedPaths())
            if (!staged.contains(path)) orphaned.push_back(std::move(path));
        if (!orphaned.empty()) service.restoreIcons(orphaned);
    });
}

}  // namespace quorvex
