#pragma once

#include "app/state/LateChanges.hpp"
#include "core/model/AuthorizedFolder.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/StateFileWrites.hpp"
#include "platform/Uuid.hpp"

#include <QObject>

#include <filesystem>
#include <optional>
#include <vector>

namespace quorvex {

// The one owner of the authorized folders in the application: holds them as last written or
// read, writes through the bookmark manager and says when they changed. What it wrote it holds
// as written; the file is read again when it changed otherwise (another program, or a part of
// this one that wrote it without the store). Main thread only.
class AuthorizedFoldersStore : public QObject {
    Q_OBJECT

public:
    explicit AuthorizedFoldersStore(SecurityBookmarkManager manager, QObject* parent = nullptr);

    [[nodiscard]] const std::vector<AuthorizedFolder>& folders() const { return folders_; }
    [[nodiscard]] const SecurityBookmarkManager& manager() const { return manager_; }

    // The manager's changes, each throwing as the manager does (the folders held then stay).
    AuthorizedFolder authorize(const std::filesystem::path& folder);
    void remove(const Uuid& id);
    // The folders read on a change notice.
    void set(std::vector<AuthorizedFolder> folders);

    // The file as this store last read or wrote it: a notice that finds it so needs no read.
    [[nodiscard]] const std::optional<StateFileIdentity>& knownFile() const { return known_.identity; }
    void know(const std::optional<StateFileIdentity>& identity) { known_.identity = identity; }
    // The changes handed to the state's thread; one that lands late is held once it lands.
    [[nodiscard]] LateChanges& lateChanges() { return lateChanges_; }

signals:
    void changed();

private:
    template <typename Work>
    auto change(Work work);
    // Takes the folders a change wrote, knowing the file as it left it.
    void written(std::vector<AuthorizedFolder> folders, const std::optional<StateFileIdentity>& identity);

    SecurityBookmarkManager manager_;
    std::vector<AuthorizedFolder> folders_;
    KnownStateFile known_;
    LateChanges lateChanges_;
};

}  // namespace quorvex
