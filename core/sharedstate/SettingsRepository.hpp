#pragma once

#include "core/model/AppSettings.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

namespace quorvex {

// The user's settings as "settings.json" in the shared folder, mirrored on every save. Only
// the application saves; both programs load.
struct SettingsRepository {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;

    explicit SettingsRepository(SharedContainerStore container, CoordinatedJSONStore jsonStore = {})
        : container(std::move(container)), jsonStore(jsonStore)
    {
    }

    // The file's settings, or, when the mirror is allowed and in use, the mirrored copy when it is
    // stamped no earlier than the file was modified (or the file is missing or unreadable); the
    // defaults when neither exists. Never fails.
    [[nodiscard]] AppSettings load(bool readFromMirror) const;
    // Writes the file, then mirrors the settings and posts "settingsChanged". Throws when the
    // file cannot be written; then neither happens.
    void save(const AppSettings& settings) const;

    // How many times this process loaded the settings, for tests that count reads.
    [[nodiscard]] static std::uint64_t readCount() { return reads.load(); }

private:
    static inline std::atomic<std::uint64_t> reads{0};
};

}  // namespace quorvex
