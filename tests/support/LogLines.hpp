#pragma once

#include "platform/Log.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::testing {

// The lines logged, from any thread, while the object lives: workers log while a test reads.
class LogLines {
public:
    [[nodiscard]] bool contain(std::string_view part) const { return count(part) > 0; }
    // How many lines hold `part`.
    [[nodiscard]] std::size_t count(std::string_view part) const
    {
        const std::lock_guard guard(lock_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return joined(line).find(part) != std::string::npos;
        }));
    }
    [[nodiscard]] std::string text() const
    {
        const std::lock_guard guard(lock_);
        std::string all;
        for (const auto& line : lines_) all += joined(line) + "\n";
        return all;
    }
    // The messages alone, in the order they came, as they were at the call.
    [[nodiscard]] std::vector<std::string> messages() const
    {
        const std::lock_guard guard(lock_);
        std::vector<std::string> all;
        all.reserve(lines_.size());
        for (const auto& line : lines_) all.push_back(line.message);
        return all;
    }
    void clear()
    {
        const std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    struct Line {
        std::string category;
        std::string message;
    };
    static std::string joined(const Line& line) { return line.category + ": " + line.message; }

    mutable std::mutex lock_;
    std::vector<Line> lines_;
    Log::ScopedSink sink_{[this](LogLevel, std::string_view category, std::string_view message) {
        const std::lock_guard guard(lock_);
        lines_.push_back({std::string(category), std::string(message)});
    }};
};

}  // namespace quorvex::testing
