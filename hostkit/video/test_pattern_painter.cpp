/*
 * Draws a frame number and a timestamp into a picture as black and white blocks, and reads them
 * back from a grey plane. Both directions derive the block grid from the width alone and take the
 * bits most significant first, counter before time. Reading therefore needs a picture of the width
 * it was painted with, neither scaled nor cropped.
 */
#include "hostkit/video/test_pattern_painter.hpp"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

constexpr int kBitCount = TestPatternPainter::kCounterBits + TestPatternPainter::kTimeBits;

bool bitAt(std::uint32_t counter, std::uint64_t time, int index) {
    // Index 0 is bit 31 of the counter, index 31 its bit 0, and index 32 is bit 63 of the time.
    if (index < TestPatternPainter::kCounterBits) return ((counter >> (31 - index)) & 1) != 0;
    return ((time >> (63 - (index - TestPatternPainter::kCounterBits))) & 1) != 0;
}

void fill(std::uint8_t* bgra, int stride, int x0, int y0, int w, int h, std::uint8_t b,
          std::uint8_t g, std::uint8_t r) {
    for (int y = y0; y < y0 + h; ++y) {
        std::uint8_t* row = bgra + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = x0; x < x0 + w; ++x) {
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

bool TestPatternPainter::fits(int width, int height) {
    const int columns = width / kBlockSize;
    if (columns <= 0) return false;
    // Rounds up to whole rows. A width of 640 gives 40 columns, so the 96 blocks need 3 rows and a
    // height of at least 48. The check above keeps widths below 16 from dividing by zero.
    const int rows = (kBitCount + columns - 1) / columns;
    return rows * kBlockSize <= height;
}

void TestPatternPainter::paint(std::uint8_t* bgra, int width, int height, int stride,
                               std::uint32_t frameCounter, std::uint64_t captureTimeNanoseconds) {
    if (width <= 0 || height <= 0) return;
    fill(bgra, stride, 0, 0, width, height, 0x60, 0x60, 0x60);
    const int barWidth = std::min(width, 24);
    // The bar moves 8 pixels per count and wraps so that it stays inside the picture: at width 640
    // there are 617 positions, and counter 78 gives 624 % 617 = 7. The product is formed in 64
    // bits because a large counter times 8 would overflow 32.
    const int barX =
        static_cast<int>((static_cast<std::uint64_t>(frameCounter) * 8) %
                         static_cast<std::uint64_t>(std::max(1, width - barWidth + 1)));
    fill(bgra, stride, barX, 0, barWidth, height, 0x20, 0xa0, 0xe0);
    // A picture too small for the blocks still gets the field and the bar. The blocks come last so
    // that the bar cannot cover them.
    if (!fits(width, height)) return;
    const int columns = width / kBlockSize;
    for (int index = 0; index < kBitCount; ++index) {
        const std::uint8_t level = bitAt(frameCounter, captureTimeNanoseconds, index) ? 255 : 0;
        fill(bgra, stride, (index % columns) * kBlockSize, (index / columns) * kBlockSize,
             kBlockSize, kBlockSize, level, level, level);
    }
}

std::optional<TestPatternPainter::Reading> TestPatternPainter::read(const std::uint8_t* luma,
                                                                    int width, int height,
                                                                    int stride) {
    if (!fits(width, height)) return std::nullopt;
    const int columns = width / kBlockSize;
    Reading reading;
    for (int index = 0; index < kBitCount; ++index) {
        // Samples the centre of a block, farthest from the edges that encoding blurs. At width
        // 640, index 41 lies in column 1 of row 1, so the sample is at (24, 24).
        const int x = (index % columns) * kBlockSize + kBlockSize / 2;
        const int y = (index / columns) * kBlockSize + kBlockSize / 2;
        // The middle of the range separates black from white in limited range (16 and 235) as well
        // as in full range (0 and 255).
        const bool one = luma[static_cast<std::ptrdiff_t>(y) * stride + x] >= 128;
        if (index < kCounterBits) {
            reading.frameCounter = (reading.frameCounter << 1) | (one ? 1u : 0u);
        } else {
            reading.captureTimeNanoseconds =
                (reading.captureTimeNanoseconds << 1) | (one ? 1u : 0u);
        }
    }
    return reading;
}

}  // namespace quorvel
