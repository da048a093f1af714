#pragma once

#include "app/state/LateChanges.hpp"
#include "core/model/CutSession.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/sharedstate/StateFileWrites.hpp"
#include "core/transfer/CutClipboardService.hpp"

#include <QObject>

#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

// The one owner of the staged session in the application: holds it as last written or read,
// writes through the clipboard service and says when it changed. Reads the file only when the
// channel announces a change (the coordinator's reload); what this program writes it already
// holds, and a notice of its own write reads nothing. Main thread only.
class CutSessionStore : public QObject {
    Q_OBJECT

public:
    explicit CutSessionStore(CutClipboardService repository, QObject* parent = nullptr);

    // Valid until the next change, which frees it: a caller that changes the session, or lets the
    // event loop run, before it is done reading holds shared() instead.
    [[nodiscard]] const CutSession& session() const { return *session_; }
    // The same session, never changed, for a holder that keeps it past the next change (shared,
    // never copied).
    [[nodiscard]] std::shared_ptr<const CutSession> shared() const { return session_; }
    [[nodiscard]] const CutClipboardService& repository() const { return repository_; }

    // The writes of the clipboard service; each throws as the service does, and then the session
    // held stays as it was.
    void stage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode);
    void append(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode);
    void removeItems(const std::set<std::string>& matchingPaths);
    void clear();
    // A session read on a change notice, or written by a part of this program that holds no
    // store (the transfer engine). A session equal to the one held tells only replaced().
    void set(CutSession session);
    void set(std::shared_ptr<const CutSession> session);
    // The changes handed to the state's thread; one that lands late is held once it lands.
    [[nodiscard]] LateChanges& lateChanges() { return lateChanges_; }
    // Whether a change given up on has not landed yet: the disk will hold another session than
    // the one held.
    [[nodiscard]] bool awaitsDisk() const { return lateChanges_.awaitsDisk(); }

    // The file as this store last read it, followed through what this program wrote since: a
    // change notice that finds it so needs no read.
    [[nodiscard]] const KnownStateFile& knownFile() const { return known_; }

    // Whether the session held was taken out of effect by a staging that failed: the user replaced
    // it, so it is not what a paste means. Cleared by any session set after.
    [[nodiscard]] bool isWithdrawn() const { return withdrawn_; }
    void setWithdrawn(bool withdrawn) { withdrawn_ = withdrawn; }
    // After a staging that failed, on the state's thread: renames the session file aside (and
    // stamps it now), which needs no free space, so that no later start pastes it. Logs what fails.
    static void withdraw(const SharedContainerStore& container);
    // Whether `read`, the session read at the same time, is one a failed staging withdrew: the
    // file is gone aside and nothing newer was staged since (by the mirror). Reads the disk.
    [[nodiscard]] static bool isWithdrawn(const SharedContainerStore& container, const CutSession& read);
    // After a staging that succeeded, on the state's thread: what was withdrawn is gone for good.
    static void forgetWithdrawn(const SharedContainerStore& container);
    void know(const std::optional<StateFileIdentity>& identity) { known_.identity = identity; }

signals:
    void changed();
    // A change given up on failed once the disk answered: the session held is still the disk's.
    void lateChangeFailed(std::exception_ptr error);
    // The session held was taken for an equal one that another holder shares (what was read
    // last): a holder of the old one takes the new, so that the session is held once.
    void replaced();

private:
    template <typename Work>
    void change(Work work);

    CutClipboardService repository_;
    std::shared_ptr<const CutSession> session_ = std::make_shared<const CutSession>();
    KnownStateFile known_;
    bool withdrawn_ = false;
    LateChanges lateChanges_;
};

}  // namespace quorvex
