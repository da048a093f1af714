#pragma once

#include "platform/NamedNotifications.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvex {

// In-process stand-in for tests: remembers every post and delivers it at once to this
// center's observers (through their executors).
class FakeNamedNotificationCenter final : public NamedNotificationCenter {
public:
    void post(const std::string& name) override;
    std::uint64_t addObserver(const std::string& name, Handler handler, Executor executor) override;
    void removeObserver(std::uint64_t observerID) override;

    // Every name posted so far, in order.
    [[nodiscard]] std::vector<std::string> posted() const;
    void clearPosted();

private:
    struct Observer {
        std::string name;
        std::shared_ptr<NotificationDelivery> delivery;
        Executor executor;
    };
    mutable std::mutex mutex_;
    std::vector<std::string> posted_;
    std::unordered_map<std::uint64_t, Observer> observers_;
    std::uint64_t nextID_ = 1;
};

}  // namespace quorvex
