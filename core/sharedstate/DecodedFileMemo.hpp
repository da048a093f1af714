#pragma once

#include "platform/FileCoordination.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex {

// What tells one text from another without keeping it: its length and a 64-bit hash. A text of
// many megabytes (a staged session, the history) is remembered by these few bytes. Only this
// process compares them, each time a state file is read or written, so the hash is a fast one
// rather than a cryptographic digest: it tells texts that differ by chance apart, and whoever can
// write the file to forge a match could as well write any content into it.
struct TextFingerprint {
    std::size_t size = 0;
    std::size_t hash = 0;

    [[nodiscard]] static TextFingerprint of(std::string_view text)
    {
        return {text.size(), std::hash<std::string_view>{}(text)};
    }
    bool operator==(const TextFingerprint&) const = default;
};

// What a text last decoded to, by the place it was read from: a staged session or a history of
// thousands of items is far slower to decode than to read, and most reads find the text this
// process last decoded there. Any thread.
template <typename Key, typename T>
class DecodedTextMemo {
public:
    // The value remembered for exactly this text at `key`.
    [[nodiscard]] std::optional<T> find(const Key& key, const std::string& text) const
    {
        {
            const std::lock_guard guard(lock_);
            const auto known = decoded_.find(key);
            if (known == decoded_.end() || known->second.first.size != text.size()) return std::nullopt;
        }
        const auto fingerprint = TextFingerprint::of(text);
        const std::lock_guard guard(lock_);
        const auto known = decoded_.find(key);
        if (known == decoded_.end() || known->second.first != fingerprint) return std::nullopt;
        return known->second.second;
    }
    void remember(const Key& key, const std::string& text, T value)
    {
        auto fingerprint = TextFingerprint::of(text);
        const std::lock_guard guard(lock_);
        decoded_.insert_or_assign(key, std::pair(std::move(fingerprint), std::move(value)));
    }

private:
    mutable std::mutex lock_;
    std::map<Key, std::pair<TextFingerprint, T>> decoded_;  // guarded by lock_
};

// A shared state file's decoded value, remembered with the file's bytes for the life of the
// process.
template <typename T>
class DecodedFileMemo {
public:
    struct Read {
        std::optional<T> value;
        // The value was remembered, not decoded again.
        bool remembered = false;
    };

    // For files of up to `maximumBytes`, the limit their readers read with.
    explicit DecodedFileMemo(std::size_t maximumBytes = AtomicFile::defaultMaximumBytes) : maximumBytes_(maximumBytes)
    {
    }

    // `decode` reads and decodes the file itself, with its own handling of damage; an absent
    // value, or one whose file changed while it was decoded, is not remembered.
    Read read(const std::filesystem::path& file, const std::function<std::optional<T>()>& decode)
    {
        auto before = bytesOf(file);
        if (before)
            if (auto known = memo_.find(file, *before)) return {std::move(known), true};
        auto value = decode();
        if (value && before && bytesOf(file) == before) memo_.remember(file, *before, *value);
        return {std::move(value), false};
    }

private:
    [[nodiscard]] std::optional<std::string> bytesOf(const std::filesystem::path& file) const
    {
        try {
            return AtomicFile::read(file, maximumBytes_);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::size_t maximumBytes_;
    DecodedTextMemo<std::filesystem::path, T> memo_;
};

}  // namespace quorvex
