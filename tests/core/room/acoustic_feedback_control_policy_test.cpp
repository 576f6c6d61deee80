/*
 * Pins the policy that turns an observed feedback peak into a notch proposal. There are three
 * outcomes: an observation outside its limits throws, a valid one that is too weak gives no
 * proposal, and a strong one gives a notch with a depth and a quality factor.
 */
#include "core/room/acoustic_feedback_control_policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "tests/core/room/room_test_values.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Peak = AcousticFeedbackPeakObservation;
namespace Policy = AcousticFeedbackControlPolicy;

// The weakest peak that still earns a notch, with each of the four strength values exactly on its
// threshold.
Peak threshold() {
    return {1000, 6, 3, 3, 0.7};
}

TEST(AcousticFeedbackControlPolicy, ObservationLimits) {
    // The frequency limits are inclusive, as 80 and 16000 pass. A refused value throws even when
    // the peak would be too weak anyway: Q 0.5 is an error, while Q 5.9 in the next test is merely
    // no proposal.
    const struct {
        const char* what;
        std::function<void(Peak&)> edit;
        bool valid;
    } rows[] = {
        {"80 Hz", [](auto& p) { p.centerFrequencyHz = 80; }, true},
        {"16 kHz", [](auto& p) { p.centerFrequencyHz = 16000; }, true},
        {"79.9 Hz", [](auto& p) { p.centerFrequencyHz = 79.9; }, false},
        {"16,000.1 Hz", [](auto& p) { p.centerFrequencyHz = 16000.1; }, false},
        {"Q 0.5", [](auto& p) { p.qualityFactor = 0.5; }, false},
        {"Q 101", [](auto& p) { p.qualityFactor = 101; }, false},
        {"growth -61", [](auto& p) { p.growthDBPerSecond = -61; }, false},
        {"growth 121", [](auto& p) { p.growthDBPerSecond = 121; }, false},
        {"-1 frames", [](auto& p) { p.persistenceFrames = -1; }, false},
        {"10,001 frames", [](auto& p) { p.persistenceFrames = 10001; }, false},
        {"correlation 1.01", [](auto& p) { p.speakerCorrelation = 1.01; }, false},
        {"NaN frequency", [](auto& p) { p.centerFrequencyHz = NAN; }, false},
        {"NaN growth", [](auto& p) { p.growthDBPerSecond = NAN; }, false},
    };
    for (const auto& row : rows) {
        auto peak = threshold();
        row.edit(peak);
        if (row.valid) {
            EXPECT_NO_THROW(Policy::notchProposal(peak)) << row.what;
        } else {
            EXPECT_ROOM_CASE(Policy::notchProposal(peak), AdaptiveAcousticCorrectionError,
                             AdaptiveAcousticCorrectionErrorCase::invalidFeedbackObservation)
                << row.what;
        }
    }
}

TEST(AcousticFeedbackControlPolicy, NotchDepthAndQuality) {
    // The first four rows put one value just under its threshold and the others far above, so
    // strength in one cannot make up for another. Depth grows with growth rate: over 3 frames, 3
    // gives -3 dB, 6 gives -6 and 12 gives -12. Persistence counts as well, since growth 9 over 9
    // frames also reaches -12. The quality factor carries over up to 30, so 45 becomes 30.
    const struct {
        const char* what;
        Peak peak;
        std::optional<AcousticFeedbackNotchProposal> expected;
    } rows[] = {
        {"Q 5.9", {1000, 5.9, 100, 1000, 1}, std::nullopt},
        {"growth 2.9", {1000, 50, 2.9, 1000, 1}, std::nullopt},
        {"2 frames", {1000, 50, 100, 2, 1}, std::nullopt},
        {"correlation 0.69", {1000, 50, 100, 1000, 0.69}, std::nullopt},
        {"all at threshold", threshold(), {{1000, 6, -3, true}}},
        {"growth 5.9, 5 frames", {1000, 12, 5.9, 5, 0.9}, {{1000, 12, -3, true}}},
        {"growth 6, 3 frames", {440, 12, 6, 3, 0.9}, {{440, 12, -6, true}}},
        {"growth 12, 3 frames", {440, 12, 12, 3, 0.9}, {{440, 12, -12, true}}},
        {"growth 9, 9 frames", {440, 12, 9, 9, 0.9}, {{440, 12, -12, true}}},
        {"Q 45", {2500, 45, 3, 3, 0.9}, {{2500, 30, -3, true}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Policy::notchProposal(row.peak), row.expected) << row.what;
    }
    // Fixes the field names of the encoded form; renaming one would fail here.
    test::expectGolden(AcousticFeedbackNotchProposal{440, 12, -6, true},
                       R"({"centerFrequencyHz":440.0,"qualityFactor":12.0,"attenuationDB":-6.0,
                           "requiresActiveMicrophoneMonitoring":true})");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
