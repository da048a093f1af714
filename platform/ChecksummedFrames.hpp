#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Records of our own that must survive damage entry by entry (a journal, a list of folders) are
// written as frames: a four-byte mark, the payload's length (four bytes) and a checksum of the
// two (eight bytes), then the payload. A frame can be checked on its own, and a damaged one costs
// only itself: reading goes on at the next mark.
namespace quorvex::ChecksummedFrames {

// Starts a frame at the end of `text`, its header left blank for `seal`; where it begins.
[[nodiscard]] std::size_t begin(std::string& text);

// Fills in the header of the frame begun at `start`: its payload is everything after the header
// to the end of `text`.
void seal(std::string& text, std::size_t start, std::string_view mark);

// The header of a frame whose payload is too long to be held at once, learnt from its pieces: the
// payload's length is known first, then each piece is added in order; the header goes before them.
class LongFrame {
public:
    explicit LongFrame(std::size_t length);
    void add(std::string_view piece);
    void appendHeader(std::string& text, std::string_view mark) const;

private:
    std::size_t length_;
    std::uint64_t checksum_;
};

// Hands the payload of each intact frame in `text` to `take`, in order. A frame that is not
// whole, fails its checksum or that `take` refuses (returns false), and any bytes between frames,
// are passed over to the next mark. True when every byte of `text` was in a frame taken.
[[nodiscard]] bool read(std::string_view text, std::string_view mark,
                        const std::function<bool(std::string_view payload)>& take);

}  // namespace quorvex::ChecksummedFrames
