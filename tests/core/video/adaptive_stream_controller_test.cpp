/*
 * Checks how AdaptiveStreamController turns a series of samples into stream tuning. Each update()
 * takes receiver statistics, a further resource state and, in some tests, an encoder load, and
 * returns bitrate, frame rate, scale, key-frame request and pressure level. The controller keeps
 * counts between calls, so the order of samples matters. A poor link lowers the bitrate, then the
 * frame rate, then the scale, and healthy samples undo this in reverse. frameDropHealth() judges
 * one sample on its own, and SustainedCriticalThermalGate counts critical levels in a row.
 */
#include "core/video/adaptive_stream_controller.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

ReceiverStatistics healthy() {
    ReceiverStatistics s;
    s.roundTripMilliseconds = 10;
    s.framesEnqueued = 60;
    return s;
}

ReceiverStatistics lossy() {
    auto s = healthy();
    s.packetsLost = 3;
    return s;
}

// The last argument is a grace of 0, so the very first sample already counts. The bitrate floor is
// 2,000,000.
AdaptiveStreamController steady(std::int64_t bitrate = 10'000'000,
                                std::int64_t maxBitrate = 40'000'000, std::int64_t minFps = 24,
                                std::int64_t fps = 60) {
    return AdaptiveStreamController(bitrate, 2'000'000, maxBitrate, minFps, fps, 0);
}

TEST(AdaptiveStreamController, CreationClampsRatesAndBitrate) {
    // Values out of range are clamped, not refused: bitrate 1 rises to the floor of 2,000,000, the
    // minimum of 10 fps to 12, and the grace of -3 to 0.
    AdaptiveStreamController narrow(1, 2'000'000, 10'000'000, 10, 12, -3);
    EXPECT_EQ(narrow.minimumFramesPerSecond(), 12);
    EXPECT_EQ(narrow.tuning().targetBitrate, 2'000'000);
    EXPECT_EQ(narrow.startupGraceSamplesRemaining(), 0);
    AdaptiveStreamController usual(50'000'000, 2'000'000, 40'000'000, 24, 60, 5);
    EXPECT_EQ(usual.tuning(),
              (StreamTuning{40'000'000, 60, 1.0, false, StreamResourcePressure::normal}));
}

// During the grace of five samples, loss and drops change nothing, but the thermal caps apply at
// once. The bitrate stays because 10,000,000 is already under the critical cap, 18,000,000 for
// this maximum.
TEST(AdaptiveStreamController, StartupGraceIgnoresBadSamplesButKeepsCaps) {
    AdaptiveStreamController c(10'000'000, 2'000'000, 40'000'000, 24, 60, 5);
    auto bad = lossy();
    bad.framesDropped = 30;
    bad.resourceState.thermalState = QuorvelThermalState::critical;
    for (int i = 0; i < 5; ++i) {
        const auto t = c.update(bad, StreamResourceState::nominal());
        EXPECT_EQ(t.targetBitrate, 10'000'000);
        EXPECT_EQ(t.framesPerSecond, 24);  // the critical cap
        EXPECT_EQ(t.scale, 0.625);
        EXPECT_FALSE(t.shouldForceKeyFrame);
    }
    // Clears the receiver's thermal state, so that the sixth sample is lowered for its loss and
    // drops.
    bad.resourceState = {};
    EXPECT_LT(c.update(bad, StreamResourceState::nominal()).targetBitrate, 10'000'000);
}

// An encoder that cannot keep up gets fewer frames, then a smaller picture,
// at once and without the bitrate steps a poor link takes first; a drop now
// and then, or a grace sample, changes nothing.
TEST(AdaptiveStreamController, AnEncoderFallingBehindLowersFramesThenScale) {
    struct Case {
        const char* what;
        EncoderLoad load;
        std::int64_t fps;
        double scale;
    };
    // A load is frames encoded, then frames dropped; one step takes 60 to 60 times 0.8 = 48. A
    // single drop is tolerated, while two drops beside five encoded frames already count, so a
    // nearly stalled encoder is caught as well.
    const Case cases[] = {
        {"a third of the frames dropped", {40, 20}, 48, 1.0},
        {"one drop in sixty", {59, 1}, 60, 1.0},
        {"nothing dropped", {60, 0}, 60, 1.0},
        {"two drops, almost nothing encoded", {5, 2}, 48, 1.0},
    };
    for (const auto& c : cases) {
        auto controller = steady();
        const auto t = controller.update(healthy(), StreamResourceState::nominal(), c.load);
        EXPECT_EQ(t.framesPerSecond, c.fps) << c.what;
        EXPECT_EQ(t.scale, c.scale) << c.what;
        EXPECT_EQ(t.targetBitrate, 10'000'000) << c.what;
        EXPECT_FALSE(t.shouldForceKeyFrame) << c.what;
    }

    auto controller = steady();
    const EncoderLoad behind{40, 20};
    std::vector<std::int64_t> rates;
    std::vector<double> scales;
    for (int i = 0; i < 7; ++i) {
        const auto t = controller.update(healthy(), StreamResourceState::nominal(), behind);
        rates.push_back(t.framesPerSecond);
        scales.push_back(t.scale);
    }
    // Each rate is 0.8 of the last, rounded: 48, 38.4 to 38, 30.4 to 30, then 24. Once the minimum
    // of 24 is reached, the scale goes down by 0.125 a sample.
    EXPECT_EQ(rates, (std::vector<std::int64_t>{48, 38, 30, 24, 24, 24, 24}));
    EXPECT_EQ(scales, (std::vector<double>{1.0, 1.0, 1.0, 1.0, 0.875, 0.75, 0.625}));
    for (int i = 0; i < 5; ++i) controller.update(healthy(), StreamResourceState::nominal());
    EXPECT_EQ(controller.tuning().scale, 0.75) << "recovers as after any reduction";

    AdaptiveStreamController starting(10'000'000, 2'000'000, 40'000'000, 24, 60, 5);
    EXPECT_EQ(starting.update(healthy(), StreamResourceState::nominal(), behind).framesPerSecond,
              60)
        << "the startup grace covers the encoder's warm-up too";
}

TEST(AdaptiveStreamController, ReductionTriggers) {
    struct Case {
        const char* what;
        std::vector<double> roundTrips;
        std::uint64_t lost;
        bool reducesOnLast;
    };
    const Case cases[] = {
        {"two slow round trips", {36, 36}, 0, false},
        {"three slow round trips", {36, 36, 36}, 0, true},
        {"fourth slow round trip reduces again", {36, 36, 36, 36}, 0, true},
        {"35 ms resets the count", {36, 36, 35, 36}, 0, false},
        {"two lost packets are healthy", {10}, 2, false},
        {"three lost packets reduce", {10}, 3, true},
    };
    for (const auto& c : cases) {
        auto controller = steady();
        std::int64_t before = 0;
        StreamTuning last;
        for (double rtt : c.roundTrips) {
            // Read before each update, so the comparison after the loop concerns the last sample
            // only. A reduction does not reset the run of slow samples, which is why a fourth one
            // reduces again.
            before = controller.tuning().targetBitrate;
            auto s = healthy();
            s.roundTripMilliseconds = rtt;
            s.packetsLost = c.lost;
            last = controller.update(s, {});
        }
        EXPECT_EQ(last.targetBitrate < before, c.reducesOnLast) << c.what;
    }
    // The plus sign turns each lambda into a plain function pointer; without it the two have
    // different types and the braced list cannot be deduced. Either edit reduces on the first
    // sample, with no run of three needed.
    for (auto edit : {+[](ReceiverStatistics& s) { s.renderQueueDepth = 2; },
                      +[](ReceiverStatistics& s) { s.decodeMilliseconds = 14.5; }}) {
        auto controller = steady();
        auto s = healthy();
        edit(s);
        EXPECT_EQ(controller.update(s, {}).targetBitrate, 8'000'000);
    }
}

TEST(AdaptiveStreamController, ReductionLowersBitrateThenFrameRateThenScale) {
    auto c = steady();
    // Each step is 0.8 of the last; 2,097,152 times 0.8 is about 1,677,722, below the floor, so
    // the last step stops at 2,000,000.
    const std::int64_t expected[] = {8'000'000, 6'400'000, 5'120'000, 4'096'000,
                                     3'276'800, 2'621'440, 2'097'152, 2'000'000};
    for (std::int64_t bitrate : expected) {
        EXPECT_EQ(c.update(lossy(), {}).targetBitrate, bitrate);
    }
    EXPECT_EQ(c.tuning().framesPerSecond, 48);  // the frame-rate step at the floor
    // Starts at the bitrate floor with no room in the frame rate, so each bad sample goes straight
    // to the scale, which stops at 0.5.
    auto atFloor = steady(2'000'000, 40'000'000, 24, 24);
    for (double scale : {0.875, 0.75, 0.625, 0.5, 0.5}) {
        EXPECT_EQ(atFloor.update(lossy(), {}).scale, scale);
    }
    auto dropping = lossy();
    dropping.framesDropped = 10;
    EXPECT_TRUE(steady().update(dropping, {}).shouldForceKeyFrame);
    EXPECT_FALSE(steady().update(lossy(), {}).shouldForceKeyFrame);
}

TEST(AdaptiveStreamController, RecoveryRestoresScaleThenFrameRateThenBitrate) {
    auto c = steady(2'000'000, 40'000'000, 24, 60);
    while (c.tuning().scale > 0.5) c.update(lossy(), {});  // down to 0.5 through 24 fps
    ASSERT_EQ(c.tuning().framesPerSecond, 24);
    std::vector<std::pair<double, std::int64_t>> steps;
    for (int i = 0; i < 5 * 8; ++i) {
        const auto t = c.update(healthy(), {});
        // One recovery step takes five healthy samples, so only the tuning after each fifth is
        // recorded.
        if ((i + 1) % 5 == 0) steps.push_back({t.scale, t.framesPerSecond});
    }
    const std::vector<std::pair<double, std::int64_t>> expected = {
        {0.625, 24}, {0.75, 24}, {0.875, 24}, {1.0, 24},
        {1.0, 30},   {1.0, 36},  {1.0, 43},   {1.0, 52}};
    EXPECT_EQ(steps, expected);
    // From 52 the next step ends at the configured 60. Only then does the bitrate rise, by 8
    // percent to 2,160,000.
    for (int i = 0; i < 5; ++i) c.update(healthy(), {});
    EXPECT_EQ(c.tuning().framesPerSecond, 60);
    for (int i = 0; i < 5; ++i) c.update(healthy(), {});
    EXPECT_EQ(c.tuning().targetBitrate, 2'160'000);
}

TEST(AdaptiveStreamController, PressureCapsAndHysteresis) {
    struct Case {
        QuorvelThermalState state;
        std::int64_t bitrateCap;
    };
    for (const auto& [state, cap] : {Case{QuorvelThermalState::critical, 18'000'000},
                                     Case{QuorvelThermalState::serious, 26'000'000},
                                     Case{QuorvelThermalState::fair, 34'000'000}}) {
        // Starts at the maximum so that the cap shows: 45, 65 and 85 percent of 40,000,000.
        auto c = steady(40'000'000);
        EXPECT_EQ(c.update(healthy(), {state, false}).targetBitrate, cap);
    }
    auto fast = steady(10'000'000, 40'000'000, 24, 120);
    EXPECT_EQ(fast.update(healthy(), {QuorvelThermalState::nominal, true}).framesPerSecond, 60);
    EXPECT_EQ(steady().update(healthy(), {QuorvelThermalState::nominal, true}).framesPerSecond, 45);

    auto c = steady();
    auto hot = healthy();
    // The heat is reported in the receiver's statistics while the second argument stays at its
    // default, yet the pressure rises at once.
    hot.resourceState.thermalState = QuorvelThermalState::critical;
    EXPECT_EQ(c.update(hot, {}).resourcePressure, StreamResourcePressure::critical);
    std::vector<StreamResourcePressure> levels;
    for (int i = 1; i <= 24; ++i) {
        const auto t = c.update(healthy(), {});
        if (i % 8 == 0) levels.push_back(t.resourcePressure);
        if (i % 8 == 7) {
            // Seven cooler samples are not enough to come down a level; the eighth is. At i = 7
            // nothing is recorded yet, and back() on the empty vector would be undefined.
            EXPECT_EQ(t.resourcePressure, i < 8 ? StreamResourcePressure::critical : levels.back());
        }
    }
    EXPECT_EQ(levels,
              (std::vector{StreamResourcePressure::serious, StreamResourcePressure::constrained,
                           StreamResourcePressure::normal}));
}

TEST(AdaptiveStreamController, FrameDropHealth) {
    struct Case {
        std::uint64_t dropped, enqueued;
        std::int64_t fps;
        FrameDropHealth expected;
    };
    // Four drops fail among 100 frames although three pass among 60, a larger share, so the count
    // matters as well as the ratio. A single drop is tolerable even beside only 5 frames.
    const Case cases[] = {
        {0, 0, 60, FrameDropHealth::clean},
        {1, 5, 60, FrameDropHealth::tolerable},
        {2, 5, 60, FrameDropHealth::unhealthy},
        {3, 60, 60, FrameDropHealth::tolerable},
        {4, 100, 60, FrameDropHealth::unhealthy},
        {3, 40, 60, FrameDropHealth::unhealthy},  // 40 of 60 frames: not steady
        {1, 20, 1, FrameDropHealth::tolerable},
    };
    for (const auto& c : cases) {
        ReceiverStatistics s;
        s.framesDropped = c.dropped;
        s.framesEnqueued = c.enqueued;
        EXPECT_EQ(AdaptiveStreamController::frameDropHealth(s, c.fps), c.expected)
            << c.dropped << "/" << c.enqueued;
    }
}

TEST(SustainedCriticalThermalGate, OpensOnTheFifteenthConsecutiveCriticalSample) {
    SustainedCriticalThermalGate gate(15);
    for (int i = 1; i < 15; ++i) EXPECT_FALSE(gate.update(StreamResourcePressure::critical)) << i;
    EXPECT_TRUE(gate.update(StreamResourcePressure::critical));
    EXPECT_TRUE(gate.update(StreamResourcePressure::critical));
    // Sixteen critical samples have passed, but the count stops at the limit of 15. One serious
    // sample then closes the gate and restarts the count, so 14 more critical ones leave it
    // closed. A limit of 0 becomes 1.
    EXPECT_EQ(gate.criticalSampleCount(), 15);
    EXPECT_FALSE(gate.update(StreamResourcePressure::serious));
    for (int i = 1; i < 15; ++i) EXPECT_FALSE(gate.update(StreamResourcePressure::critical));
    EXPECT_EQ(SustainedCriticalThermalGate(0).criticalSampleLimit(), 1);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
