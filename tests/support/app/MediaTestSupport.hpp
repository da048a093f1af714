#pragma once

#include "app/media/MediaToolsViewModel.hpp"
#include "core/base/FilePath.hpp"
#include "platform/Bundle.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QCoreApplication>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Background work that runs only when the test says so, in the order it chooses.
class ManualExecutor {
public:
    [[nodiscard]] Executor executor()
    {
        return [jobs = jobs_](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    [[nodiscard]] std::size_t pending() const { return jobs_->size(); }
    // Runs the job waiting at that place (0 = the oldest) and delivers what it posted.
    void run(std::size_t index = 0)
    {
        auto job = std::move(jobs_->at(index));
        jobs_->erase(jobs_->begin() + static_cast<std::ptrdiff_t>(index));
        job();
        deliver();
    }
    void runAll()
    {
        while (pending() > 0) run();
    }
    // Hands the main loop's queued steps to their receivers.
    static void deliver()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

private:
    std::shared_ptr<std::deque<std::function<void()>>> jobs_ = std::make_shared<std::deque<std::function<void()>>>();
};

// Answers inspections from a table of summaries by path (a path not in it cannot be read) and
// runs with canned results.
class FakeMediaWork final : public MediaToolsWork {
public:
    std::map<std::string, ImageMetadataSummary> summaries;
    MediaBatchResult stripResult;
    MediaBatchResult convertResult;
    // Calls made from a run, before it returns.
    std::vector<std::tuple<int, int, std::string>> progressCalls;

    std::vector<ImageMetadataSummary> inspectMetadata(const std::vector<std::filesystem::path>& urls) const override
    {
        std::vector<ImageMetadataSummary> found;
        for (const auto& url : urls)
            if (const auto summary = summaries.find(FilePath::standardized(url.string())); summary != summaries.end())
                found.push_back(summary->second);
        return found;
    }
    MediaBatchResult stripMetadata(const std::vector<std::filesystem::path>&, bool,
                                   const MediaPrivacyService::Progress& onProgress) const override
    {
        report(onProgress);
        return stripResult;
    }
    MediaBatchResult convertImages(const std::vector<std::filesystem::path>&, const ImageConversionOptions&,
                                   const MediaPrivacyService::Progress& onProgress) const override
    {
        report(onProgress);
        return convertResult;
    }

private:
    void report(const MediaPrivacyService::Progress& onProgress) const
    {
        if (onProgress)
            for (const auto& [index, total, name] : progressCalls) onProgress(index, total, name);
    }
};

// A summary of an image at a path with the given entries.
inline ImageMetadataSummary summaryAt(const std::string& path, std::vector<ImageMetadataEntry> entries = {},
                                      std::optional<std::pair<double, double>> position = std::nullopt)
{
    int sensitive = 0;
    for (const auto& entry : entries) sensitive += entry.isSensitive ? 1 : 0;
    return ImageMetadataSummary(path, FilePath::lastComponent(path), 1000, 640, 480, position.has_value(),
                                position ? std::optional<std::string>("somewhere") : std::nullopt,
                                position ? std::optional(position->first) : std::nullopt,
                                position ? std::optional(position->second) : std::nullopt, false, std::nullopt, false,
                                false, sensitive, std::move(entries));
}

// The paths of the files, as strings.
inline std::vector<std::string> pathsOf(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::string> paths;
    for (const auto& url : urls) paths.push_back(url.string());
    return paths;
}

// The paths of the model's summaries, in its order.
inline std::vector<std::string> summaryPaths(const MediaToolsViewModel& model)
{
    std::vector<std::string> paths;
    for (const auto& summary : model.selection()->metadataSummaries()) paths.push_back(summary.filePath);
    return paths;
}

// The shipped texts, the desktop fakes and the map service's hosts in the test bundle.
class MediaModelFixture {
public:
    MediaModelFixture()
    {
        writeFile(Bundle::main().resourcesPath() / "Media/map_service.json",
                  R"({"embedHost": "embed.map.test", "webHost": "www.map.test"})");
    }

    [[nodiscard]] std::unique_ptr<MediaToolsViewModel> makeModel(const std::vector<std::filesystem::path>& urls,
                                                                 std::shared_ptr<const MediaToolsWork> work,
                                                                 MediaToolsTab tab = MediaToolsTab::exifCleaner)
    {
        return std::make_unique<MediaToolsViewModel>(
            urls, tab, std::move(work), SecurityBookmarkManager(container), texts.localization(),
            [this](const std::string& message, bool isError) { feedback.emplace_back(message, isError); },
            MediaToolsPlatform{workspace, pasteboard, prompts}, background.executor());
    }

    // Two pictures, one with a long name, that the work reports placed, at the size given.
    std::vector<std::filesystem::path> addPictures(FakeMediaWork& work, std::uintmax_t fileSize)
    {
        std::vector<std::filesystem::path> urls;
        for (const char* name : {"IMG_0001.jpg", "Holiday at the seaside with a long name.heic"}) {
            const auto path = folder / name;
            writeFile(path, "image");
            auto summary = summaryAt(path.string(), {}, std::make_pair(48.8584, 2.2945));
            summary.fileSize = fileSize;
            work.summaries.insert_or_assign(path.string(), summary);
            urls.push_back(path);
        }
        return urls;
    }

    TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", true, true};
    TransferWindowTexts texts;
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeGeneralPasteboard> pasteboard = std::make_shared<FakeGeneralPasteboard>();
    std::shared_ptr<FakeUserPrompts> prompts = std::make_shared<FakeUserPrompts>();
    ManualExecutor background;
    std::vector<std::pair<std::string, bool>> feedback;
};

}  // namespace quorvex::testing
