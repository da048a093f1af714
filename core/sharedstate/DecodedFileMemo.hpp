#pragma once

#include "platform/FileCoordination.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvex {

// What a shared state file decoded to, remembered with the file's bytes for the life of the
// process: a staged session or a history of thousands of items is far slower to decode than to
// read, and most reads find a file as this process last decoded it. Any thread.
template <typename T>
class DecodedFileMemo {
public:
    struct Read {
        std::optional<T> value;
        // The value was remembered, not decoded again.
        bool remembered = false;
    };

    // `decode` reads and decodes the file itself, with its own handling of damage; an absent
    // value, or one whose file changed while it was decoded, is not remembered.
    Read read(const std::filesystem::path& file, const std::function<std::optional<T>()>& decode)
    {
        auto before = bytesOf(file);
        if (before) {
            const std::lock_guard guard(lock_);
            const auto known = decoded_.find(file);
            if (known != decoded_.end() && known->second.first == *before) return {known->second.second, true};
        }
        auto value = decode();
        if (value && before && bytesOf(file) == before) {
            const std::lock_guard guard(lock_);
            decoded_.insert_or_assign(file, std::pair(std::move(*before), *value));
        }
        return {std::move(value), false};
    }

private:
    static std::optional<std::string> bytesOf(const std::filesystem::path& file)
    {
        try {
            return AtomicFile::read(file);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::mutex lock_;
    std::map<std::filesystem::path, std::pair<std::string, T>> decoded_;  // guarded by lock_
};

}  // namespace quorvex
