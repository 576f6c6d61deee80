#include "core/audio/program_audio_capture_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// A capture device whose crystal runs `ppm` fast: it delivers 480-frame
// fragments late by the scheduler's delay, reports its latency with noise,
// and leaves in the stream's buffer whatever arrived meanwhile.
struct SimulatedSource {
    double ppm;
    std::mt19937 random{7};
    double deviceLatencyNs = 5e6;
    double startNs = 1e9;

    double trueRate() const { return 48000.0 * (1 + ppm * 1e-6); }
    double firstFrameNs(std::int64_t frame) const { return startNs + frame * 1e9 / trueRate(); }

    struct Reading {
        std::uint64_t now, latency;
        std::int64_t queued;
        double truth;
    };
    Reading read(std::int64_t firstFrame) {
        std::uniform_real_distribution<double> scheduling(0, 3e6), noise(-1e6, 1e6);
        const double ready = firstFrameNs(firstFrame + 480) + deviceLatencyNs;
        const double delay = scheduling(random);
        const auto arrivedMeanwhile = static_cast<std::int64_t>(delay * trueRate() / 1e9);
        return {static_cast<std::uint64_t>(ready + delay),
                static_cast<std::uint64_t>(deviceLatencyNs + noise(random)), 480 + arrivedMeanwhile,
                firstFrameNs(firstFrame)};
    }
};

TEST(ProgramAudioCaptureClock, StaysOnTheHostClockWhenTheSourceDrifts) {
    for (double ppm : {100.0, -100.0}) {
        SimulatedSource source{ppm};
        ProgramAudioCaptureClock clock;
        double worst = 0;
        double naiveError = 0;
        std::uint64_t firstStamp = 0;
        constexpr std::int64_t fragments = 10 * 60 * 100;  // ten minutes of 10 ms
        for (std::int64_t k = 0; k < fragments; ++k) {
            const auto r = source.read(k * 480);
            const auto stamp = clock.stamp(r.now, r.latency, r.queued, 480);
            if (k == 0) firstStamp = stamp;
            if (k >= 200) worst = std::max(worst, std::fabs(static_cast<double>(stamp) - r.truth));
            naiveError = static_cast<double>(firstStamp) + k * 1e7 - r.truth;
        }
        EXPECT_LT(worst, 1e6) << ppm << " ppm: worst error " << worst / 1e6 << " ms";
        EXPECT_GT(std::fabs(naiveError), 50e6) << "counting frames alone drifts by 60 ms";
        EXPECT_EQ(clock.reanchorCount(), 0u);
        RecordProperty("worst_error_us_" + std::to_string(static_cast<int>(ppm)),
                       std::to_string(worst / 1e3));
    }
}

TEST(ProgramAudioCaptureClock, IgnoresOneWildReadingAndReanchorsAfterAHole) {
    SimulatedSource source{0};
    ProgramAudioCaptureClock clock;
    for (std::int64_t k = 0; k < 100; ++k) {
        auto r = source.read(k * 480);
        clock.stamp(r.now, r.latency, r.queued, 480);
    }
    // One wild reading (a burst 200 ms late) moves nothing.
    auto wild = source.read(100 * 480);
    const auto steady = clock.stamp(wild.now + 200'000'000, wild.latency, wild.queued, 480);
    EXPECT_LT(std::fabs(static_cast<double>(steady) - wild.truth), 3e6);
    // The server drops 100 ms: the fragments start 4,800 frames later, and
    // after a few of them the clock follows.
    std::uint64_t stamp = 0;
    double truth = 0;
    for (std::int64_t k = 111; k < 114; ++k) {
        auto r = source.read(k * 480);
        stamp = clock.stamp(r.now, r.latency, r.queued, 480);
        truth = r.truth;
    }
    EXPECT_LT(std::fabs(static_cast<double>(stamp) - truth), 3e6);
    EXPECT_EQ(clock.reanchorCount(), 1u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
