/*
 * Checks the answers of VideoStreamPolicy: the bitrate for a display mode, the mode picked for a
 * receiver, and whether a changed receiver description needs a new stream. The tests share no
 * state; each builds its own capabilities or descriptor and compares returned values. In the last
 * two tests chooseMode supplies the baseline: its answer without a saved mode is what later
 * answers are held against.
 */
#include "app/model/video/video_stream_policy.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(VideoStreamPolicy, TargetBitrateFollowsThePixelRateWithinFloorAndCap) {
    struct Case {
        DisplayMode mode;
        StreamQualityProfile profile;
        std::int64_t expected;
    };
    // The expected rates are pixels per second divided by twelve, held between 4,000,000 and a cap
    // that depends on the profile. 1920 x 1080 x 60 is 124,416,000 and gives 10,368,000; 1024 x
    // 768 x 30 gives 1,966,080 and is raised to the floor; 2560 x 1600 x 60 gives 20,480,000 and
    // is cut to 10,000,000 under lowLatency.
    const Case cases[] = {
        {{1920, 1080, 1.0, 60}, StreamQualityProfile::automatic, 10'368'000},
        {{1024, 768, 1.0, 30}, StreamQualityProfile::automatic, 4'000'000},
        {{1024, 768, 1.0, 30}, StreamQualityProfile::quality, 4'000'000},
        {{1280, 720, 1.0, 60}, StreamQualityProfile::lowLatency, 4'608'000},
        {{3840, 2160, 1.0, 120}, StreamQualityProfile::quality, 40'000'000},
        {{2560, 1600, 1.0, 60}, StreamQualityProfile::lowLatency, 10'000'000},
        // Overflow saturates: the pixel count to the floor, the rate to the cap.
        {{INT64_MAX, 2, 1.0, 60}, StreamQualityProfile::balanced, 4'000'000},
        {{INT64_MAX / 4, 2, 1.0, 60}, StreamQualityProfile::balanced, 20'000'000},
    };
    // In the two overflow rows, INT64_MAX x 2 already overflows as a pixel count, while INT64_MAX
    // / 4 x 2 still fits and overflows only when multiplied by 60.
    for (const auto& c : cases) {
        EXPECT_EQ(VideoStreamPolicy::targetBitrate(c.mode, c.profile), c.expected)
            << c.mode.pixelWidth << "x" << c.mode.pixelHeight << "@" << c.mode.refreshRate;
    }
}

TEST(VideoStreamPolicy, AModeTheCatalogNoLongerOffersGivesWayToTheRecommendedOne) {
    ReceiverCapabilities capabilities;
    capabilities.nativeWidth = 2732;
    capabilities.nativeHeight = 2048;
    capabilities.maximumRefreshRate = 120;
    const auto recommended =
        VideoStreamPolicy::chooseMode(capabilities, StreamQualityProfile::automatic, std::nullopt);
    ASSERT_TRUE(recommended);
    // Larger than the 2732 x 2048 panel, so this saved mode cannot be kept.
    const DisplayMode gone{4000, 3000, 1.0, 60};
    EXPECT_EQ(VideoStreamPolicy::chooseMode(capabilities, StreamQualityProfile::automatic, gone),
              recommended);
    // Under a lower cap the saved 120 Hz mode is not offered any more.
    const DisplayMode fast{2732, 2048, 1.0, 120};
    const auto capped =
        VideoStreamPolicy::chooseMode(capabilities, StreamQualityProfile::lowLatency, fast);
    ASSERT_TRUE(capped);
    EXPECT_LE(capped->refreshRate, 60);
}

TEST(VideoStreamPolicy, ADescriptionRebuildsTheStreamOnlyWhenItChangesWhatIsStreamed) {
    ReceiverDescriptor before;
    before.capabilities.nativeWidth = 1920;
    before.capabilities.nativeHeight = 1080;
    before.capabilities.maximumRefreshRate = 60;
    const auto current =
        VideoStreamPolicy::chooseMode(before.capabilities, StreamQualityProfile::automatic, {});
    struct Case {
        const char* what;
        std::function<void(ReceiverDescriptor&)> edit;
        StreamQualityProfile profile;
        // False passes an empty previous description, which must not ask for a rebuild.
        bool hasPrevious;
        bool expected;
    };
    const Case cases[] = {
        {"no previous description", [](auto&) {}, StreamQualityProfile::automatic, false, false},
        {"unchanged", [](auto&) {}, StreamQualityProfile::automatic, true, false},
        {"native width", [](auto& d) { d.capabilities.nativeWidth = 2048; },
         StreamQualityProfile::automatic, true, true},
        {"HEVC support", [](auto& d) { d.capabilities.supportsHEVC = true; },
         StreamQualityProfile::automatic, true, true},
        {"HDR outside quality", [](auto& d) { d.capabilities.supportsHDR = true; },
         StreamQualityProfile::automatic, true, false},
        {"HDR under quality", [](auto& d) { d.capabilities.supportsHDR = true; },
         StreamQualityProfile::quality, true, true},
        {"slower panel changes the chosen mode",
         [](auto& d) { d.capabilities.maximumRefreshRate = 30; }, StreamQualityProfile::automatic,
         true, true},
    };
    for (const auto& c : cases) {
        ReceiverDescriptor next = before;
        c.edit(next);
        const std::optional<ReceiverDescriptor> previous =
            c.hasPrevious ? std::optional(before) : std::nullopt;
        // The mode on show has to come from the row's own profile, or a difference between two
        // profiles would pass for a change in the receiver.
        const auto shown = c.profile == StreamQualityProfile::automatic
                               ? current
                               : VideoStreamPolicy::chooseMode(before.capabilities, c.profile, {});
        EXPECT_EQ(VideoStreamPolicy::descriptorChangesStream(previous, next, c.profile,
                                                             std::nullopt, shown),
                  c.expected)
            << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
