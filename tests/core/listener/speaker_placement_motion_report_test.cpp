/*
 * Checks the motion report a device sends about a speaker and the decision drawn from its
 * evidence. The first tests compare the report with a fixed JSON text and show that the decoder
 * judges presence and type but leaves ranges to validation. The later ones feed evidence to the
 * detector, which refuses values out of range and otherwise answers unchanged, waitUntilStable or
 * recalibrationRequired. The same faulty evidence is also validated inside a report, where the
 * device session is checked first.
 */
#include "core/listener/speaker_placement_motion_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Must hold the same values as movedSpeaker(), since the two are compared in both directions.
constexpr const char* kReportJson = R"({
    "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
    "evidence": {
        "deviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
        "placementRevision": 4,
        "attitudeDeltaDegrees": 12.5,
        "peakUserAccelerationG": 0.3,
        "peakRotationRateRadiansPerSecond": 1.75,
        "stableDurationMilliseconds": 1500,
        "sensorAvailable": true
    }
})";

SpeakerPlacementMotionReport movedSpeaker() {
    return {*Uuid::parse("5E550000-0000-4000-8000-000000000005"),
            {DeviceID{*Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")}, 4, 12.5, 0.3, 1.75,
             1500, true}};
}

TEST(SpeakerPlacementMotionReport, MatchesItsWireForm) {
    // Compared as parsed JSON, so whitespace and layout of the text above do not matter, while an
    // extra or missing member does.
    EXPECT_EQ(json::encode(movedSpeaker()), json::parse(kReportJson));
    EXPECT_EQ(decodeJsonText<SpeakerPlacementMotionReport>(kReportJson), movedSpeaker());
    EXPECT_EQ(decodeJsonText<SpeakerPlacementMotionReport>(encodeJsonText(movedSpeaker())),
              movedSpeaker());
}

TEST(SpeakerPlacementMotionReport, EveryMemberIsRequiredAndStrictlyTyped) {
    for (const char* key :
         {"deviceID", "placementRevision", "attitudeDeltaDegrees", "peakUserAccelerationG",
          "peakRotationRateRadiansPerSecond", "stableDurationMilliseconds", "sensorAvailable"}) {
        // Parsed anew for each key, so exactly one member is missing at a time.
        auto j = json::parse(kReportJson);
        j["evidence"].erase(key);
        EXPECT_THROW(json::decode<SpeakerPlacementMotionReport>(j), JsonCodingError) << key;
    }
    auto noSession = json::parse(kReportJson);
    noSession.erase("deviceSessionID");
    EXPECT_THROW(json::decode<SpeakerPlacementMotionReport>(noSession), JsonCodingError);

    // A negative stable duration is the validator's to refuse, not the decoder's.
    auto negative = json::parse(kReportJson);
    negative["evidence"]["stableDurationMilliseconds"] = -1;
    EXPECT_EQ(
        json::decode<SpeakerPlacementMotionReport>(negative).evidence.stableDurationMilliseconds,
        -1);
    auto sensorAsNumber = json::parse(kReportJson);
    // The number 1 must not be read as true: the decoder does not convert between types.
    sensorAsNumber["evidence"]["sensorAvailable"] = 1;
    EXPECT_THROW(json::decode<SpeakerPlacementMotionReport>(sensorAsNumber), JsonCodingError);
}

TEST(SpeakerPlacementChangeDecision, IsItsCaseName) {
    EXPECT_EQ(json::encode(SpeakerPlacementChangeDecision::waitUntilStable), "waitUntilStable");
    EXPECT_EQ(json::decode<SpeakerPlacementChangeDecision>(Json("recalibrationRequired")),
              SpeakerPlacementChangeDecision::recalibrationRequired);
    // An unknown name throws and does not fall back to one of the decisions.
    EXPECT_THROW(json::decode<SpeakerPlacementChangeDecision>(Json("changed")), JsonCodingError);
}

using Decision = SpeakerPlacementChangeDecision;
using Case = ListenerAcousticLocalizationErrorCase;

// Device and revision are fixed and valid, so a row states only the three motion values, the still
// time and the sensor flag.
SpeakerPlacementMotionEvidence still(double attitude, double acceleration, double rotation,
                                     std::int64_t stable, bool sensor = true) {
    return {test::kMicA, 4, attitude, acceleration, rotation, stable, sensor};
}

// Reaching any one of 7 degrees, 0.12 g or 0.8 rad/s counts as a move. The decision is then
// recalibrationRequired from 1,500 ms of stillness and waitUntilStable below that: 12 degrees with
// 1,499 ms still waits. Without a sensor, even 90 degrees gives unchanged.
TEST(SpeakerPlacementChangeDetector, ASignificantMoveIsWaitedOutThenRequiresRecalibration) {
    struct Row {
        const char* what;
        SpeakerPlacementMotionEvidence evidence;
        Decision expected;
    };
    const Row rows[] = {
        {"7 degrees, settled", still(7.0, 0, 0, 1500), Decision::recalibrationRequired},
        {"0.12 g, settled", still(0, 0.12, 0, 1500), Decision::recalibrationRequired},
        {"0.8 rad/s, settled", still(0, 0, 0.8, 1500), Decision::recalibrationRequired},
        {"6.999 degrees", still(6.999, 0, 0, 1500), Decision::unchanged},
        {"0.1199 g", still(0, 0.1199, 0, 1500), Decision::unchanged},
        {"0.7999 rad/s", still(0, 0, 0.7999, 1500), Decision::unchanged},
        {"1,499 ms still", still(12, 0, 0, 1499), Decision::waitUntilStable},
        {"just moved", still(12, 0, 0, 0), Decision::waitUntilStable},
        {"no sensor", still(90, 0, 0, 10000, false), Decision::unchanged},
        {"the largest values", still(180.0, 20.0, 100.0, 0), Decision::waitUntilStable},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SpeakerPlacementChangeDetector::decide(row.evidence), row.expected) << row.what;
    }
}

TEST(SpeakerPlacementChangeDetector, EveryFaultOfTheEvidenceIsAnObservationFault) {
    // Being constexpr, these can be read inside the lambdas below without a capture.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::function<void(SpeakerPlacementMotionEvidence&)> edit;
    };
    const Row rows[] = {
        {"no device", [](auto& e) { e.deviceID = DeviceID{}; }},
        {"revision 0", [](auto& e) { e.placementRevision = 0; }},
        {"attitude 180.001", [](auto& e) { e.attitudeDeltaDegrees = 180.001; }},
        {"attitude 200 without a sensor",
         [](auto& e) {
             // Evidence without a sensor is otherwise answered with unchanged, so this row shows
             // that the range checks run before the sensor flag is looked at.
             e.sensorAvailable = false;
             e.attitudeDeltaDegrees = 200;
         }},
        {"attitude -1", [](auto& e) { e.attitudeDeltaDegrees = -1; }},
        {"attitude NaN", [](auto& e) { e.attitudeDeltaDegrees = nan; }},
        {"acceleration 20.001", [](auto& e) { e.peakUserAccelerationG = 20.001; }},
        {"acceleration infinite", [](auto& e) { e.peakUserAccelerationG = infinity; }},
        {"rotation 100.001", [](auto& e) { e.peakRotationRateRadiansPerSecond = 100.001; }},
        {"rotation NaN", [](auto& e) { e.peakRotationRateRadiansPerSecond = nan; }},
        {"stable -1", [](auto& e) { e.stableDurationMilliseconds = -1; }},
    };
    for (const auto& row : rows) {
        // Unedited, this evidence is valid and describes a settled move, so the refusal comes from
        // the row's edit.
        auto evidence = still(12, 0.3, 1, 2000);
        row.edit(evidence);
        // decide() validates for itself; a caller that skips validation still gets the error, not
        // a decision.
        EXPECT_EQ(test::thrownCase([&] { SpeakerPlacementChangeDetector::decide(evidence); }),
                  test::named(Case::invalidObservation))
            << row.what;
        SpeakerPlacementMotionReport report{test::kListenDeviceSession, evidence};
        EXPECT_EQ(test::thrownCase([&] { report.validate(); }),
                  test::named(Case::invalidObservation))
            << row.what;
        // The evidence is still faulty, so the report now has two faults. The binding case must
        // win, which puts the session check before the evidence.
        report.deviceSessionID = Uuid::zero();
        EXPECT_EQ(test::thrownCase([&] { report.validate(); }),
                  test::named(Case::invalidSessionBinding))
            << row.what;
    }
    // The control for the loop above: an intact report passes, so validate() does not simply
    // refuse everything.
    EXPECT_EQ(test::thrownCase([] { movedSpeaker().validate(); }), test::kPassed);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
