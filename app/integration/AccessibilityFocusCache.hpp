#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvex {

// What the accessibility focus says, as the key path reads it: AT-SPI role names ("entry",
// "dialog"...) and two states.
struct AccessibilityFocus {
    std::string focusedRole;
    bool focusedEditable = false;
    std::string windowRole;
    bool windowModal = false;

    bool operator==(const AccessibilityFocus&) const = default;
};

// Listens on the accessibility bus, on a thread and a main loop of its own, for focus and
// window activation, and keeps the latest focus, so a key never waits for the bus.
class AccessibilityFocusCache {
public:
    // Null when there is no accessibility bus to listen on.
    static std::unique_ptr<AccessibilityFocusCache> start();
    ~AccessibilityFocusCache();
    AccessibilityFocusCache(const AccessibilityFocusCache&) = delete;
    AccessibilityFocusCache& operator=(const AccessibilityFocusCache&) = delete;

    [[nodiscard]] AccessibilityFocus current() const;

    class Impl;

private:
    explicit AccessibilityFocusCache(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
