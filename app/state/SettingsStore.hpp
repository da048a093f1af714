#pragma once

#include "core/model/AppSettings.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/StateFileWrites.hpp"

#include <QObject>

namespace quorvex {

// The one owner of the settings in the application: holds them as last saved or read, saves
// through the repository and says when they changed. Only this program writes them: the file is
// read at start-up and when asked to (the coordinator's reload). Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    explicit SettingsStore(SettingsRepository repository, QObject* parent = nullptr);

    [[nodiscard]] const AppSettings& settings() const { return settings_; }
    [[nodiscard]] const SettingsRepository& repository() const { return repository_; }

    // Holds the settings, then saves them; a failed save throws and leaves them held, so the next
    // save writes them. One another program's lock kept out throws WrittenWhenUnlocked: it is
    // tried again every few seconds until it lands.
    void save(AppSettings settings);
    // Whether the settings held are a change another program's lock still keeps out of the file:
    // a read of the file is older than them.
    [[nodiscard]] bool waitsForTheLock() const { return lockedOut_; }
    // For the quit: such a change is tried once more at once (its next try would come too late),
    // on the state's thread, which the end of the process waits for a while.
    void saveBeforeQuit();
    // The settings read on a change notice.
    void set(AppSettings settings);
    // Says the settings changed though they did not: a control that changed itself shows them as
    // they are again.
    void reshow() { emit changed(); }
    // The file as this store last read it, followed through what this program wrote since: a
    // change notice that finds it so needs no read.
    [[nodiscard]] const KnownStateFile& knownFile() const { return known_; }
    void know(const std::optional<StateFileIdentity>& identity) { known_.identity = identity; }

signals:
    void changed();

private:
    void write();
    void writeOnceUnlocked();

    SettingsRepository repository_;
    AppSettings settings_;
    KnownStateFile known_;
    bool lockedOut_ = false;
    bool retryScheduled_ = false;
};

}  // namespace quorvex
