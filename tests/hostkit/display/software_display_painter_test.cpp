/*
 * Checks a painter that draws numbered frames on a software bridge's displays from a thread of its
 * own. The test makes a display, starts the painter, adds a second display while it runs, and
 * reads serial number and frame index back out of the pixels. Painting goes on in real time, so
 * progress is awaited by polling.
 */
#include "hostkit/display/software_display_painter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

bool waitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        // Half a minute is a ceiling for a slow machine; the false return lets the caller's
        // ASSERT_TRUE end the test instead of hanging.
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::uint32_t make(SoftwareVirtualDisplayBridge& bridge, std::uint32_t serial) {
    VirtualDisplayRequest request;
    request.width = 64;
    request.height = 32;
    request.serialNumber = serial;
    request.modeWidth = 64;
    request.modeHeight = 32;
    request.refreshRate = 60;
    return bridge.createDisplay(makeVirtualDisplayDescriptor(request)).displayID;
}

SoftwareDisplayPattern::Reading shown(const SoftwareDisplay& display) {
    SoftwareDisplayPattern::Reading reading;
    display.readFrame([&](const SoftwareDisplay::Frame& frame) {
        // Pixels that hold no readable pattern leave the default reading.
        reading =
            SoftwareDisplayPattern::read(frame.pixels, frame.width, frame.height, frame.stride)
                .value_or(reading);
    });
    return reading;
}

// Each display counts its own frames; one that goes away is forgotten, and
// the painter's destruction ends its thread.
TEST(SoftwareDisplayPainter, PaintsEachDisplaysNextFrameAndForgetsRemovedOnes) {
    SoftwareVirtualDisplayBridge bridge;
    const std::uint32_t first = make(bridge, 0x51);
    auto painter = std::make_unique<SoftwareDisplayPainter>(bridge, 240);
    ASSERT_TRUE(waitFor([&] { return painter->paintedFrames(first) >= 5; }));
    const std::uint32_t second = make(bridge, 0x52);
    ASSERT_TRUE(waitFor([&] { return painter->paintedFrames(second) >= 2; }));

    const auto one = shown(*bridge.display(first));
    const auto two = shown(*bridge.display(second));
    EXPECT_EQ(one.serialNumber, 0x51u);
    EXPECT_EQ(two.serialNumber, 0x52u);
    // Five painted frames carry the indices 0 to 4, so the last is at least 4.
    EXPECT_GE(one.frameIndex, 4u);
    EXPECT_GT(one.frameIndex, two.frameIndex);

    bridge.releaseDisplay(first);
    ASSERT_TRUE(waitFor([&] { return painter->paintedFrames(first) == 0; }));
    painter.reset();
    // Taken after the painter is gone; a thread still running would move the counter during the
    // sleep.
    const auto after = bridge.display(second)->changeCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(bridge.display(second)->changeCounter(), after);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
