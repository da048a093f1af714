#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <vips/vips8>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quorvex {

// The memory a media batch may hold at once. Each item reserves what it is expected to need
// before it decodes anything and waits while the items running beside it hold too much, so the
// batch runs as many items at a time as fit; an item that alone needs more is refused.
class MediaMemoryBudget {
public:
    // `fromFreeMemory`: the bytes are a share of the memory the machine had free, as a refusal says.
    explicit MediaMemoryBudget(std::int64_t bytes, bool fromFreeMemory = false)
        : total_(bytes), fromFreeMemory_(fromFreeMemory)
    {
    }
    MediaMemoryBudget(const MediaMemoryBudget&) = delete;
    MediaMemoryBudget& operator=(const MediaMemoryBudget&) = delete;

    // Holds its bytes of the budget until it goes.
    class Reservation {
    public:
        Reservation(MediaMemoryBudget& budget, std::int64_t bytes);
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

    private:
        MediaMemoryBudget& budget_;
        std::int64_t bytes_;
    };

    [[nodiscard]] std::int64_t total() const { return total_; }
    [[nodiscard]] bool fits(std::int64_t bytes) const { return bytes <= total_; }
    [[nodiscard]] bool followsFreeMemory() const { return fromFreeMemory_; }
    // The most held at once so far.
    [[nodiscard]] std::int64_t peak() const;

    // What an image is expected to need at its peak, from its header alone (no pixels read):
    // written again as the options say.
    [[nodiscard]] static std::int64_t forConversion(const vips::VImage& header, std::int64_t fileSize,
                                                    const ImageConversionOptions& options);
    // Its metadata removed: JPEG, PNG and TIFF are copied a piece at a time, other formats are
    // decoded with every page and encoded again as `format`.
    [[nodiscard]] static std::int64_t forCleaning(const vips::VImage& header, std::int64_t fileSize,
                                                  ImageOutputFormat format);

private:
    void take(std::int64_t bytes);
    void give(std::int64_t bytes);

    const std::int64_t total_;
    const bool fromFreeMemory_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::int64_t held_ = 0;
    std::int64_t peak_ = 0;
};

}  // namespace quorvex
