#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace quorvex {

// What a state file is at one moment, told by its status alone: every write replaces the file
// (a new inode, new times), so a change shows without the file being read.
struct StateFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t changed = 0;
    bool exists = false;

    // Absent when the status cannot be read (a missing file is one that does not exist).
    [[nodiscard]] static std::optional<StateFileIdentity> of(const std::filesystem::path& file);
    // A volume with times in whole seconds (FAT, some ext4) can show a file replaced twice within
    // a second, same size, its inode number used again, as the same file: one written so lately
    // may hide a change.
    [[nodiscard]] bool mayHideAChange() const;
    bool operator==(const StateFileIdentity&) const = default;
};

// The changes this process made to the state files, each as the file before and after it, taken
// under the folder's lock by the write itself: a notice that answers one of them needs no read.
// Any thread.
namespace StateFileWrites {

// Keeps the writes of `file` from now on (of a few files: those a holder of the state watches).
void watch(const std::filesystem::path& file);

// A write of `file` by this process, with what the file was before it; kept when it is watched.
void record(const std::filesystem::path& file, const std::optional<StateFileIdentity>& before);

// Where `known` leads through this process's own writes of `file`, in the order they ran: the
// file as it stands now when no other program wrote it since.
[[nodiscard]] std::optional<StateFileIdentity> follow(const std::filesystem::path& file,
                                                      const std::optional<StateFileIdentity>& known);

// The file after the last write of it made on the calling thread, absent when that write found
// the file other than as `known` (another program wrote it in between).
[[nodiscard]] std::optional<StateFileIdentity> lastWrittenHere(const std::filesystem::path& file,
                                                               const std::optional<StateFileIdentity>& known);

[[nodiscard]] bool isWatched(const std::filesystem::path& file);

// Runs `write` and records it; the caller holds the folder's lock. A file no one watches costs
// nothing more than the write.
template <typename Write>
void recorded(const std::filesystem::path& file, Write&& write)
{
    const auto before = isWatched(file) ? StateFileIdentity::of(file) : std::nullopt;
    std::forward<Write>(write)();
    record(file, before);
}

}  // namespace StateFileWrites

// What a holder of one state file knows of it: the file as it last read it, followed through
// this process's own writes, every one of which it is handed as written.
struct KnownStateFile {
    std::filesystem::path file;
    // Absent when not known: the next look reads the file.
    std::optional<StateFileIdentity> identity;

    explicit KnownStateFile(std::filesystem::path file) : file(std::move(file)) { StateFileWrites::watch(this->file); }

    // Whether a program other than this one changed the file since, it standing now as `now`.
    [[nodiscard]] bool changedElsewhere(const std::optional<StateFileIdentity>& now) const;
};

}  // namespace quorvex
