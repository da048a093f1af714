/*
 * Tells this process's own writes of a state file apart from changes made by others. A file's
 * identity is its device, inode, size and times; record() stores the identity before and after
 * each write of a watched file, and follow() chains these pairs from a known identity to the one
 * they lead to. If that differs from what is on disk now, changedElsewhere() reports a foreign
 * change. Nothing is recorded for a file until watch() has been called for it, and one lock guards
 * the whole registry.
 */
#include "core/sharedstate/StateFileWrites.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

std::optional<StateFileIdentity> StateFileIdentity::of(const fs::path& file)
{
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        // A missing file has a definite identity, the empty one, so that creating it can be
        // followed like any other write. Other errors give no identity, which changedElsewhere()
        // takes as a change.
        if (errno == ENOENT || errno == ENOTDIR) return StateFileIdentity{};
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return StateFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(status.st_ino),
                             static_cast<std::uint64_t>(status.st_size),
                             nanoseconds(status.st_mtim),
                             nanoseconds(status.st_ctim),
                             true};
}

bool StateFileIdentity::mayHideAChange() const
{
    constexpr std::int64_t second = 1'000'000'000;
    // A fraction in either time shows a finer clock than whole seconds, so a second write would be
    // visible.
    if (!exists || modified % second != 0 || changed % second != 0) return false;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // FAT keeps times in steps of two seconds; a clock a little behind the volume's counts too.
    return now - modified < 3 * second;
}

namespace StateFileWrites {

namespace {

struct Write {
    std::optional<StateFileIdentity> before;
    std::optional<StateFileIdentity> after;
    std::thread::id thread;
};

// The files of a few containers, each with its last writes: a notice is answered long before this
// many more come.
constexpr std::size_t filesKept = 32;
constexpr std::size_t writesKept = 64;

struct Registry {
    std::mutex lock;
    // Most recently watched first.
    std::list<std::pair<fs::path, std::deque<Write>>> files;  // guarded by lock

    // The caller must hold the lock and drop the pointer with it, since watch() may remove the
    // entry afterwards.
    std::deque<Write>* find(const fs::path& file)
    {
        for (auto& entry : files)
            if (entry.first == file) return &entry.second;
        return nullptr;
    }
};

Registry& registry()
{
    static auto* writes = new Registry();
    return *writes;
}

}  // namespace

void watch(const fs::path& file)
{
    auto& writes = registry();
    const std::lock_guard guard(writes.lock);
    // Watching a file again keeps its recorded writes and its place, so a 33rd file pushes out the
    // one added earliest.
    if (writes.find(file) != nullptr) return;
    writes.files.emplace_front(file, std::deque<Write>{});
    if (writes.files.size() > filesKept) writes.files.pop_back();
}

bool isWatched(const fs::path& file)
{
    auto& writes = registry();
    const std::lock_guard guard(writes.lock);
    return writes.find(file) != nullptr;
}

// Must run on the thread that wrote, right after the write, because both the new identity and the
// thread are taken here. The file is examined outside the lock, so the entry is looked up again in
// case it was dropped meanwhile.
void record(const fs::path& file, const std::optional<StateFileIdentity>& before)
{
    if (!isWatched(file)) return;
    Write write{before, StateFileIdentity::of(file), std::this_thread::get_id()};
    auto& writes = registry();
    const std::lock_guard guard(writes.lock);
    auto* kept = writes.find(file);
    if (kept == nullptr) return;
    kept->push_back(std::move(write));
    if (kept->size() > writesKept) kept->pop_front();
}

std::optional<StateFileIdentity> follow(const fs::path& file, const std::optional<StateFileIdentity>& known)
{
    auto& writes = registry();
    const std::lock_guard guard(writes.lock);
    auto reached = known;
    // One pass from oldest to newest is enough: from A, the writes A to B, X to C and B to D lead
    // to D, and the foreign X to C is passed over.
    if (const auto* kept = writes.find(file))
        for (const auto& write : *kept)
            if (reached && write.before == reached) reached = write.after;
    return reached;
}

std::optional<StateFileIdentity> lastWrittenHere(const fs::path& file, const std::optional<StateFileIdentity>& known)
{
    auto& writes = registry();
    const std::lock_guard guard(writes.lock);
    const auto* kept = writes.find(file);
    if (kept == nullptr) return std::nullopt;
    for (auto write = kept->rbegin(); write != kept->rend(); ++write)
        if (write->thread == std::this_thread::get_id())
            return known && write->before == known ? write->after : std::nullopt;
    return std::nullopt;
}

}  // namespace StateFileWrites

bool KnownStateFile::changedElsewhere(const std::optional<StateFileIdentity>& now) const
{
    // Where times are whole seconds, a file written in the last moments may be another than the
    // one it looks like, also one this process wrote before.
    if (!now || now->mayHideAChange()) return true;
    return StateFileWrites::follow(file, identity) != now;
}

}  // namespace quorvex
