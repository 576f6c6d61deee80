#include "core/listener/speaker_placement_motion_report.hpp"

#include <gtest/gtest.h>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace {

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
    EXPECT_EQ(json::encode(movedSpeaker()), json::parse(kReportJson));
    EXPECT_EQ(decodeJsonText<SpeakerPlacementMotionReport>(kReportJson), movedSpeaker());
    EXPECT_EQ(decodeJsonText<SpeakerPlacementMotionReport>(encodeJsonText(movedSpeaker())),
              movedSpeaker());
}

TEST(SpeakerPlacementMotionReport, EveryMemberIsRequiredAndStrictlyTyped) {
    for (const char* key :
         {"deviceID", "placementRevision", "attitudeDeltaDegrees", "peakUserAccelerationG",
          "peakRotationRateRadiansPerSecond", "stableDurationMilliseconds", "sensorAvailable"}) {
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
    sensorAsNumber["evidence"]["sensorAvailable"] = 1;
    EXPECT_THROW(json::decode<SpeakerPlacementMotionReport>(sensorAsNumber), JsonCodingError);
}

TEST(SpeakerPlacementChangeDecision, IsItsCaseName) {
    EXPECT_EQ(json::encode(SpeakerPlacementChangeDecision::waitUntilStable), "waitUntilStable");
    EXPECT_EQ(json::decode<SpeakerPlacementChangeDecision>(Json("recalibrationRequired")),
              SpeakerPlacementChangeDecision::recalibrationRequired);
    EXPECT_THROW(json::decode<SpeakerPlacementChangeDecision>(Json("changed")), JsonCodingError);
}

}  // namespace
}  // namespace quorvel
