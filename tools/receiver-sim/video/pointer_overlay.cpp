/*
 * Turns a cursor record into a place given as fractions of the picture, and paints an arrow there
 * straight into a picture's RGB bytes. The two functions share only the PointerMark, so one mark
 * can be drawn on pictures of different sizes.
 */
#include "tools/receiver-sim/video/pointer_overlay.hpp"

#include <cmath>

namespace quorvel {

std::optional<PointerMark> pointerMark(const CursorOverlayConfiguration& configuration,
                                       const CursorPacket& record) {
    if (!configuration.isEnabled || !(configuration.sourceWidth > 0) ||
        !(configuration.sourceHeight > 0)) {
        return std::nullopt;
    }
    if (record.cursorType == static_cast<std::uint32_t>(CursorPointerType::hidden)) {
        return std::nullopt;
    }
    const double x = record.x / configuration.sourceWidth;
    const double y = record.y / configuration.sourceHeight;
    // Negating the range test makes a NaN coordinate, which fails the comparisons, give no mark
    // too.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    return PointerMark{x, y};
}

void drawPointer(RgbPicture& picture, PointerMark mark) {
    constexpr int kHeight = 18;
    if (picture.width <= 0 || picture.height <= 0) return;
    // Scaling by width - 1 puts a mark of 1 on the last column: with 1920 columns, 0.5 gives
    // lround(959.5) = 960.
    const int tipX = static_cast<int>(std::lround(mark.x * (picture.width - 1)));
    const int tipY = static_cast<int>(std::lround(mark.y * (picture.height - 1)));
    // Clips per pixel, so an arrow near the right or bottom edge is cut off instead of writing
    // past its row or the buffer.
    auto paint = [&](int x, int y, std::uint8_t value) {
        if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
        const auto at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                         static_cast<std::size_t>(x)) *
                        3;
        picture.rgb[at] = picture.rgb[at + 1] = picture.rgb[at + 2] = value;
    };
    for (int row = 0; row < kHeight; ++row) {
        // The arrow widens by two columns every three rows.
        const int width = row * 2 / 3;
        for (int column = 0; column <= width; ++column) {
            // Row 9 spans columns 0 to 6: black at 0 and 6, white between.
            const bool edge = column == 0 || column == width || row == kHeight - 1;
            paint(tipX + column, tipY + row, edge ? 0 : 255);
        }
    }
}

}  // namespace quorvel
