#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/sharedstate/StateFileWrites.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/FileCoordination.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

// A write refused because its text is larger than the file's readers read: a file of ours is
// never stored that its own reader would then throw away as damaged. Nothing is written.
class StoredTextTooLarge : public std::length_error {
public:
    StoredTextTooLarge(const std::filesystem::path& file, std::size_t bytes, std::size_t maximumBytes);

    std::size_t bytes;
    std::size_t maximumBytes;

    // Throws when `text` is larger than `maximumBytes`.
    static void check(const std::filesystem::path& file, std::string_view text, std::size_t maximumBytes);
};

// A write that another program's lock kept out past the patience, handed on to be written once the
// lock is let go: nothing is lost, and the change lands later.
class WrittenWhenUnlocked : public CoordinationTimeout {
public:
    using CoordinationTimeout::CoordinationTimeout;
};

// Reads and writes the JSON files of the shared state folder under file coordination, so that
// neither program ever sees a half-written file. Files are pretty-printed with sorted keys and
// ISO-8601 dates in whole seconds, and replaced atomically.
struct CoordinatedJSONStore {
    // How long a read, write or update waits for another program to let go of the folder's lock
    // before it throws CoordinationTimeout (nothing read or written); none waits without bound.
    // For a caller on the main loop, which must never freeze on another process.
    std::optional<std::chrono::milliseconds> lockPatience;

    // The decoded value, or absent when no file exists. Throws std::system_error when the file
    // cannot be reached and DecodingError when it is damaged: malformed JSON or the wrong shape,
    // nested too deeply, larger than `maximumBytes`, no regular file, or a link in its place.
    template <typename T>
    [[nodiscard]] std::optional<T> read(const std::filesystem::path& file,
                                        std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
    {
        auto text = readStoredText(file, maximumBytes);
        if (!text) return std::nullopt;
        return JsonCoding::decode<T>(*text);
    }

    // The file's text as read() reads it, not yet decoded, for a reader that decodes it in pieces.
    [[nodiscard]] std::optional<std::string> readStoredText(
        const std::filesystem::path& file, std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
    {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return std::nullopt;
        return FileCoordination::coordinate(file, CoordinationLock::Mode::reading, lockPatience,
                                            [&] { return readText(file, maximumBytes); });
    }

    // The same, for a file whose damage must not cost the user what it held: a damaged file is
    // set aside (setAside) and logged under `logCategory`, and reads as absent.
    template <typename T>
    [[nodiscard]] std::optional<T> readSettingAsideDamage(
        const std::filesystem::path& file, std::string_view logCategory,
        std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
    {
        try {
            return read<T>(file, maximumBytes);
        } catch (const DecodingError& damage) {
            setAside(file, logCategory, damage.what());
            return std::nullopt;
        }
    }

    // Moves a damaged state file out of the way before anything is written in its place, as
    // "<name>.damaged-<UTC time>" beside it (the newest few kept), and logs where it went.
    // `keepingOriginal` copies instead, for a file whose readable part is still in use.
    static void setAside(const std::filesystem::path& file, std::string_view logCategory, std::string_view why,
                         bool keepingOriginal = false);
    static constexpr std::size_t damagedCopiesKept = DamagedFile::copiesKept;

    // Throws std::filesystem::filesystem_error when the folder cannot be made, EncodingError when
    // the value cannot be written as JSON and StoredTextTooLarge when its text is larger than
    // `maximumBytes`, the limit its readers read with (nothing is touched then), and
    // std::system_error when the file cannot be written (the old file stays whole).
    template <typename T>
    void write(const T& value, const std::filesystem::path& file,
               std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
    {
        const std::string text = JsonCoding::pretty(Json(value));
        StoredTextTooLarge::check(file, text, maximumBytes);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        FileCoordination::coordinate(file, CoordinationLock::Mode::writing, lockPatience,
                                     [&] { StateFileWrites::recorded(file, [&] { AtomicFile::write(file, text); }); });
    }

    // The file of an update(), read and written under the lock that update() already holds.
    class LockedFile {
    public:
        explicit LockedFile(std::filesystem::path file) : file_(std::move(file)) {}

        // As CoordinatedJSONStore::read.
        template <typename T>
        [[nodiscard]] std::optional<T> read(std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
        {
            auto text = readStoredText(maximumBytes);
            if (!text) return std::nullopt;
            return JsonCoding::decode<T>(*text);
        }

        // As CoordinatedJSONStore::readStoredText.
        [[nodiscard]] std::optional<std::string> readStoredText(
            std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
        {
            return readText(file_, maximumBytes);
        }

        // As CoordinatedJSONStore::write (the folder exists already).
        template <typename T>
        void write(const T& value, std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) const
        {
            const std::string text = JsonCoding::pretty(Json(value));
            StoredTextTooLarge::check(file_, text, maximumBytes);
            writeText(text);
        }

        // The text as it is, replacing the file atomically.
        void writeText(const std::string& text) const
        {
            StateFileWrites::recorded(file_, [&] { AtomicFile::write(file_, text); });
        }

        [[nodiscard]] const std::filesystem::path& path() const { return file_; }

    private:
        std::filesystem::path file_;
    };

    // A read-modify-write under one exclusive lock held from the read to the write, so that a
    // change another thread or process makes in between cannot be lost. `body` gets a LockedFile
    // and its result is returned; inside it, use only the LockedFile (the store's own read and
    // write would wait for the lock this call holds). Throws what `body` throws, and
    // std::filesystem::filesystem_error when the folder cannot be made.
    template <typename Body>
    auto update(const std::filesystem::path& file, Body&& body) const
    {
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        return FileCoordination::coordinate(file, CoordinationLock::Mode::writing, lockPatience, [&] {
            const LockedFile locked(file);
            return std::forward<Body>(body)(locked);
        });
    }

    bool operator==(const CoordinatedJSONStore&) const = default;

private:
    // The file's text, absent when there is none; a file damaged in what it is is a DecodingError.
    [[nodiscard]] static std::optional<std::string> readText(const std::filesystem::path& file,
                                                             std::size_t maximumBytes);
};

}  // namespace quorvex
