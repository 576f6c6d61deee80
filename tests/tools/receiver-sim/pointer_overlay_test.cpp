// Where the simulated receiver draws the computer's pointer over its picture.
#include "tools/receiver-sim/video/pointer_overlay.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Checks the two steps that put a pointer on the picture: pointerMark turns a cursor record into a
// fraction of the overlay's source size, or into nothing, and drawPointer paints an arrow with its
// tip at that fraction. Records differ only in position and pointer type.
CursorPacket recordAt(float x, float y, CursorPointerType type = CursorPointerType::arrow) {
    CursorPacket record;
    record.sequence = 1;
    record.x = x;
    record.y = y;
    record.cursorType = static_cast<std::uint32_t>(type);
    return record;
}

TEST(PointerOverlay, TheRecordIsScaledByTheOverlaysSourceSize) {
    CursorOverlayConfiguration overlay{DeviceID::random(), Bytes(16, 1), 1280, 720, true};
    struct Case {
        const char* what;
        CursorOverlayConfiguration overlay;
        CursorPacket record;
        std::optional<PointerMark> mark;
    };
    auto off = overlay;
    off.isEnabled = false;
    auto empty = overlay;
    empty.sourceWidth = 0;
    // 640 / 1280 and 360 / 720 both give 0.5. An x of 1280 still counts as on the display and
    // gives 1, while 1281 gives no mark.
    const std::vector<Case> cases = {
        {"the centre", overlay, recordAt(640, 360), PointerMark{0.5, 0.5}},
        {"the corner", overlay, recordAt(1280, 0), PointerMark{1, 0}},
        {"hidden", overlay, recordAt(640, 360, CursorPointerType::hidden), std::nullopt},
        {"off the display", overlay, recordAt(1281, 10), std::nullopt},
        {"the overlay off", off, recordAt(640, 360), std::nullopt},
        {"no source size", empty, recordAt(640, 360), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pointerMark(c.overlay, c.record), c.mark) << c.what;
}

TEST(PointerOverlay, TheArrowsTipIsAtTheMarkAndItsInsideIsWhite) {
    // Grey 128 is neither the arrow's black 0 nor its white 255, so an untouched pixel can be told
    // from a drawn one.
    RgbPicture picture{201, 101, Bytes(201 * 101 * 3, 128)};
    drawPointer(picture, PointerMark{0.5, 0.5});
    // Reads only the first of a pixel's three bytes, which is enough for black, white and grey.
    auto at = [&](int x, int y) { return picture.rgb[(y * picture.width + x) * 3]; };
    EXPECT_EQ(at(100, 50), 0) << "the tip";
    EXPECT_EQ(at(101, 58), 255) << "inside";
    EXPECT_EQ(at(99, 50), 128) << "left of the tip";
    EXPECT_EQ(at(100, 49), 128) << "above the tip";
    // At the picture's edge it is cut, not wrapped.
    drawPointer(picture, PointerMark{1, 1});
    EXPECT_EQ(at(200, 100), 0);
    EXPECT_EQ(at(0, 0), 128);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
