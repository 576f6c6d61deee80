/*
 * Checks which handheld captures count as evidence for a reference calibration. A steady capture
 * is the baseline, and the cases move its motion sample up to or just past a limit, or blank its
 * camera configuration. Acceptance needs both a sample that the default policy accepts and a
 * camera configuration revision that is set. The policy is also tested alone with unusable limits,
 * and the JSON form is checked in both directions.
 */
#include "core/room/reference_calibration_capture_evidence.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each motion value lies inside the default limits with room to spare: roll 1.5 of 7 degrees,
// pitch -2 of 10, rotation 0.1 of 0.8, acceleration 0.02 of 0.12, and 2500 ms held where 2000 are
// needed. A case that changes one value therefore tests that value alone.
ReferenceCalibrationCaptureEvidence steadyCapture() {
    return {*Uuid::parse("CA000000-0000-4000-8000-00000000000A"), {1.5, -2, 0.1, 0.02, 2500, true}};
}

TEST(ReferenceCalibrationCaptureEvidence, DefaultPolicyAcceptsOnlyASteadyLockedHold) {
    struct Case {
        const char* what;
        std::function<void(ReferenceCalibrationCaptureEvidence&)> edit;
        bool accepted;
    };
    using E = ReferenceCalibrationCaptureEvidence;
    const Case cases[] = {
        {"steady", [](E&) {}, true},
        {"roll and pitch at their limits",
         [](E& e) {
             // Limits apply to the magnitude and include the limit itself, so -7.0 and 10.0 both
             // pass while -7.01 and 10.01 do not.
             e.handheldMotionSample.rollDeviationDegrees = -7.0;
             e.handheldMotionSample.pitchDeviationDegrees = 10.0;
         },
         true},
        {"roll past its limit", [](E& e) { e.handheldMotionSample.rollDeviationDegrees = -7.01; },
         false},
        {"pitch past its limit", [](E& e) { e.handheldMotionSample.pitchDeviationDegrees = 10.01; },
         false},
        {"rotation sign ignored",
         [](E& e) { e.handheldMotionSample.rotationRateRadiansPerSecond = -0.8; }, true},
        {"rotation past its limit",
         [](E& e) { e.handheldMotionSample.rotationRateRadiansPerSecond = 0.81; }, false},
        {"acceleration at its limit",
         [](E& e) { e.handheldMotionSample.userAccelerationG = -0.12; }, true},
        {"acceleration past its limit",
         [](E& e) { e.handheldMotionSample.userAccelerationG = 0.121; }, false},
        {"stable 2000 ms", [](E& e) { e.handheldMotionSample.stableDurationMilliseconds = 2000; },
         true},
        {"stable 1999 ms", [](E& e) { e.handheldMotionSample.stableDurationMilliseconds = 1999; },
         false},
        {"marker lock lost",
         [](E& e) { e.handheldMotionSample.cameraMarkerLockMaintained = false; }, false},
        {"NaN roll", [](E& e) { e.handheldMotionSample.rollDeviationDegrees = kNaN; }, false},
        {"infinite acceleration",
         [](E& e) { e.handheldMotionSample.userAccelerationG = -kInfinity; }, false},
        {"no camera configuration", [](E& e) { e.cameraConfigurationRevision = Uuid{}; }, false},
    };
    // The last case leaves the motion sample steady and clears only the camera configuration
    // revision, so its refusal has to come from the evidence and not from the motion limits.
    for (const auto& c : cases) {
        auto evidence = steadyCapture();
        c.edit(evidence);
        EXPECT_EQ(evidence.satisfiesDefaultPolicy(), c.accepted) << c.what;
    }
}

TEST(ReferenceHandheldStabilityPolicy, ANegativeOrNonFiniteLimitAcceptsNothing) {
    // No motion and a very long hold satisfy any usable limit, so the refusals below can only come
    // from the limit that was changed.
    const auto sample = ReferenceHandheldMotionSample{0, 0, 0, 0, 100000, true};
    EXPECT_TRUE(ReferenceHandheldStabilityPolicy::defaultPolicy().accepts(sample));
    ReferenceHandheldStabilityPolicy negativeMaximum;
    negativeMaximum.maximumPitchDeviationDegrees = -1;
    EXPECT_FALSE(negativeMaximum.accepts(sample));
    ReferenceHandheldStabilityPolicy negativeDuration;
    // A plain comparison would accept this, since 100000 ms is more than -1. The negative minimum
    // has to be refused explicitly.
    negativeDuration.minimumStableDurationMilliseconds = -1;
    EXPECT_FALSE(negativeDuration.accepts(sample));
    ReferenceHandheldStabilityPolicy nanLimit;
    // Comparisons with NaN are false, so a check written as "reject if the value exceeds the
    // limit" would let the sample through.
    nanLimit.maximumRotationRateRadiansPerSecond = kNaN;
    EXPECT_FALSE(nanLimit.accepts(sample));
}

TEST(ReferenceCalibrationCaptureEvidence, MatchesItsWireForm) {
    constexpr const char* golden = R"({
        "cameraConfigurationRevision": "CA000000-0000-4000-8000-00000000000A",
        "handheldMotionSample": {"rollDeviationDegrees": 1.5, "pitchDeviationDegrees": -2.0,
                                 "rotationRateRadiansPerSecond": 0.1, "userAccelerationG": 0.02,
                                 "stableDurationMilliseconds": 2500,
                                 "cameraMarkerLockMaintained": true}})";
    EXPECT_EQ(json::encode(steadyCapture()), json::parse(golden));
    EXPECT_EQ(decodeJsonText<ReferenceCalibrationCaptureEvidence>(golden), steadyCapture());
    auto missing = json::parse(golden);
    // A lost lock flag must fail to decode. Reading it as some default would turn incomplete
    // evidence into a definite statement about the lock.
    missing["handheldMotionSample"].erase("cameraMarkerLockMaintained");
    EXPECT_THROW(json::decode<ReferenceCalibrationCaptureEvidence>(missing), JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
