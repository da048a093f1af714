#pragma once

#include <string>

struct ca_context;

namespace quorvex {

class SystemSounds {
public:
    virtual ~SystemSounds() = default;
    // Plays the sound theme's event sound; false when there is none (or no sound device).
    virtual bool play(const std::string& eventId) = 0;
};

// libcanberra and the freedesktop sound theme.
class CanberraSystemSounds final : public SystemSounds {
public:
    CanberraSystemSounds();
    ~CanberraSystemSounds() override;
    CanberraSystemSounds(const CanberraSystemSounds&) = delete;
    CanberraSystemSounds& operator=(const CanberraSystemSounds&) = delete;

    bool play(const std::string& eventId) override;

private:
    ca_context* context_ = nullptr;
};

}  // namespace quorvex
