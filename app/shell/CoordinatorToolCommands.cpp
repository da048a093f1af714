#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/ports/FeedbackNotifier.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "core/base/FilePath.hpp"
#include "core/services/PathFormattingService.hpp"
#include "platform/Log.hpp"

#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "coordinator";

// The base name of a merged PDF.
constexpr auto mergedBaseName = "Merged";

// Asked for the effective user, who does the file work.
bool isReadable(const fs::path& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

bool isWritable(const fs::path& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

fs::path parentFolder(const fs::path& url)
{
    return FilePath::parent(FilePath::standardized(url.string()));
}

}  // namespace

void AppCoordinatorViewModel::wireDropShelfToolCallbacks()
{
    auto& shelf = dropShelfViewModel();
    const QPointer<AppCoordinatorViewModel> self(this);
    shelf.onOpenExifCleaner = [self](const std::vector<fs::path>& urls) {
        if (self) self->openMediaTools(urls, MediaToolsTab::exifCleaner, false);
    };
    shelf.onOpenImageConverter = [self](const std::vector<fs::path>& urls) {
        if (self) self->openMediaTools(urls, MediaToolsTab::imageConverter, false);
    };
    shelf.onOpenBatchRename = [self](const std::vector<fs::path>& urls) {
        if (self) self->openBatchRename(urls);
    };
    shelf.onMergePDF = [self](const std::vector<fs::path>& urls) {
        if (self) self->executeMergeToPDF(urls);
    };
    shelf.onPermanentDelete = [self](const std::vector<fs::path>& urls) {
        if (self) self->executePermanentDelete(urls);
    };
    shelf.onRequestHide = [self] {
        if (self) self->parts_.toolWindows.hideDropShelf();
    };
    // The shelf floats beside any prompt that is up; what it starts may ask in turn.
    shelf.onCut = PromptQueue::inTurn(std::move(shelf.onCut));
    shelf.onCopy = PromptQueue::inTurn(std::move(shelf.onCopy));
    shelf.onQuickSend = PromptQueue::inTurn(std::move(shelf.onQuickSend));
    shelf.onOpenExifCleaner = PromptQueue::inTurn(std::move(shelf.onOpenExifCleaner));
    shelf.onOpenImageConverter = PromptQueue::inTurn(std::move(shelf.onOpenImageConverter));
    shelf.onOpenBatchRename = PromptQueue::inTurn(std::move(shelf.onOpenBatchRename));
    shelf.onMergePDF = PromptQueue::inTurn(std::move(shelf.onMergePDF));
    shelf.onPermanentDelete = PromptQueue::inTurn(std::move(shelf.onPermanentDelete));
}

ToolModels::Completion AppCoordinatorViewModel::toolFeedback(bool reloadHistory)
{
    return [self = QPointer<AppCoordinatorViewModel>(this), reloadHistory](const std::string& message, bool isError) {
        if (!self) return;
        if (reloadHistory) self->reloadHistoryAfterFileCommand();
        self->reportCompletion(message, isError);
    };
}

// The drop shelf.

void AppCoordinatorViewModel::toggleDropShelf()
{
    parts_.toolWindows.toggleDropShelf(dropShelfViewModel());
}

void AppCoordinatorViewModel::openDropShelf(const std::vector<fs::path>& urls)
{
    if (!urls.empty()) dropShelfViewModel().addURLs(urls);
    parts_.toolWindows.showDropShelf(dropShelfViewModel());
}

// Media tools, PDF merge and batch rename.

void AppCoordinatorViewModel::openExifViewerFromMenuBar()
{
    openMediaTools({}, MediaToolsTab::exifCleaner, true);
}

void AppCoordinatorViewModel::openMediaTools(const std::vector<fs::path>& urls, MediaToolsTab tab, bool allowEmpty)
{
    std::vector<fs::path> images;
    for (const auto& url : urls)
        if (MediaPrivacyService::isSupportedImage(url)) images.push_back(url);
    if (images.empty() && !allowEmpty) return;
    if (!images.empty()) {
        const auto& first = images.front();
        ensureToolReach(
            services_->bookmarkManager, first, [first] { return isReadable(first); }, parentFolder(first));
    }
    auto model = parts_.toolModels.makeMediaTools(images, tab, services_->mediaPrivacyService,
                                                  services_->bookmarkManager, *localization_, toolFeedback(false));
    if (model) parts_.toolWindows.presentMediaTools(std::move(model));
}

void AppCoordinatorViewModel::executeMergeToPDF(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> items;
    for (const auto& url : urls)
        if (MediaPrivacyService::isMergeableForPDF(url)) items.push_back(url);
    if (items.empty()) return;
    const auto fallbackDirectory = parentFolder(items.front());
    ThreadPool::shared()([service = services_->mediaPrivacyService, items, fallbackDirectory, backOnMain = mainThread(),
                          self = QPointer<AppCoordinatorViewModel>(this)] {
        std::optional<PDFMergeResult> merged;
        std::exception_ptr failure;
        try {
            merged = service.mergeToPDF(items, mergedBaseName);
        } catch (...) {
            failure = std::current_exception();
        }
        backOnMain([self, merged, failure, fallbackDirectory] {
            if (!self) return;
            if (!merged) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    self->handleUtilityError(error, fallbackDirectory);
                } catch (...) {
                    Log::currentException(logCategory, "the PDF merge failed");
                }
                return;
            }
            const fs::path& written = merged->outputURL;
            auto message = self->t(LocalizationKey::feedbackPDFMerged, {written.filename().string()});
            // Inputs the merge passed over are named with the service's reason, as media failures are.
            for (const auto& leftOut : merged->leftOut) message += "\n" + leftOut.reason;
            self->showBanner(message, !merged->leftOut.empty());
            self->parts_.feedbackNotifier.playCompletionSound(self->settings_.playSoundOnComplete);
            self->postNotification(message);
            self->parts_.workspace.noteFileSystemChanged(written.parent_path());
            self->parts_.workspace.activateFileViewerSelecting({written});
        });
    });
}

void AppCoordinatorViewModel::openBatchRename(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> targets;
    for (const auto& url : urls)
        if (!PermanentDeleteService::isMountedVolume(url)) targets.push_back(url);
    if (targets.empty()) return;
    const auto folder = parentFolder(targets.front());
    ensureToolReach(
        services_->bookmarkManager, folder, [folder] { return isWritable(folder); }, folder);
    const QPointer<AppCoordinatorViewModel> self(this);
    auto feedback = toolFeedback(true);
    auto model = parts_.toolModels.makeBatchRename(
        targets, services_->batchRenameService, *localization_, settings_.maxHistoryEntries,
        [feedback](const std::string& message, bool isError, const std::optional<FileOperationRecord>&) {
            feedback(message, isError);
        },
        [self](const FileOperationRecord& record) {
            if (self) self->undoRecord(record);
        });
    if (model) parts_.toolWindows.presentBatchRename(std::move(model));
}

// Paths and the terminal.

void AppCoordinatorViewModel::copyPathsFromService(const std::vector<fs::path>& urls)
{
    if (urls.empty()) return;
    parts_.pasteboard.setText(PathFormattingService{}.format(urls, PathCopyFormat::posixPath));
    showBanner(t(LocalizationKey::feedbackPathCopied), false);
    parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
}

void AppCoordinatorViewModel::executeOpenInTerminal(const fs::path& directory)
{
    // A file handed to a terminal may be run; only a folder that exists, with every link resolved,
    // becomes its working directory.
    std::error_code error;
    const auto folder = fs::canonical(FilePath::standardized(directory.string()), error);
    if (error || !fs::is_directory(folder, error) || error) {
        Log::info(logCategory, "open in terminal: not an existing folder; nothing opened");
        return;
    }
    if (!parts_.workspace.openTerminal(folder)) Log::info(logCategory, "open in terminal: no terminal started");
}

}  // namespace quorvex
