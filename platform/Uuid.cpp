#include "platform/Uuid.hpp"

#include "platform/Hex.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace quorvex {

namespace {

// Random bytes are drawn from the kernel a few kilobytes at a time rather than one call per
// UUID. A child of fork() inherits its parent's unused bytes, so every fork starts a new
// generation and a buffer of an older one is thrown away: parent and child never hand out the
// same UUID.
std::atomic<unsigned> forkGeneration{0};

void startForkGeneration() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct RandomBuffer {
    static constexpr std::size_t size = 4096;
    std::array<std::uint8_t, size> bytes{};
    std::size_t used = size;
    unsigned generation = 0;

    ~RandomBuffer() { std::memset(bytes.data(), 0, bytes.size()); }

    void take(std::uint8_t* out, std::size_t count)
    {
        const unsigned current = forkGeneration.load(std::memory_order_relaxed);
        if (generation != current || size - used < count) {
            refill();
            generation = current;
        }
        std::memcpy(out, bytes.data() + used, count);
        // What was handed out does not stay behind.
        std::memset(bytes.data() + used, 0, count);
        used += count;
    }

    void refill()
    {
        for (std::size_t filled = 0; filled < size;) {
            const ssize_t got = ::getrandom(bytes.data() + filled, size - filled, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                used = size;
                throw std::runtime_error("the system's random source failed");
            }
            filled += static_cast<std::size_t>(got);
        }
        used = 0;
    }
};

}  // namespace

Uuid Uuid::random()
{
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, startForkGeneration); });
    thread_local RandomBuffer buffer;
    std::array<std::uint8_t, 16> bytes{};
    buffer.take(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = Hex::digitValue(text[i]);
        const int low = Hex::digitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const
{
    // Filled in place: histories write one of these per item.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        text[at++] = digits[bytes_[i] >> 4];
        text[at++] = digits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace quorvex
