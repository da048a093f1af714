/*
 * Puts settings in memory first, then writes them on the state folder's thread and waits for the
 * result. A write that another lock kept out turns into a loop: a timer on the main thread posts a
 * try to the worker, and the worker posts the outcome back. lockedOut_ marks held settings the
 * file lacks, and retryScheduled_ keeps the loop to one pending timer.
 */
#include "app/state/SettingsStore.hpp"

#include "app/platform/MainThread.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/Log.hpp"

#include <QPointer>
#include <QTimer>

#include <string>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "settings";

}  // namespace

SettingsStore::SettingsStore(SettingsRepository repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), known_(repository_.container.settingsFileURL())
{
}

void SettingsStore::save(AppSettings settings)
{
    set(std::move(settings));
    try {
        write();
    } catch (const CoordinationTimeout&) {
        // Held in memory only, the change would be gone after a quit.
        writeOnceUnlocked();
        // Thrown once the retry is arranged, so the caller can report a delay instead of a loss.
        // Other exceptions of write() pass through with no retry.
        throw WrittenWhenUnlocked(repository_.container.settingsFileURL());
    }
}

void SettingsStore::saveBeforeQuit()
{
    if (!lockedOut_) return;
    // The job owns copies of the repository and the settings, so it can run after the store is
    // gone.
    StateFolderThread::worker().post([repository = repository_, settings = settings_] {
        try {
            repository.save(settings);
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("settings not saved before the quit: ") + error.what());
        }
    });
}

void SettingsStore::write()
{
    // Written on the state's own thread: the loop never waits long on the disk.
    StateFolderThread::run([repository = repository_, settings = settings_] { repository.save(settings); });
    // Reached only when the write did not throw.
    lockedOut_ = false;
}

void SettingsStore::writeOnceUnlocked()
{
    lockedOut_ = true;
    // exchange sets the flag and gives its old value: a second call while a timer is pending adds
    // none.
    if (std::exchange(retryScheduled_, true)) return;
    QTimer::singleShot(StateFolderThread::deadline, this, [this] {
        // Cleared before the try, so that a try that times out can schedule the next one.
        retryScheduled_ = false;
        if (!lockedOut_) return;
        // Tried without waiting for it: the loop never waits out the lock's patience again.
        StateFolderThread::worker().post(
            [self = QPointer<SettingsStore>(this), repository = repository_, settings = settings_] {
                try {
                    repository.save(settings);
                    MainThread::postTo(self, [settings](SettingsStore& store) {
                        // If A was being written while the user chose B, settings_ is B when A
                        // lands: the flag stays, as the file lacks B.
                        if (store.settings_ == settings) store.lockedOut_ = false;
                        Log::info(logCategory, "the settings are saved after all");
                    });
                } catch (const CoordinationTimeout&) {
                    MainThread::postTo(self, [](SettingsStore& store) { store.writeOnceUnlocked(); });
                } catch (const std::exception& error) {
                    // No new timer starts from here; lockedOut_ stays set, so saveBeforeQuit still
                    // makes a try.
                    Log::error(logCategory, std::string("settings not saved: ") + error.what());
                }
            });
    });
}

void SettingsStore::set(AppSettings settings)
{
    if (settings == settings_) return;
    settings_ = std::move(settings);
    emit changed();
}

}  // namespace quorvex
