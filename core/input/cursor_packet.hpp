#pragma once

#include <cstdint>

namespace quorvel {

// The pointer shape a cursor record asks the receiver to draw.
enum class CursorPointerType : std::uint32_t {
    arrow = 0,
    iBeam = 1,
    pointingHand = 2,
    crosshair = 3,
    resizeLeftRight = 4,
    resizeUpDown = 5,
    operationNotAllowed = 6,
    hidden = 4'294'967'295u,
};

// The tag the input injector puts on the pointer events it posts for a
// receiver: the big-endian bytes spell "QVREMOTE". Motion that carries it is
// never echoed back as cursor records.
inline constexpr std::int64_t kRemotePointerEventMarker = 0x515652454D4F5445;

// One cursor record: where the pointer is on the receiver's captured display,
// in points from its top-left corner, and when (host monotonic seconds).
struct CursorPacket {
    std::uint64_t sequence = 0;
    float x = 0;
    float y = 0;
    std::uint32_t cursorType = 0;
    double timestamp = 0;

    bool operator==(const CursorPacket&) const = default;
};

}  // namespace quorvel
