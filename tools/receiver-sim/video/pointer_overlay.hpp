#pragma once

#include <optional>

#include "core/input/cursor_packet.hpp"
#include "core/video/cursor_overlay_configuration.hpp"
#include "hostkit/video/libavcodec_png.hpp"

namespace quorvel {

// Where the receiver draws the computer's pointer over its picture, as
// fractions of the picture's width and height from its top-left corner.
struct PointerMark {
    double x = 0;
    double y = 0;
    bool operator==(const PointerMark&) const = default;
};

// The mark of the latest cursor record, scaled from the points of the
// captured display that the overlay configuration gives; none while the
// overlay is off, the record is hidden or lies off the display.
std::optional<PointerMark> pointerMark(const CursorOverlayConfiguration& configuration,
                                       const CursorPacket& record);

// Draws an arrow with its tip at the mark: black outline, white inside.
void drawPointer(RgbPicture& picture, PointerMark mark);

}  // namespace quorvel
