#pragma once

#include "platform/Executor.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace quorvex {

// Tells its owner when a file system is mounted or unmounted: one thread waits for the kernel's
// change mark on the mount table and hands each change to the owner's executor. Changes that
// come close together may arrive as one call; the owner re-reads whatever it needs.
class MountWatcher {
public:
    // Starts watching; `onChange` runs through `executor`, never on the watching thread. Throws
    // std::system_error when the table cannot be opened.
    MountWatcher(Executor executor, std::function<void()> onChange,
                 const std::filesystem::path& mountTable = "/proc/self/mountinfo");
    // Stops the thread; a change already handed to the executor then does nothing.
    ~MountWatcher();
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

private:
    void watch();

    Executor executor_;
    std::function<void()> onChange_;
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(true);
    int table_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

}  // namespace quorvex
