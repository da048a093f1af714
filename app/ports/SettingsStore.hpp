#pragma once

#include "core/model/AppSettings.hpp"
#include "core/sharedstate/SettingsRepository.hpp"

#include <QObject>

namespace quorvex {

// The one owner of the settings in the application: holds them as last saved or read, saves
// through the repository and says when they changed. Reads the file only when the channel
// announces a change (the coordinator's reload). Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    explicit SettingsStore(SettingsRepository repository, QObject* parent = nullptr);

    [[nodiscard]] const AppSettings& settings() const { return settings_; }
    [[nodiscard]] const SettingsRepository& repository() const { return repository_; }

    // Holds the settings, then saves them; a failed save throws and leaves them held, so the next
    // save writes them.
    void save(AppSettings settings);
    // The settings read on a change notice.
    void set(AppSettings settings);
    // Says the settings changed though they did not: a control that changed itself shows them as
    // they are again.
    void reshow() { emit changed(); }

signals:
    void changed();

private:
    SettingsRepository repository_;
    AppSettings settings_;
};

}  // namespace quorvex
