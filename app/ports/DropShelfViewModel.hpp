#pragma once

#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/TransferOperationMode.hpp"

#include <QObject>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

// What a drop shelf tells any number of listeners. Apart from its shelf, whose own object may
// already be a view model of another kind.
class DropShelfSignals final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The number of items changed.
    void itemCountChanged();
    // The shelf's actions, each with the items it acts on; the operations that carry them out
    // connect here.
    void cutRequested(const std::vector<std::filesystem::path>& urls);
    void copyRequested(const std::vector<std::filesystem::path>& urls);
    void quickSendRequested(const std::vector<std::filesystem::path>& urls, const FavoriteDestination& destination,
                            TransferOperationMode mode);
    void exifCleanerRequested(const std::vector<std::filesystem::path>& urls);
    void imageConverterRequested(const std::vector<std::filesystem::path>& urls);
    void batchRenameRequested(const std::vector<std::filesystem::path>& urls);
    void mergePDFRequested(const std::vector<std::filesystem::path>& urls);
    void permanentDeleteRequested(const std::vector<std::filesystem::path>& urls);
    void hideRequested();
};

// The drop shelf's model, as far as the coordinator feeds it.
class DropShelfViewModel {
public:
    virtual ~DropShelfViewModel() = default;
    virtual void setFavoriteDestinations(const std::vector<FavoriteDestination>& favorites) = 0;
    virtual void addURLs(const std::vector<std::filesystem::path>& urls) = 0;
    // Drops the shelf's items whose paths are in the set (items deleted elsewhere).
    virtual void removeItems(const std::set<std::string>& matchingPaths) = 0;
    // Drops the items whose files no longer exist.
    virtual void pruneMissingFiles() = 0;
    // The object the drop shelf's view binds to as "model"; null when there is none.
    [[nodiscard]] virtual QObject* viewObject() = 0;
    // How many items the shelf holds (the menu-bar popover shows it); a shelf that keeps no
    // items of its own holds none.
    [[nodiscard]] virtual int itemCount() const { return 0; }
    // Emits after the number of items changed, and the shelf's actions.
    DropShelfSignals notifier;
    // The title of the shelf's window in the active language; empty for a shelf without a window.
    [[nodiscard]] virtual std::string windowTitle() const { return {}; }
    // The language changed: the shelf's texts and writing direction are read again.
    virtual void languageChanged() {}
};

}  // namespace quorvex
