#pragma once

#include <QDBusConnection>

#include <memory>
#include <string>

namespace quorvex {

// A held request that keeps the computer from idle sleep; destroying it lets sleep happen again.
class SleepInhibition {
public:
    virtual ~SleepInhibition() = default;
};

// Keeps the computer awake while work runs.
class ProcessActivities {
public:
    virtual ~ProcessActivities() = default;
    // Returns at once; the services are asked in the background, and a request none of them
    // takes is logged then. Null when nothing was asked.
    [[nodiscard]] virtual std::unique_ptr<SleepInhibition> beginPreventingSleep(const std::string& reason) = 0;
};

// The desktop portal's Inhibit with the suspend flag alone (display sleep stays allowed), else
// logind's "idle" inhibitor in block mode on the system bus. Both are asked without waiting: a
// transfer starts while they answer.
class LinuxProcessActivities final : public ProcessActivities {
public:
    LinuxProcessActivities(QDBusConnection sessionBus, QDBusConnection systemBus);
    [[nodiscard]] std::unique_ptr<SleepInhibition> beginPreventingSleep(const std::string& reason) override;

private:
    QDBusConnection session_;
    QDBusConnection system_;
};

}  // namespace quorvex
