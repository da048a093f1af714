#pragma once

// Volumes of the hostile-world kit's fs-zoo for one test: made and mounted under a folder of the
// test, always thawed and taken down when the object goes. The kit is QUORVEX_HOSTILE_KIT, else
// "../shared/hostile" beside the source tree.

#include "tests/support/Eventually.hpp"
#include "tests/support/MachineLimits.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvex::testing {

// The mounts of a test process that mounts zoo volumes are its own. Another process that makes a
// mount namespace of its own copies every mount it sees: had it seen ours, a volume unplugged here
// would stay mounted there, and plugged back its image would be mounted twice, each mount blind to
// the other's writes. A hung FUSE volume would also hang every process of the machine that looks
// at the mounts. Children the test starts (the application, a FUSE server) share the namespace.
class ZooMountNamespace {
public:
    // Made before main, while the main thread is the only one: a namespace taken later would hold
    // only the thread that took it, and the others would see empty mount points.
    static ZooMountNamespace make()
    {
        ZooMountNamespace made;
        made.startedIn_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        // A process in a namespace an ancestor made for its mounts (a test's child, the walk its
        // attack script runs in one) keeps it: a copy made here would hold the ancestor's volumes.
        if (std::getenv(ownMountsVariable) != nullptr) return made;
        if (::unshare(CLONE_NEWNS) != 0) {
            made.whyNot_ =
                std::string("this process cannot make a mount namespace of its own: ") + std::strerror(errno);
            return made;
        }
        // Copied mounts stay peers of the machine's where they were shared: ours would reach it.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            made.whyNot_ =
                std::string("the mounts of this process's namespace cannot be made private: ") + std::strerror(errno);
        else ::setenv(ownMountsVariable, "1", 1);
        return made;
    }

    ZooMountNamespace(ZooMountNamespace&& other) noexcept
        : startedIn_(std::exchange(other.startedIn_, -1)), whyNot_(std::move(other.whyNot_))
    {
    }
    ZooMountNamespace& operator=(ZooMountNamespace&&) = delete;
    ~ZooMountNamespace()
    {
        if (startedIn_ >= 0) ::close(startedIn_);
    }

    // Empty when volumes mounted now are this process's own; otherwise why not.
    [[nodiscard]] const std::string& whyNot() const { return whyNot_; }
    // The namespace the process started in (-1 where it could not be opened): where another
    // program of the machine would make a namespace of its own.
    [[nodiscard]] int startedIn() const { return startedIn_; }

private:
    ZooMountNamespace() = default;

    // Set by whoever made a namespace for its mounts, as the journal attack does for its walk.
    static constexpr const char* ownMountsVariable = "QUORVEX_WALK_OWN_MOUNTS";

    int startedIn_ = -1;
    std::string whyNot_;
};

inline const ZooMountNamespace zooMountNamespace = ZooMountNamespace::make();

// Whether a volume mounted now is this process's own; false, with the reason in `whyNot`, if not.
inline bool mountsOfOurOwn(std::string& whyNot)
{
    if (zooMountNamespace.whyNot().empty()) return true;
    whyNot = zooMountNamespace.whyNot();
    return false;
}

class FsZooVolume {
public:
    // A volume of `kind` (ext4, xfs, ...) under `folder`; null, with the reason in `whyNot`, when
    // this machine cannot make it (no kit, not root, no loop device).
    static std::unique_ptr<FsZooVolume> up(const std::filesystem::path& folder, const std::string& kind,
                                           std::string& whyNot)
    {
        if (!mountsOfOurOwn(whyNot)) return nullptr;
        const auto tool = hostileKitTool("fs-zoo");
        if (::access(tool.c_str(), X_OK) != 0) {
            whyNot = "the hostile-world kit is not at " + hostileKit().string();
            return nullptr;
        }
        std::string output;
        const int status = run(tool.string() + " up '" + folder.string() + "' --kinds " + kind + " 2>&1", output);
        std::istringstream lines(output);
        std::string name, path;
        while (lines >> name >> path) {
            if (name == kind && status == 0) return std::unique_ptr<FsZooVolume>(new FsZooVolume(folder, kind, path));
            std::string rest;
            std::getline(lines, rest);
        }
        whyNot = "fs-zoo cannot make a " + kind + " volume here: " + output;
        run(tool.string() + " down '" + folder.string() + "' >/dev/null 2>&1", output);
        return nullptr;
    }

    ~FsZooVolume()
    {
        std::string ignored;
        thaw();
        resume();
        run(command("down") + " >/dev/null 2>&1", ignored);
    }
    FsZooVolume(const FsZooVolume&) = delete;
    FsZooVolume& operator=(const FsZooVolume&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Unplugs the volume (its data kept; a mount point left empty) and plugs it back; true when
    // it worked. Plugged back, its device number and, through FUSE, its inode numbers may differ.
    bool gone()
    {
        std::string ignored;
        return run(command("gone") + " " + kind_ + " --lazy >/dev/null 2>&1", ignored) == 0;
    }
    bool back()
    {
        std::string ignored;
        return run(command("back") + " " + kind_ + " >/dev/null 2>&1", ignored) == 0;
    }

    // Writes on the volume block until thaw(); a writer blocked there cannot be killed before.
    bool freeze()
    {
        std::string ignored;
        frozen_ = run(command("freeze") + " " + kind_ + " >/dev/null 2>&1", ignored) == 0;
        return frozen_;
    }
    void thaw()
    {
        std::string ignored;
        if (frozen_) run(command("thaw") + " " + kind_ + " >/dev/null 2>&1", ignored);
        frozen_ = false;
    }

    // A FUSE volume whose server stops answering (stopped by a signal): its callers wait,
    // asleep but interruptibly, until resume(). True when the volume's server was found and stopped.
    bool stall()
    {
        stalledServer_ = fuseServer();
        if (stalledServer_ > 0 && ::kill(stalledServer_, SIGSTOP) != 0) stalledServer_ = 0;
        // The signal stops one thread first and the others as each next runs: until then, another
        // thread of a busy machine's server still answers a request.
        if (stalledServer_ > 0 && !eventually([this] { return allThreadsStopped(stalledServer_); })) resume();
        return stalledServer_ > 0;
    }
    void resume()
    {
        if (stalledServer_ > 0) ::kill(stalledServer_, SIGCONT);
        stalledServer_ = 0;
    }

private:
    FsZooVolume(std::filesystem::path folder, std::string kind, std::filesystem::path path)
        : folder_(std::move(folder)), kind_(std::move(kind)), path_(std::move(path))
    {
    }

    [[nodiscard]] std::string command(const char* verb) const
    {
        return hostileKitTool("fs-zoo").string() + " " + verb + " '" + folder_.string() + "'";
    }

    // The process serving this FUSE volume: the one whose arguments end with its mount point.
    [[nodiscard]] pid_t fuseServer() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream file(entry.path() / "cmdline");
            std::vector<std::string> arguments;
            for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
            if (arguments.size() > 1 && arguments.back() == path_.string() &&
                arguments.front().find("fuse") != std::string::npos)
                return static_cast<pid_t>(std::stol(name));
        }
        return 0;
    }

    // Whether every thread of the process is stopped by a signal ('T' in its status).
    static bool allThreadsStopped(pid_t process)
    {
        std::error_code error;
        bool any = false;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
            std::ifstream file(task.path() / "stat");
            std::string line;
            std::getline(file, line);
            // "<tid> (<name>) <state> ...": the name may hold ')', the state follows the last one.
            const auto end = line.rfind(')');
            if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') return false;
            any = true;
        }
        return any && !error;
    }

    static int run(const std::string& line, std::string& output)
    {
        output.clear();
        FILE* pipe = ::popen(line.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, count);
        return ::pclose(pipe);
    }

    std::filesystem::path folder_;
    std::string kind_;
    std::filesystem::path path_;
    bool frozen_ = false;
    pid_t stalledServer_ = 0;
};

// The volume's server stalled for as long as this lives. It answers again when the scope ends, and
// at the latest after `patience`: work that waits for it after all makes the test fail, not hang.
class StalledServer {
public:
    StalledServer(FsZooVolume& volume, std::chrono::milliseconds patience)
        : volume_(volume), stalled_(volume.stall()), watchdog_([this, patience] {
              (void)eventually([this] { return ended_.load(); }, patience);
              volume_.resume();
          })
    {
    }
    ~StalledServer()
    {
        ended_ = true;
        watchdog_.join();
        volume_.resume();
    }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;

    // The server was found and stopped.
    [[nodiscard]] bool isStalled() const { return stalled_; }

private:
    FsZooVolume& volume_;
    bool stalled_;
    std::atomic<bool> ended_{false};
    std::thread watchdog_;
};

}  // namespace quorvex::testing
