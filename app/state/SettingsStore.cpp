#include "app/state/SettingsStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"

#include <utility>

namespace quorvex {

SettingsStore::SettingsStore(SettingsRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), known_(repository_.container.settingsFileURL())
{
}

void SettingsStore::save(AppSettings settings)
{
    set(std::move(settings));
    // Written on the state's own thread: the loop never waits long on the disk.
    StateFolderThread::run([repository = repository_, settings = settings_] { repository.save(settings); });
}

void SettingsStore::set(AppSettings settings)
{
    if (settings == settings_) return;
    settings_ = std::move(settings);
    emit changed();
}

}  // namespace quorvex
