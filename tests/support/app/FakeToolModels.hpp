/*
 * Gives a coordinator tool models and a drop shelf that do no real work, and shows a test what
 * they were given. A tool request goes through make(), which notes the model in a weak list; the
 * arguments and callbacks are then stored on it and ownership passes to the caller. The shelf is
 * built ahead of its request, so a test can reach it first, and it writes its calls to the same
 * log the factory was given. That log is held by reference and must outlive both.
 */
#pragma once

#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex::testing {

// Every call the coordinator's collaborators take, in order, as short texts.
using CallLog = std::vector<std::string>;

class FakeDropShelf final : public DropShelfViewModel {
public:
    explicit FakeDropShelf(CallLog& log) : log_(log) {}
    std::vector<FavoriteDestination> favorites;
    std::vector<std::filesystem::path> added;
    void setFavoriteDestinations(const std::vector<FavoriteDestination>& given) override
    {
        favorites = given;
        log_.push_back("shelf.favorites " + std::to_string(given.size()));
    }
    void addURLs(const std::vector<std::filesystem::path>& urls) override
    {
        // Appends without looking for duplicates, while the log counts this call alone: adding two
        // paths and then one logs "shelf.add 2" and "shelf.add 1" and leaves itemCount() at 3.
        added.insert(added.end(), urls.begin(), urls.end());
        log_.push_back("shelf.add " + std::to_string(urls.size()));
        // Emitted after the list has changed, so a listener that reads itemCount() gets the new
        // number.
        emit notifier.itemCountChanged();
    }
    void removeItems(const std::set<std::string>& matchingPaths) override
    {
        // Matches the whole path text. The log counts the paths asked for, not the items dropped:
        // with a and b on the shelf, removing a and c logs "shelf.remove 2" and leaves b.
        std::erase_if(added, [&](const auto& url) { return matchingPaths.contains(url.string()); });
        log_.push_back("shelf.remove " + std::to_string(matchingPaths.size()));
        emit notifier.itemCountChanged();
    }
    void pruneMissingFiles() override { log_.push_back("shelf.prune"); }
    // The object is a member of the shelf, so a caller must neither delete it nor use it after the
    // shelf is gone.
    QObject* viewObject() override { return &object; }
    int itemCount() const override { return static_cast<int>(added.size()); }
    QObject object;

private:
    CallLog& log_;
};

// A tool model that only keeps what it was made with, so a test can read the arguments and fire
// the callbacks as the real window would.
class FakeToolModel final : public ToolViewModel {
public:
    explicit FakeToolModel(std::string kind, LocalizationEngine& localization)
        : ToolViewModel(localization), kind(std::move(kind))
    {
    }

    std::string kind;
    std::vector<std::filesystem::path> urls;
    // The file for a checksum, the directory for a folder organizer, and empty for the other
    // kinds.
    std::filesystem::path fileURL;
    std::string initialExpectedHash;
    // Set for media tools only; absent tells a test that the model is of another kind.
    std::optional<MediaToolsTab> tab;
    std::int64_t maxHistoryEntries = 0;
    ToolModels::CompletionWithRecord onDidComplete;
    ToolModels::Completion onCompleteFeedback;
    ToolModels::UndoRequest onRequestUndo;
    ToolModels::AuthorizeFolder authorizeFolder;
};

// Makes FakeToolModels and remembers each (weakly: the windows own them).
class FakeToolModels final : public ToolModels {
public:
    explicit FakeToolModels(CallLog& log) : log_(log), pendingShelf_(std::make_unique<FakeDropShelf>(log)) {}

    std::vector<QPointer<FakeToolModel>> made;

    // Null when no model was made, and also once the newest one has been destroyed; it does not
    // fall back to an older model.
    FakeToolModel* last() const { return made.empty() ? nullptr : made.back().data(); }

    // The shelf the last makeDropShelf handed out, or the one the next will hand out; the
    // coordinator that took it owns it.
    FakeDropShelf& dropShelf() { return *shelf_; }
    std::unique_ptr<ToolViewModel> makeBatchRename(const std::vector<std::filesystem::path>& urls, BatchRenameService,
                                                   LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                   CompletionWithRecord onDidComplete,
                                                   UndoRequest onRequestUndo) override
    {
        auto model = make("batchRename", localization);
        model->urls = urls;
        model->maxHistoryEntries = maxHistoryEntries;
        model->onDidComplete = std::move(onDidComplete);
        model->onRequestUndo = std::move(onRequestUndo);
        return model;
    }
    std::unique_ptr<ToolViewModel> makeChecksum(const std::filesystem::path& fileURL,
                                                const std::string& initialExpectedHash, ChecksumService,
                                                LocalizationEngine& localization) override
    {
        auto model = make("checksum", localization);
        model->fileURL = fileURL;
        model->initialExpectedHash = initialExpectedHash;
        return model;
    }
    std::unique_ptr<DropShelfViewModel> makeDropShelf(
        LocalizationEngine&, SecurityBookmarkManager,
        const std::vector<FavoriteDestination>& favoriteDestinations) override
    {
        // The first call hands out the shelf built by the constructor. The move below leaves the
        // member null, so a later call builds a new one here.
        if (!pendingShelf_) pendingShelf_ = std::make_unique<FakeDropShelf>(log_);
        // Must be taken before the move, which leaves nothing to read the address from. From here
        // on dropShelf() may be used only while the new owner keeps the shelf.
        shelf_ = pendingShelf_.get();
        // Goes through the logged setter, so each shelf made with two favorites adds
        // "shelf.favorites 2" to the log.
        shelf_->setFavoriteDestinations(favoriteDestinations);
        return std::move(pendingShelf_);
    }
    std::unique_ptr<ToolViewModel> makeFolderOrganizer(const std::filesystem::path& directoryURL,
                                                       FolderOrganizerService, AuthorizeFolder authorizeFolder,
                                                       LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                       CompletionWithRecord onDidComplete,
                                                       UndoRequest onRequestUndo) override
    {
        auto model = make("folderOrganizer", localization);
        model->fileURL = directoryURL;
        model->authorizeFolder = std::move(authorizeFolder);
        model->maxHistoryEntries = maxHistoryEntries;
        model->onDidComplete = std::move(onDidComplete);
        model->onRequestUndo = std::move(onRequestUndo);
        return model;
    }
    std::unique_ptr<ToolViewModel> makeMediaTools(const std::vector<std::filesystem::path>& urls,
                                                  MediaToolsTab initialTab, MediaPrivacyService,
                                                  SecurityBookmarkManager, LocalizationEngine& localization,
                                                  Completion onCompleteFeedback) override
    {
        auto model = make("mediaTools", localization);
        model->urls = urls;
        model->tab = initialTab;
        model->onCompleteFeedback = std::move(onCompleteFeedback);
        return model;
    }

private:
    CallLog& log_;
    std::unique_ptr<FakeDropShelf> pendingShelf_;
    // Must stay declared after pendingShelf_: members are initialized in declaration order, and
    // this one reads that pointer.
    FakeDropShelf* shelf_ = pendingShelf_.get();

    std::unique_ptr<FakeToolModel> make(std::string kind, LocalizationEngine& localization)
    {
        auto model = std::make_unique<FakeToolModel>(std::move(kind), localization);
        // The weak pointer turns null when the owner destroys the model, but its entry stays, so
        // the size still tells how many were made.
        made.emplace_back(model.get());
        return model;
    }
};

}  // namespace quorvex::testing
