#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "core/localization/FormatString.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class LocalizationEngine;
class Workspace;

// One file or folder held on the shelf.
struct DropShelfItem {
    // The standardized path; identifies the item on the shelf.
    std::string id;
    std::filesystem::path url;
    // The last component of the path ("/" for the root).
    std::string fileName;
    bool isDirectory = false;
    // Absent for a folder or when the size could not be read.
    std::optional<std::int64_t> fileSize;

    DropShelfItem() = default;
    // Standardizes the path itself.
    DropShelfItem(const std::filesystem::path& url, bool isDirectory, std::optional<std::int64_t> fileSize);
    // For a path already standardized.
    [[nodiscard]] static DropShelfItem standardized(std::filesystem::path url, bool isDirectory,
                                                    std::optional<std::int64_t> fileSize);
    bool operator==(const DropShelfItem&) const = default;
};

// The drop shelf: the files the user gathered, which actions apply to which of them, and the
// callbacks through which every action leaves. It performs none of the actions itself.
// Main thread only, including its file-system queries.
//
// For QML an item is a map {id, uri, fileName, folderName, isDirectory, hasSize, sizeText};
// "uri" is the item's file URI with every byte of its path kept, and the operations that name
// an item take that URI.
class DropShelfModel final : public quorvex::LocalizedViewModel, public DropShelfViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool models")
    Q_PROPERTY(QVariantList items READ itemsForView NOTIFY itemsChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemsChanged)
    Q_PROPERTY(QList<QUrl> urls READ urlsForView NOTIFY itemsChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool isPinned READ isPinned WRITE setPinned NOTIFY isPinnedChanged)
    Q_PROPERTY(bool hasImages READ hasImages NOTIFY itemsChanged)
    Q_PROPERTY(bool canMergePDF READ canMergePDF NOTIFY itemsChanged)
    Q_PROPERTY(bool hasDeletableItems READ hasDeletableItems NOTIFY itemsChanged)
    // Read anew after every change of the shelf, as the mounted volumes may have changed too.
    Q_PROPERTY(QVariantList existingFavorites READ existingFavoritesForView NOTIFY changed)

public:
    // A null workspace makes revealing an item do nothing.
    DropShelfModel(LocalizationEngine& localization, SecurityBookmarkManager bookmarkManager,
                   const std::vector<FavoriteDestination>& favoriteDestinations,
                   std::shared_ptr<Workspace> workspace = nullptr, QObject* parent = nullptr);
    ~DropShelfModel() override;

    // Published state.
    [[nodiscard]] const std::vector<DropShelfItem>& items() const { return items_; }
    [[nodiscard]] bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    [[nodiscard]] bool isPinned() const { return isPinned_; }
    void setPinned(bool pinned);
    Q_INVOKABLE void togglePinned() { setPinned(!isPinned_); }
    [[nodiscard]] const std::vector<FavoriteDestination>& favoriteDestinations() const { return favoriteDestinations_; }
    void setFavoriteDestinations(const std::vector<FavoriteDestination>& favorites) override;
    [[nodiscard]] const SecurityBookmarkManager& bookmarkManager() const { return bookmarkManager_; }

    // Derived from the items, in shelf order.
    [[nodiscard]] std::vector<std::filesystem::path> urls() const;
    [[nodiscard]] std::vector<std::filesystem::path> imageURLs() const;
    [[nodiscard]] std::vector<std::filesystem::path> pdfMergeableURLs() const;
    // Without protected folders and mounted volumes.
    [[nodiscard]] std::vector<std::filesystem::path> deletableURLs() const;
    [[nodiscard]] bool hasImages() const { return !imageURLs().empty(); }
    // Two mergeable items, or a single one that is an image (one PDF is already one PDF).
    [[nodiscard]] bool canMergePDF() const;
    [[nodiscard]] bool hasDeletableItems() const { return !deletableURLs().empty(); }
    // The favourites on volumes that are mounted now, in their stored order.
    [[nodiscard]] std::vector<FavoriteDestination> existingFavorites() const;

    // The shelf's list. Paths that are not absolute, volume roots of the system and paths
    // already held are left out; nothing is published when nothing was added.
    void addURLs(const std::vector<std::filesystem::path>& urls) override;
    void removeItem(const std::string& path);
    void removeItems(const std::set<std::string>& matchingPaths) override;
    Q_INVOKABLE void clear();
    // Drops the items inside authorized folders whose files are gone; items outside every
    // authorized folder stay.
    void pruneMissingFiles() override;
    void revealItem(const DropShelfItem& item);
    // A drag of every item ended with this action (IgnoreAction: cancelled or refused).
    Q_INVOKABLE void handleDragCompleted(int action);

    // The view's drop: each file URL is added on its own; false when none was a file URL.
    Q_INVOKABLE bool handleDrop(const QList<QUrl>& urls);
    Q_INVOKABLE void removeItemWithURI(const QString& uri);
    Q_INVOKABLE void revealItemWithURI(const QString& uri);

    // Each hands its items to its callback, when there are any and the callback is set.
    Q_INVOKABLE void triggerCut();
    Q_INVOKABLE void triggerCopy();
    void triggerQuickSend(const FavoriteDestination& destination, TransferOperationMode mode);
    // `favoriteId` names one of the favourites; `move` chooses a move, else a copy.
    Q_INVOKABLE void triggerQuickSend(const QString& favoriteId, bool move);
    Q_INVOKABLE void triggerExifCleaner();
    Q_INVOKABLE void triggerImageConverter();
    Q_INVOKABLE void triggerBatchRename();
    Q_INVOKABLE void triggerMergePDF();
    Q_INVOKABLE void triggerPermanentDelete();

    QObject* viewObject() override { return this; }
    [[nodiscard]] int itemCount() const override { return static_cast<int>(items_.size()); }
    [[nodiscard]] std::string windowTitle() const override;
    // The sizes of the rows are written in the language too.
    void languageChanged() override
    {
        emit textsChanged();
        if (!items_.empty()) emit itemsChanged();
    }

    [[nodiscard]] QVariantList itemsForView() const;
    [[nodiscard]] QList<QUrl> urlsForView() const;
    [[nodiscard]] QVariantList existingFavoritesForView() const;

signals:
    void itemsChanged();
    void isDropTargetedChanged();
    void isPinnedChanged();
    void favoriteDestinationsChanged();
    // Any published value changed.
    void changed();

private:
    // Replaces the list and tells every observer, also when nothing changed.
    void publishItems(std::vector<DropShelfItem> items);

    std::vector<DropShelfItem> items_;
    bool isDropTargeted_ = false;
    bool isPinned_ = true;
    std::vector<FavoriteDestination> favoriteDestinations_;
    SecurityBookmarkManager bookmarkManager_;
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace quorvex
