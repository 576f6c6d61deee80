#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/software_display_framebuffer_provider.hpp"
#include "hostkit/video/software_framebuffer_capture_backend.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

std::shared_ptr<SoftwareDisplay> makeDisplay(std::uint32_t id, std::uint32_t serial) {
    VirtualDisplayDescriptor descriptor;
    descriptor.maxPixelsWide = 320;
    descriptor.maxPixelsHigh = 180;
    descriptor.serialNumber = serial;
    return std::make_shared<SoftwareDisplay>(id, descriptor);
}

std::optional<DisplayCaptureErrorCase> failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const DisplayCaptureError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Displays 2 and 3 behind the capture's backend; a display erased from the
// map is gone.
struct TwoDisplays {
    std::map<std::uint32_t, std::shared_ptr<SoftwareDisplay>> displays{{2, makeDisplay(2, 0x2A)},
                                                                       {3, makeDisplay(3, 0x2B)}};
    SoftwareFramebufferCaptureBackend backend{std::make_shared<SoftwareDisplayFramebufferProvider>(
        [this](std::uint32_t id) -> std::shared_ptr<const SoftwareDisplay> {
            const auto found = displays.find(id);
            return found == displays.end() ? nullptr : found->second;
        })};
};

// The capture reads the software displays themselves: what a display draws
// is what a run grabs, a display that did not change gives nothing, and one
// that went away ends the run.
TEST(SoftwareDisplayCapture, GrabsWhatTheDisplayDrewUntilItGoes) {
    TwoDisplays rig;
    auto& displays = rig.displays;
    auto& backend = rig.backend;
    EXPECT_EQ(backend.geometry(3), (CaptureDisplayGeometry{0, 0, 320, 180}));
    EXPECT_EQ(backend.geometry(9), std::nullopt);
    EXPECT_EQ(failure([&] { backend.open(9); }), DisplayCaptureErrorCase::displayNotFound);

    auto run = backend.open(3);
    Bytes pixels;
    const auto first = run->grab(false, pixels);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->stride, 320 * 4);
    using Reading = SoftwareDisplayPattern::Reading;
    EXPECT_EQ(SoftwareDisplayPattern::read(pixels, 320, 180, 1280), (Reading{0x2B, 0}));
    EXPECT_EQ(run->grab(false, pixels), std::nullopt);

    displays[3]->drawFrame(5);
    displays[2]->drawFrame(9);  // another display's change is not this run's
    ASSERT_TRUE(run->grab(false, pixels));
    EXPECT_EQ(SoftwareDisplayPattern::read(pixels, 320, 180, 1280), (Reading{0x2B, 5}));
    EXPECT_TRUE(run->grab(true, pixels));

    displays.erase(3);
    EXPECT_EQ(failure([&] { run->grab(true, pixels); }), DisplayCaptureErrorCase::displayNotFound);
}

// A run is told of each frame its own display draws and of the display's
// end, never of another display's frames, and never once the run is gone.
TEST(SoftwareDisplayCapture, TellsOfItsOwnDisplaysFramesAndItsEnd) {
    TwoDisplays rig;
    auto& displays = rig.displays;
    auto& backend = rig.backend;
    auto run = backend.open(3);
    auto other = backend.open(2);
    std::atomic<int> arrivals{0};
    std::atomic<int> otherArrivals{0};
    ASSERT_TRUE(run->notifyArrivals([&] { ++arrivals; }));
    ASSERT_TRUE(other->notifyArrivals([&] { ++otherArrivals; }));

    displays[3]->drawFrame(1);
    displays[3]->drawFrame(2);
    EXPECT_EQ(arrivals.load(), 2);
    EXPECT_EQ(otherArrivals.load(), 0);

    displays.erase(3);
    EXPECT_EQ(arrivals.load(), 3);
    Bytes pixels;
    EXPECT_EQ(failure([&] { run->grab(true, pixels); }), DisplayCaptureErrorCase::displayNotFound);

    other.reset();
    displays[2]->drawFrame(1);
    EXPECT_EQ(otherArrivals.load(), 0);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
