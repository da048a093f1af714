/*
 * Plays event sounds through one libcanberra context kept for the object's lifetime; without a
 * context, play returns false.
 */
#include "app/platform/SystemSounds.hpp"

#include "platform/Log.hpp"

#include <canberra.h>

namespace quorvex {

CanberraSystemSounds::CanberraSystemSounds()
{
    if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
}

CanberraSystemSounds::~CanberraSystemSounds()
{
    if (context_ != nullptr) ca_context_destroy(context_);
}

bool CanberraSystemSounds::play(const std::string& eventId)
{
    if (context_ == nullptr) return false;
    // The null ends the property list. Success means the sound was accepted, not that it has
    // finished.
    const int result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId.c_str(), nullptr);
    if (result != CA_SUCCESS) {
        Log::debug("sound", "cannot play " + eventId + ": " + ca_strerror(result));
        return false;
    }
    return true;
}

}  // namespace quorvex
