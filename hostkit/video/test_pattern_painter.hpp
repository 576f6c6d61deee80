#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// Paints the picture that tests, the benchmark and the demo stream: the frame
// counter (32 bits) and the capture time (64 bits) as 16 × 16 black or white
// blocks, row by row from the top-left corner, over a grey field with a bar
// that moves with the counter. The blocks survive encoding, so a decoded
// frame tells which captured frame it is and when it was taken.
namespace TestPatternPainter {

inline constexpr int kBlockSize = 16;
inline constexpr int kCounterBits = 32;
inline constexpr int kTimeBits = 64;

struct Reading {
    std::uint32_t frameCounter = 0;
    std::uint64_t captureTimeNanoseconds = 0;
    bool operator==(const Reading&) const = default;
};

// The smallest picture that holds every block.
bool fits(int width, int height);

// BGRA pixels, `stride` bytes a row.
void paint(std::uint8_t* bgra, int width, int height, int stride, std::uint32_t frameCounter,
           std::uint64_t captureTimeNanoseconds);

// Reads the blocks back from a luma plane (or any 8-bit grey plane); nothing
// when the picture is too small to hold them.
std::optional<Reading> read(const std::uint8_t* luma, int width, int height, int stride);

}  // namespace TestPatternPainter

}  // namespace quorvel
