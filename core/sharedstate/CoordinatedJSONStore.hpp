#pragma once

#include "core/base/JsonCoding.hpp"
#include "platform/FileCoordination.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace quorvex {

// Reads and writes the JSON files of the shared state folder under file coordination, so that
// neither program ever sees a half-written file. Files are pretty-printed with sorted keys and
// ISO-8601 dates in whole seconds, and replaced atomically.
struct CoordinatedJSONStore {
    // The decoded value, or absent when no file exists. Throws std::system_error when the file
    // cannot be read and DecodingError when its JSON is malformed or has the wrong shape.
    template <typename T>
    [[nodiscard]] std::optional<T> read(const std::filesystem::path& file) const
    {
        std::error_code error;
        if (!std::filesystem::exists(file, error)) return std::nullopt;
        auto text = FileCoordination::coordinateReading(file, [&]() -> std::optional<std::string> {
            try {
                return AtomicFile::read(file);
            } catch (const std::system_error& failure) {
                if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
                throw;
            }
        });
        if (!text) return std::nullopt;
        return JsonCoding::decode<T>(*text);
    }

    // Throws std::filesystem::filesystem_error when the folder cannot be made, EncodingError when
    // the value cannot be written as JSON (nothing is touched then) and std::system_error when the
    // file cannot be written (the old file stays whole).
    template <typename T>
    void write(const T& value, const std::filesystem::path& file) const
    {
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        const std::string text = JsonCoding::pretty(Json(value));
        FileCoordination::coordinateWriting(file, [&] { AtomicFile::write(file, text); });
    }

    // The file of an update(), read and written under the lock that update() already holds.
    class LockedFile {
    public:
        explicit LockedFile(std::filesystem::path file) : file_(std::move(file)) {}

        // As CoordinatedJSONStore::read.
        template <typename T>
        [[nodiscard]] std::optional<T> read() const
        {
            std::string text;
            try {
                text = AtomicFile::read(file_);
            } catch (const std::system_error& failure) {
                if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
                throw;
            }
            return JsonCoding::decode<T>(text);
        }

        // As CoordinatedJSONStore::write (the folder exists already).
        template <typename T>
        void write(const T& value) const
        {
            AtomicFile::write(file_, JsonCoding::pretty(Json(value)));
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
        return FileCoordination::coordinateWriting(file, [&] {
            const LockedFile locked(file);
            return std::forward<Body>(body)(locked);
        });
    }

    bool operator==(const CoordinatedJSONStore&) const = default;
};

}  // namespace quorvex
