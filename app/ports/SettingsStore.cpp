/*
 * Holds the settings in memory and announces a change before writing it, so directly connected
 * listeners run ahead of the save.
 */
#include "app/ports/SettingsStore.hpp"

#include <utility>

namespace quorvex {

SettingsStore::SettingsStore(SettingsRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository))
{
}

void SettingsStore::save(AppSettings settings)
{
    set(std::move(settings));
    // Runs even when set() found nothing new, so retrying after a failed write still reaches the
    // repository.
    repository_.save(settings_);
}

void SettingsStore::set(AppSettings settings)
{
    if (settings == settings_) return;
    settings_ = std::move(settings);
    emit changed();
}

}  // namespace quorvex
