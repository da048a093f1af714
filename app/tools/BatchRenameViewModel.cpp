#include "app/tools/BatchRenameViewModel.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"

#include <QPointer>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "batch-rename";

fs::path standardizedURL(const fs::path& url) { return FilePath::standardized(url.native()); }

// Standardized, each path once, the first occurrence winning. Volume roots were left out where
// the items came in (ToolCommands, or a drop here).
std::vector<fs::path> deduplicate(const std::vector<fs::path>& urls)
{
    std::vector<fs::path> kept;
    std::set<std::string> seen;
    for (const auto& url : urls) {
        auto standardized = standardizedURL(url);
        if (!seen.insert(standardized.native()).second) continue;
        kept.push_back(std::move(standardized));
    }
    return kept;
}

// Replaces each source found in the map by its mapped path.
std::vector<fs::path> remapped(const std::vector<fs::path>& sources, const std::map<std::string, std::string>& paths)
{
    std::vector<fs::path> result;
    result.reserve(sources.size());
    for (const auto& source : sources) {
        const auto found = paths.find(standardizedURL(source).native());
        result.push_back(found != paths.end() ? fs::path(found->second) : source);
    }
    return result;
}

}  // namespace

BatchRenameViewModel::BatchRenameViewModel(const std::vector<fs::path>& urls, BatchRenameService service,
                                           const LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                           ToolModels::CompletionWithRecord onDidComplete,
                                           ToolModels::UndoRequest onRequestUndo, OpenPanelRunner runOpenPanel,
                                           QObject* parent)
    : ToolViewModel(localization, parent), sourceURLs_(deduplicate(urls)), service_(std::move(service)),
      maxHistoryEntries_(maxHistoryEntries), onDidComplete_(std::move(onDidComplete)),
      onRequestUndo_(std::move(onRequestUndo)), runOpenPanel_(std::move(runOpenPanel)),
      rules_(new BatchRenameRules(this)), previewList_(new BatchRenamePreviewList(localization, this))
{
    connect(rules_, &BatchRenameRules::changed, this, &BatchRenameViewModel::refreshPreview);
    refreshPreview();
}

// A rename still running finishes in the service; its result finds no model and is dropped.
BatchRenameViewModel::~BatchRenameViewModel() = default;

void BatchRenameViewModel::setSourceURLs(std::vector<fs::path> urls)
{
    sourceURLs_ = std::move(urls);
    emit sourceURLsChanged();
    refreshPreview();
}

int BatchRenameViewModel::changingCount() const
{
    return static_cast<int>(std::count_if(previewItems_.begin(), previewItems_.end(),
                                          [](const auto& item) { return item.willChange && !item.hasConflict; }));
}

int BatchRenameViewModel::conflictCount() const
{
    return static_cast<int>(
        std::count_if(previewItems_.begin(), previewItems_.end(), [](const auto& item) { return item.hasConflict; }));
}

void BatchRenameViewModel::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) return;
    isDropTargeted_ = targeted;
    emit isDropTargetedChanged();
}

QString BatchRenameViewModel::resultMessageForView() const
{
    return resultMessage_ ? QString::fromStdString(*resultMessage_) : QString();
}

void BatchRenameViewModel::refreshPreview()
{
    ++previewGeneration_;
    // The preview under way is of rules or sources that are gone: it stops, and the latest follows.
    if (previewInFlight_) previewStop_.request_stop();
    else startPreview();
}

void BatchRenameViewModel::startPreview()
{
    previewInFlight_ = true;
    previewStop_ = std::stop_source();
    ThreadPool::shared()([self = QPointer<BatchRenameViewModel>(this), generation = previewGeneration_,
                          urls = sourceURLs_, options = currentOptions(), service = service_,
                          stop = previewStop_.get_token()] {
        std::vector<BatchRenamePreviewItem> items;
        try {
            items = service.preview(urls, options, stop);
        } catch (const CancellationError&) {
            // Superseded: finishPreview starts the latest.
        } catch (...) {
            Log::currentException(logCategory, "the rename preview failed");
        }
        MainThread::postTo(self, [generation, items = std::move(items)](BatchRenameViewModel& model) mutable {
            model.finishPreview(generation, std::move(items));
        });
    });
}

void BatchRenameViewModel::finishPreview(std::uint64_t generation, std::vector<BatchRenamePreviewItem> items)
{
    previewInFlight_ = false;
    // The rules or sources changed while it was computed: compute the latest instead.
    if (generation != previewGeneration_) {
        startPreview();
        return;
    }
    previewItems_ = std::move(items);
    previewList_->setItems(previewItems_);
    emit previewItemsChanged();
}

void BatchRenameViewModel::resetRules()
{
    rules_->reset();
    setResultMessage(std::nullopt);
    setResultIsError(false);
}

void BatchRenameViewModel::addDroppedFiles(const std::vector<fs::path>& urls)
{
    // What comes in here (a drop, the open panel) is filtered here: never a volume root.
    auto combined = sourceURLs_;
    const SelectionGuards selection(urls);
    for (const auto& url : urls)
        if (!selection.guards().isMountedVolume(url)) combined.push_back(url);
    auto result = deduplicate(combined);
    if (result == sourceURLs_) return;
    setSourceURLs(std::move(result));
}

void BatchRenameViewModel::addDroppedFile(const QUrl& url)
{
    const auto path = FileURIs::toPath(url.toEncoded().toStdString());
    if (!path) return;
    addDroppedFiles({*path});
}

void BatchRenameViewModel::promptAddFiles()
{
    if (!runOpenPanel_) return;
    OpenPanelRequest request;
    request.message = t(LocalizationKey::actionAddFolder);
    request.multiple = true;
    const auto chosen = runOpenPanel_(request);
    if (!chosen.empty()) addDroppedFiles(chosen);
}

void BatchRenameViewModel::removeSource(const std::string& path)
{
    auto remaining = sourceURLs_;
    std::erase_if(remaining, [&](const fs::path& source) { return standardizedURL(source).native() == path; });
    setSourceURLs(std::move(remaining));
}

void BatchRenameViewModel::removeSourceURI(const QString& uri)
{
    if (const auto path = FileURIs::toPath(uri.toStdString())) removeSource(path->native());
}

void BatchRenameViewModel::applyRename()
{
    if (isRunning_ || isUndoing_ || changingCount() == 0) return;
    setRunning(true);
    setResultMessage(std::nullopt);
    setResultIsError(false);
    // The preview shown is of the current rules and sources unless a newer one is under way:
    // then it is reused, and the rules (a slow expression, say) are not run again.
    std::optional<std::vector<BatchRenamePreviewItem>> preview;
    if (!previewInFlight_) preview = previewItems_;
    ThreadPool::shared()([self = QPointer<BatchRenameViewModel>(this), urls = sourceURLs_, options = currentOptions(),
                          preview = std::move(preview), service = service_, maxHistoryEntries = maxHistoryEntries_] {
        RunOutcome outcome;
        try {
            outcome.result = preview ? service.execute(*preview, maxHistoryEntries)
                                     : service.execute(urls, options, maxHistoryEntries);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        MainThread::postTo(
            self, [outcome = std::move(outcome)](BatchRenameViewModel& model) { model.finishRename(outcome); });
    });
}

void BatchRenameViewModel::finishRename(const RunOutcome& outcome)
{
    setRunning(false);
    if (!outcome.result) {
        const auto text = describe(outcome.failure);
        setResultMessage(text);
        setResultIsError(true);
        if (onDidComplete_) onDidComplete_(text, true, std::nullopt, std::nullopt);
        return;
    }
    const auto& result = *outcome.result;
    // A record the history lacks is no rename the window can offer to undo.
    setLastRecord(result.historyError ? std::nullopt : result.record);
    if (result.record) {
        std::map<std::string, std::string> renamed;
        for (const auto& pair : result.record->pairs) renamed.emplace(pair.sourcePath, pair.destinationPath);
        setSourceURLs(remapped(sourceURLs_, renamed));
        // The file managers here watch their folders and show the new names by themselves.
    }
    if (result.renamedCount >= 1) {
        // Items that failed beside the renamed ones are told too, with the first one's reason.
        const auto message = ToolErrorText::withItemsLeft(
            localization().string(LocalizationKey::renameResultSuccess, result.renamedCount), result.failures.size(),
            result.failures.empty() ? std::string()
                                    : ToolErrorText::describe(result.failures.front().error, localization()),
            localization());
        setResultMessage(ToolErrorText::withHistoryError(message, result.historyError, localization()));
        setResultIsError(false);
        if (onDidComplete_) onDidComplete_(message, false, result.record, result.historyError);
    } else if (!result.failures.empty()) {
        const auto reason = ToolErrorText::describe(result.failures.front().error, localization());
        setResultMessage(reason);
        setResultIsError(true);
        if (onDidComplete_) onDidComplete_(reason, true, std::nullopt, std::nullopt);
    }
}

std::string BatchRenameViewModel::describe(const std::exception_ptr& failure) const
{
    return ToolErrorText::describe(failure, localization());
}

void BatchRenameViewModel::undoLastRename()
{
    if (!lastRecord_ || isUndoing_ || !onRequestUndo_) return;
    setUndoing(true);
    onRequestUndo_(*lastRecord_, MainThread::callbackTo(*this, [](BatchRenameViewModel& model,
                                                                  const std::vector<MovedItemPair>& restored) {
        model.finishUndo(restored);
    }));
}

void BatchRenameViewModel::finishUndo(const std::vector<MovedItemPair>& restored)
{
    setUndoing(false);
    // Nothing went back (refused, failed): the list and the offer stay, the banner says why.
    if (restored.empty()) return;
    // Only the items that took back their names show them; the others are listed as they are now.
    std::map<std::string, std::string> former;
    for (const auto& pair : restored) former.emplace(pair.destinationPath, pair.sourcePath);
    setSourceURLs(remapped(sourceURLs_, former));
    setLastRecord(std::nullopt);
    setResultMessage(std::nullopt);
}

void BatchRenameViewModel::setUndoing(bool undoing)
{
    if (isUndoing_ == undoing) return;
    isUndoing_ = undoing;
    emit isUndoingChanged();
}

void BatchRenameViewModel::setResultMessage(std::optional<std::string> message)
{
    if (resultMessage_ == message) return;
    resultMessage_ = std::move(message);
    emit resultMessageChanged();
}

void BatchRenameViewModel::setResultIsError(bool isError)
{
    if (resultIsError_ == isError) return;
    resultIsError_ = isError;
    emit resultIsErrorChanged();
}

void BatchRenameViewModel::setLastRecord(std::optional<FileOperationRecord> record)
{
    if (lastRecord_ == record) return;
    lastRecord_ = std::move(record);
    emit lastRecordChanged();
}

void BatchRenameViewModel::setRunning(bool running)
{
    if (isRunning_ == running) return;
    isRunning_ = running;
    emit isRunningChanged();
}

}  // namespace quorvex
