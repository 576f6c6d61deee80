/*
 * Pins down the JSON form of the measurement messages by setting C++ values beside hand-written
 * text. validRequest and validReport are the values, kRequestJson and kReportJson their text, and
 * each pair has to be edited together. The later tests reuse them: controls wrap the request, a
 * status is derived from it, and the malformed cases damage one member of the report text.
 * Decoding is strict about names, ranges and missing members but tolerates an unknown key beside a
 * control's case key.
 */
#include "core/room/room_acoustic_measurement_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The JSON literals below spell out the same identifiers, so a change here has to be made there
// too.
constexpr const char* kSession = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";
constexpr const char* kChallenge = "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F";
constexpr const char* kPhone = "11111111-2222-4333-8444-555555555555";
constexpr const char* kSpeaker = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

// Dereferences the parse result unchecked, so the text has to be a well-formed UUID.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}
DeviceID device(const char* text) {
    return DeviceID{uuid(text)};
}

// Initialised by position, in the same order in which kRequestJson names the members. The 16 token
// bytes 0 to 15 become AAECAwQFBgcICQoLDA0ODw== in base64, and the fingerprint FE ED becomes /u0=.
RoomAcousticMeasurementRequest validRequest() {
    return {1,
            uuid(kSession),
            uuid(kChallenge),
            device(kPhone),
            device(kSpeaker),
            Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
            7,
            Bytes{0xFE, 0xED},
            ListenerOptimizationMode::sofa,
            3000,
            {300, 12000, 200, -24},
            true,
            true,
            false};
}

// Device IDs are objects with a rawValue member while session and challenge IDs are plain strings,
// so the two forms can't be exchanged when this text is edited.
constexpr const char* kRequestJson = R"({
    "protocolVersion": 1,
    "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "sessionBindingToken": "AAECAwQFBgcICQoLDA0ODw==",
    "placementRevision": 7,
    "speakerRouteFingerprint": "/u0=",
    "optimizationMode": "sofa",
    "captureDurationMilliseconds": 3000,
    "signal": {"startFrequencyHz": 300.0, "endFrequencyHz": 12000.0,
               "durationMilliseconds": 200, "targetPeakDBFS": -24.0},
    "requiresLocalUserApproval": true,
    "rawAudioMustRemainOnDevice": true,
    "automaticCorrectionApplicationAllowed": false
})";

// Repeats the request's identifiers, revision, fingerprint and mode, but has no session binding
// token.
RoomAcousticMeasurementReport validReport() {
    RoomAcousticMeasurementReport report{1,
                                         uuid(kSession),
                                         uuid(kChallenge),
                                         device(kPhone),
                                         device(kSpeaker),
                                         7,
                                         Bytes{0xFE, 0xED},
                                         ListenerOptimizationMode::sofa,
                                         8.75,
                                         -31.5,
                                         42,
                                         0.9,
                                         {},
                                         true,
                                         true,
                                         false};
    // Adds one measurement per band in the order allCases gives, which must be the order of the
    // list in kReportJson, subBass first and high last.
    for (auto band : allCases<MaterialFrequencyBand>()) {
        report.bandMeasurements.push_back({band, -1.5, 1, 0.75, 0.25, true});
    }
    // Index 5 is the last band, high, so the list needs at least six entries. One flag that
    // differs shows that the value is carried per band and isn't a constant.
    report.bandMeasurements[5].directPathResolved = false;
    return report;
}

// The order of the bands matters beyond the golden comparison: the malformed cases address entries
// by index, for instance /bandMeasurements/2 for lowMid.
constexpr const char* kReportJson = R"({
    "protocolVersion": 1,
    "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "placementRevision": 7,
    "speakerRouteFingerprint": "/u0=",
    "optimizationMode": "sofa",
    "directPathDelayMilliseconds": 8.75,
    "relativeLevelDBFS": -31.5,
    "signalToNoiseRatioDB": 42.0,
    "confidence": 0.9,
    "bandMeasurements": [
        {"band": "subBass", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": true},
        {"band": "bass", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": true},
        {"band": "lowMid", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": true},
        {"band": "mid", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": true},
        {"band": "highMid", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": true},
        {"band": "high", "measuredDeviationDB": -1.5, "bandwidthOctaves": 1.0,
         "confidence": 0.75, "earlyReflectionRatio": 0.25, "directPathResolved": false}
    ],
    "rawAudioWasDiscarded": true,
    "requiresUserReview": true,
    "automaticCorrectionApplicationAllowed": false
})";

// Both texts are building blocks for the tests below, so a mismatch here is the one to look at
// first when several fail.
TEST(RoomAcousticMeasurementMessages, RequestAndReportMatchTheirWireForm) {
    test::expectGolden(validRequest(), kRequestJson);
    test::expectGolden(validReport(), kReportJson);
}

// A control is an object whose key names the case. prepare and startAt hold their message under
// _0, whereas cancel has its members directly in the object.
TEST(RoomAcousticMeasurementMessages, ControlCasesHaveTheirWireShapes) {
    const auto request = validRequest();
    // Splices the request's own text into the wrapper, so the nested form can't drift from the one
    // tested alone.
    test::expectGolden(
        RoomAcousticMeasurementControl{RoomAcousticMeasurementControl::Prepare{request}},
        std::string(R"({"prepare":{"_0":)") + kRequestJson + "}}");

    // Session, challenge and device IDs come from the request. The three clock IDs begin with C1,
    // C2 and C3, so swapping session, generation and calibration would show. The target of
    // 18,000,000,000 ns is more than 32 bits can hold, so a narrowed field would show as well.
    const auto start = RoomAcousticMeasurementStart::forRequest(
        1, request, uuid("C1000000-0000-4000-8000-000000000001"),
        uuid("C2000000-0000-4000-8000-000000000002"), uuid("C3000000-0000-4000-8000-000000000003"),
        18'000'000'000);
    test::expectGolden(
        RoomAcousticMeasurementControl{RoomAcousticMeasurementControl::StartAt{start}},
        R"({"startAt": {"_0": {
            "protocolVersion": 1,
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
            "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
            "clockSessionID": "C1000000-0000-4000-8000-000000000001",
            "clockGeneration": "C2000000-0000-4000-8000-000000000002",
            "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
            "targetHostEmissionTimeNanoseconds": 18000000000}}})");

    // Cancel names the session, the challenge and the measuring device, but no speaker.
    test::expectGolden(RoomAcousticMeasurementControl{RoomAcousticMeasurementControl::Cancel{
                           1, uuid(kSession), uuid(kChallenge), device(kPhone)}},
                       R"({"cancel": {
            "protocolVersion": 1,
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"}}})");
}

// Decoding requires exactly one known case key; other keys neither help nor hurt.
TEST(RoomAcousticMeasurementMessages, ControlDecodingCountsOnlyCaseKeys) {
    const Json prepare = {{"_0", json::parse(kRequestJson)}};
    const Json cancel = {{"protocolVersion", 1},
                         {"sessionID", kSession},
                         {"challengeID", kChallenge},
                         {"measurementDeviceID", {{"rawValue", kPhone}}}};
    // In order: no key, two case keys, a wrong letter case and an unknown name. The payloads are
    // well formed, so the key count is what fails; the last two objects count as having zero case
    // keys.
    const Json failing[] = {
        Json::object(),
        Json{{"prepare", prepare}, {"cancel", cancel}},
        Json{{"Prepare", prepare}},
        Json{{"finish", cancel}},
    };
    for (const auto& j : failing) {
        try {
            (void)json::decode<RoomAcousticMeasurementControl>(j);
            // Reached when decoding went through. A plain EXPECT_THROW wouldn't do, because the
            // reason is compared as well.
            ADD_FAILURE() << j.dump() << " decoded";
        } catch (const JsonCodingError& error) {
            EXPECT_EQ(error.reason(), kInvalidNumberOfKeysMessage) << j.dump();
        }
    }
    // note isn't a case key, so the count stays at one and the control decodes despite it.
    EXPECT_EQ(
        json::decode<RoomAcousticMeasurementControl>(Json{{"note", 3}, {"prepare", prepare}}),
        RoomAcousticMeasurementControl{RoomAcousticMeasurementControl::Prepare{validRequest()}});
    // The key count is right here; what is missing is the _0 member inside prepare.
    EXPECT_THROW(json::decode<RoomAcousticMeasurementControl>(Json{{"prepare", Json::object()}}),
                 JsonCodingError);
}

// An absent failure is left out when encoding, not written as null, yet null is accepted when
// decoding.
TEST(RoomAcousticMeasurementMessages, StatusLeavesOutAnAbsentFailure) {
    const auto status = RoomAcousticMeasurementStatus::forRequest(
        1, validRequest(), RoomAcousticMeasurementPhase::analyzing);
    test::expectGolden(status, R"({
        "protocolVersion": 1,
        "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
        "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
        "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
        "phase": "analyzing"})");

    auto rejected = status;
    rejected.phase = RoomAcousticMeasurementPhase::rejected;
    rejected.failure = RoomAcousticMeasurementFailure::clockSynchronizationUnavailable;
    // The failure travels as its name in text, not as a number.
    EXPECT_EQ(json::encode(rejected).at("failure"), "clockSynchronizationUnavailable");
    EXPECT_EQ(decodeJsonText<RoomAcousticMeasurementStatus>(encodeJsonText(rejected)), rejected);

    auto j = json::encode(rejected);
    // Overwrites a failure that was present, so the nullopt below comes from reading null and not
    // from a missing key.
    j["failure"] = nullptr;
    EXPECT_EQ(json::decode<RoomAcousticMeasurementStatus>(j).failure, std::nullopt);
}

// Replaces one member of an otherwise valid report per case and expects decoding to fail, not to
// fall back on a default or a truncated value. 65536, for example, is one more than 16 bits can
// hold and would wrap to 0, and LowMid differs from the valid lowMid in the case of one letter.
TEST(RoomAcousticMeasurementMessages, MalformedMembersFailToDecode) {
    struct Case {
        const char* what;
        const char* pointer;
        Json value;
    };
    const Case cases[] = {
        {"band in another letter case", "/bandMeasurements/2/band", "LowMid"},
        {"unknown band", "/bandMeasurements/0/band", "ultraHigh"},
        {"unknown mode", "/optimizationMode", "Room"},
        {"version wider than 16 bits", "/protocolVersion", 65536},
        {"negative revision", "/placementRevision", -1},
        {"fingerprint not base64", "/speakerRouteFingerprint", "not base64!"},
    };
    for (const auto& c : cases) {
        // Parsed anew for each case so that the damage from one doesn't carry over to the next.
        auto j = json::parse(kReportJson);
        j[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_THROW(json::decode<RoomAcousticMeasurementReport>(j), JsonCodingError) << c.what;
    }
    auto missing = json::parse(kReportJson);
    // A missing boolean must fail, since reading it as false would look like a real answer from
    // the sender.
    missing.erase("requiresUserReview");
    EXPECT_THROW(json::decode<RoomAcousticMeasurementReport>(missing), JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
