// Range observations and room-frame evidence, the inputs of the geometry.
#include "core/spatial/acoustic_range_observation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/spatial/acoustic_room_frame_anchor_evidence.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/spatial/spatial_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace test;
using Case = AdaptiveAcousticGeometryErrorCase;

// Returns a valid observation of 2 m with 1 cm of uncertainty, which weighs 0.975 before any edit.
// The measurement ID is drawn anew at each call, so two results are not equal.
AcousticRangeObservation observation() {
    return {kSession,
            Uuid::random(),
            kA,
            kB,
            2.0,
            0.01,
            30,
            1,
            1,
            AcousticAudioRouteKind::builtIn,
            AcousticAudioRouteKind::builtIn,
            Bytes(16, 7),
            3};
}

// Rows edit a valid observation and name the error validate() must throw, or kPassed. The zero
// session with a distance of 99 m has two faults, and the identifier is the one reported.
TEST(AcousticRangeObservation, ChecksIdentifiersFirstThenRanges) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::function<void(AcousticRangeObservation&)> edit;
        std::string expected;
    };
    const Row rows[] = {
        {"the edges of every range",
         [](auto& o) {
             // The limits themselves are accepted: 0.03 to 20 m of distance, 0.001 to 2 m of
             // uncertainty and −20 to 120 dB. This row takes the near, uncertain and noisy ends,
             // the next one the opposite ends.
             o.directPathDistanceMeters = 0.03;
             o.uncertaintyMeters = 2;
             o.signalToNoiseRatioDB = -20;
         },
         kPassed},
        {"20 m, 1 mm and 120 dB",
         [](auto& o) {
             o.directPathDistanceMeters = 20;
             o.uncertaintyMeters = 0.001;
             o.signalToNoiseRatioDB = 120;
         },
         kPassed},
        {"a 128-byte fingerprint", [](auto& o) { o.routeFingerprint = Bytes(128, 1); }, kPassed},
        {"zero session and a bad distance",
         [](auto& o) {
             o.sessionID = Uuid{};
             o.directPathDistanceMeters = 99;
         },
         named(Case::invalidIdentifier)},
        {"zero measurement", [](auto& o) { o.measurementID = Uuid{}; },
         named(Case::invalidIdentifier)},
        {"zero source", [](auto& o) { o.sourceID = DeviceID{}; }, named(Case::invalidIdentifier)},
        {"zero destination", [](auto& o) { o.destinationID = DeviceID{}; },
         named(Case::invalidIdentifier)},
        {"a device against itself", [](auto& o) { o.destinationID = o.sourceID; },
         named(Case::invalidIdentifier)},
        {"revision 0", [](auto& o) { o.placementRevision = 0; }, named(Case::invalidIdentifier)},
        {"0.0299 m", [](auto& o) { o.directPathDistanceMeters = 0.0299; },
         named(Case::invalidObservation)},
        {"20.01 m", [](auto& o) { o.directPathDistanceMeters = 20.01; },
         named(Case::invalidObservation)},
        {"no uncertainty", [](auto& o) { o.uncertaintyMeters = 0; },
         named(Case::invalidObservation)},
        {"an infinite uncertainty", [=](auto& o) { o.uncertaintyMeters = inf; },
         named(Case::invalidObservation)},
        {"120.5 dB", [](auto& o) { o.signalToNoiseRatioDB = 120.5; },
         named(Case::invalidObservation)},
        {"multipath NaN", [](auto& o) { o.multipathQuality = std::nan(""); },
         named(Case::invalidObservation)},
        {"clock confidence 1.1", [](auto& o) { o.clockConfidence = 1.1; },
         named(Case::invalidObservation)},
        {"a wired source", [](auto& o) { o.sourceRoute = AcousticAudioRouteKind::wired; },
         named(Case::invalidObservation)},
        {"an AirPlay destination",
         [](auto& o) { o.destinationRoute = AcousticAudioRouteKind::airPlay; },
         named(Case::invalidObservation)},
        {"an empty fingerprint", [](auto& o) { o.routeFingerprint.clear(); },
         named(Case::invalidObservation)},
        {"a 129-byte fingerprint", [](auto& o) { o.routeFingerprint = Bytes(129, 1); },
         named(Case::invalidObservation)},
    };
    for (const auto& row : rows) {
        auto o = observation();
        row.edit(o);
        EXPECT_EQ(thrownCase([&] { o.validate(); }), row.expected) << row.what;
    }
}

TEST(AcousticRangeObservation, WeighsSignalPathsClockAndUncertainty) {
    struct Row {
        const char* what;
        std::function<void(AcousticRangeObservation&)> edit;
        double weight;
    };
    // The weight is √(signal × multipath × clock) × (1 − ratio ÷ 0.2), where the ratio is
    // uncertainty over distance. The unedited row has 0.01 ÷ 2 = 0.005, hence 0.975. Signal runs
    // from 0 at 6 dB to 1 at 30 dB, so 18 dB is (18 − 6) ÷ 24 = 0.5. With 0.4 m in 2 m the ratio
    // reaches 0.2 and nothing is left.
    const Row rows[] = {
        {"a clean 2 m range with 1 cm", [](auto&) {}, 1 - 0.005 / 0.2},
        {"6 dB weighs nothing", [](auto& o) { o.signalToNoiseRatioDB = 6; }, 0},
        {"18 dB is half the signal", [](auto& o) { o.signalToNoiseRatioDB = 18; },
         std::sqrt(0.5) * 0.975},
        {"40 cm of 2 m weighs nothing", [](auto& o) { o.uncertaintyMeters = 0.4; }, 0},
        {"short ranges count as 5 cm",
         [](auto& o) {
             // The ratio is taken over at least 0.05 m: 0.005 ÷ 0.05 = 0.1, and 1 − 0.1 ÷ 0.2 =
             // 0.5. Over the true 0.03 m the weight would be about 0.17.
             o.directPathDistanceMeters = 0.03;
             o.uncertaintyMeters = 0.005;
         },
         0.5},
        {"multipath and clock",
         [](auto& o) {
             // 0.64 × 0.25 = 0.16, whose root is 0.4. The factor 0.975 for the uncertainty stays
             // as it was.
             o.multipathQuality = 0.64;
             o.clockConfidence = 0.25;
         },
         0.4 * 0.975},
    };
    for (const auto& row : rows) {
        auto o = observation();
        row.edit(o);
        EXPECT_NEAR(o.rangeWeight(), row.weight, 1e-12) << row.what;
    }
}

// validate() is given the session and placement revision of a proposal and accepts evidence bound
// to exactly these. The refusals here are all invalidObservation, so the error alone does not say
// which rule was broken.
TEST(AcousticRoomFrameAnchorEvidence, BelongsToOneProposal) {
    const AcousticRoomFrameAnchorEvidence good{kSession, 3, AcousticRoomFrameAnchorSource::camera,
                                               AcousticGeometryHandedness::mirrored, 0.9};
    struct Row {
        const char* what;
        std::function<void(AcousticRoomFrameAnchorEvidence&)> edit;
        Uuid session;
        std::uint64_t revision;
        std::string expected;
    };
    // Agreement alone is not enough: a zero session or revision 0 is refused even when both sides
    // match, so two unset values cannot pass as a binding.
    const Row rows[] = {
        {"its own proposal", [](auto&) {}, kSession, 3, kPassed},
        {"by hand, primary, at 0 and 1",
         [](auto& e) {
             // Source and handedness are free to vary, and a confidence of 0 is still within
             // range.
             e.source = AcousticRoomFrameAnchorSource::manual;
             e.handedness = AcousticGeometryHandedness::primary;
             e.confidence = 0;
         },
         kSession, 3, kPassed},
        {"another session", [](auto&) {}, Uuid::random(), 3, named(Case::invalidObservation)},
        {"both sessions zero", [](auto& e) { e.sessionID = Uuid{}; }, Uuid{}, 3,
         named(Case::invalidObservation)},
        {"both revisions 0", [](auto& e) { e.placementRevision = 0; }, kSession, 0,
         named(Case::invalidObservation)},
        {"another revision", [](auto&) {}, kSession, 4, named(Case::invalidObservation)},
        {"confidence 1.2", [](auto& e) { e.confidence = 1.2; }, kSession, 3,
         named(Case::invalidObservation)},
    };
    for (const auto& row : rows) {
        auto evidence = good;
        row.edit(evidence);
        EXPECT_EQ(thrownCase([&] { evidence.validate(row.session, row.revision); }), row.expected)
            << row.what;
    }
    // Enumerations are written as names, not numbers, so a changed name changes the JSON.
    EXPECT_EQ(json::encode(good)["handedness"], "mirrored");
    EXPECT_EQ(json::decode<AcousticRoomFrameAnchorEvidence>(json::encode(good)), good);
    const auto o = observation();
    EXPECT_EQ(json::decode<AcousticRangeObservation>(json::encode(o)), o);
    EXPECT_EQ(json::encode(o)["sourceRoute"], "builtIn");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
