/*
 * Pins the JSON form of the calibration messages and the arithmetic of the sample clock.
 * validRequest() and validObservation() build values whose wire text stands beside them in
 * kRequestJson and kObservationJson; the tests compare the two, wrap the request in a control
 * case, or damage a field and expect decoding to fail. Decoding judges shape and case names, while
 * numbers out of range get through. The last tests need no JSON: they check which request a start
 * belongs to, and how a clock's measured rate and deviation follow from its sample and host times.
 */
#include "core/acoustic/acoustic_calibration_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr const char* kSession = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";
constexpr const char* kChallenge = "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F";
constexpr const char* kReceiver = "11111111-2222-4333-8444-555555555555";
constexpr const char* kResponder = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kClockSession = "C1000000-0000-4000-8000-000000000001";
constexpr const char* kClockGeneration = "C2000000-0000-4000-8000-000000000002";
constexpr const char* kClockCalibration = "C3000000-0000-4000-8000-000000000003";

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}
DeviceID device(const char* text) {
    return DeviceID{uuid(text)};
}

// The braces fill the fields by position, so the order here must follow the struct. The receiver
// is the initiator, in line with the role, and the two chirps mirror each other, 2000 to 8000 Hz
// and back, so that mixing them up shows in the JSON.
AcousticCalibrationRequest validRequest() {
    return {uuid(kSession),
            uuid(kChallenge),
            device(kReceiver),
            device(kReceiver),
            device(kResponder),
            Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
            AcousticCalibrationRole::initiator,
            2000,
            400,
            900,
            {2000, 8000, 80, -30},
            {8000, 2000, 80, -30},
            true,
            true};
}

constexpr const char* kRequestJson = R"({
    "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "receiverID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "initiatorID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "responderID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "sessionBindingToken": "AAECAwQFBgcICQoLDA0ODw==",
    "role": "initiator",
    "captureDurationMilliseconds": 2000,
    "emissionOffsetMilliseconds": 400,
    "detectedEmissionOffsetMilliseconds": 900,
    "emittedChirp": {"startFrequencyHz": 2000.0, "endFrequencyHz": 8000.0,
                     "durationMilliseconds": 80, "targetPeakDBFS": -30.0},
    "detectedChirp": {"startFrequencyHz": 8000.0, "endFrequencyHz": 2000.0,
                      "durationMilliseconds": 80, "targetPeakDBFS": -30.0},
    "requiresLocalUserApproval": true,
    "rawAudioMustRemainOnDevice": true
})";

// Here the receiver is the responder, again in line with the role. The clock runs from sample 1000
// to 145000 between host times 5 s and 8 s: 144000 samples in 3 s, which is its nominal 48000 Hz.
// The interval is negative, so the golden text also covers the sign.
AcousticCalibrationObservation validObservation() {
    return {uuid(kSession),
            uuid(kChallenge),
            device(kResponder),
            device(kReceiver),
            device(kResponder),
            AcousticCalibrationRole::responder,
            -24000,
            {48000, 1000, 145000, 5000000000, 8000000000},
            {AcousticAudioRouteKind::builtIn, 0.012, 0.008},
            31.5,
            0.875};
}

constexpr const char* kObservationJson = R"({
    "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "receiverID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "initiatorID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "responderID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "role": "responder",
    "intervalSamples": -24000,
    "sampleClock": {"nominalSampleRateHz": 48000.0, "startSampleTime": 1000,
                    "endSampleTime": 145000, "startHostTimeNanoseconds": 5000000000,
                    "endHostTimeNanoseconds": 8000000000},
    "endpointLatency": {"route": "builtIn", "inputSeconds": 0.012, "outputSeconds": 0.008},
    "signalToNoiseRatioDB": 31.5,
    "multipathQuality": 0.875
})";

// The reason is compared as well as the type, so a decode that fails for another cause does not
// count. An exception of an unrelated type is not caught here and fails the calling test.
void expectDecodingFails(const Json& j, const std::string& reason) {
    try {
        (void)json::decode<AcousticCalibrationControl>(j);
        ADD_FAILURE() << j.dump() << " decoded";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.reason(), reason) << j.dump();
    }
}

TEST(AcousticCalibrationMessages, RequestAndObservationMatchTheirWireForm) {
    test::expectGolden(validRequest(), kRequestJson);
    test::expectGolden(validObservation(), kObservationJson);
}

TEST(AcousticCalibrationMessages, ControlCasesHaveTheirWireShapes) {
    const auto request = validRequest();
    // forRequest takes the session, challenge and receiver from the request; the clock ids and the
    // target time come from the caller. The target, 9000000000 ns, does not fit in 32 bits, so a
    // narrowed field would show.
    const auto start =
        AcousticCalibrationStart::forRequest(request, uuid(kClockSession), uuid(kClockGeneration),
                                             uuid(kClockCalibration), 9'000'000'000);

    const auto prepare = json::parse(std::string(R"({"prepare":{"_0":)") + kRequestJson + "}}");
    test::expectGolden(AcousticCalibrationControl{AcousticCalibrationControl::Prepare{request}},
                       prepare.dump().c_str());

    test::expectGolden(AcousticCalibrationControl{AcousticCalibrationControl::StartAt{start}}, R"({
        "startAt": {"_0": {
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "receiverID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
            "clockSessionID": "C1000000-0000-4000-8000-000000000001",
            "clockGeneration": "C2000000-0000-4000-8000-000000000002",
            "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
            "targetHostEmissionTimeNanoseconds": 9000000000}}})");

    // Cancel has its fields directly under its case key, where prepare and startAt put their
    // payload under _0.
    test::expectGolden(AcousticCalibrationControl{AcousticCalibrationControl::Cancel{
                           uuid(kSession), uuid(kChallenge), device(kReceiver)}},
                       R"({"cancel": {
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "receiverID": {"rawValue": "11111111-2222-4333-8444-555555555555"}}})");
}

TEST(AcousticCalibrationMessages, ControlDecodingCountsOnlyCaseKeys) {
    const Json cancel = {{"sessionID", kSession},
                         {"challengeID", kChallenge},
                         {"receiverID", {{"rawValue", kReceiver}}}};
    const Json prepare = {{"_0", json::parse(kRequestJson)}};
    const std::string keyCount(kInvalidNumberOfKeysMessage);

    // Case keys are matched exactly: no key, two cases, a case in other letters and an unknown
    // name all give the same key count error, since Cancel and stop count as no case at all.
    expectDecodingFails(Json::object(), keyCount);
    expectDecodingFails(Json{{"prepare", prepare}, {"cancel", cancel}}, keyCount);
    expectDecodingFails(Json{{"Cancel", cancel}}, keyCount);
    expectDecodingFails(Json{{"stop", cancel}}, keyCount);

    // A foreign key next to a single case key is passed over, so this object still counts one
    // case.
    const auto decoded =
        json::decode<AcousticCalibrationControl>(Json{{"cancel", cancel}, {"priority", 1}});
    EXPECT_EQ(decoded, (AcousticCalibrationControl{AcousticCalibrationControl::Cancel{
                           uuid(kSession), uuid(kChallenge), device(kReceiver)}}));

    // A failure inside a case names the case in its path.
    Json missingReceiver = cancel;
    missingReceiver.erase("receiverID");
    try {
        (void)json::decode<AcousticCalibrationControl>(Json{{"cancel", missingReceiver}});
        ADD_FAILURE() << "decoded without a receiver";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.path(), "cancel.receiverID");
    }
}

// An absent failure leaves no key in the JSON, not a null; a present one is written as its case
// name and reads back equal.
TEST(AcousticCalibrationMessages, StatusWritesFailureOnlyWhenPresent) {
    AcousticCalibrationStatus ready{uuid(kSession), uuid(kChallenge), device(kReceiver),
                                    AcousticCalibrationPhase::ready, std::nullopt};
    test::expectGolden(ready, R"({
        "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
        "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
        "receiverID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
        "phase": "ready"})");

    auto failed = ready;
    failed.phase = AcousticCalibrationPhase::failed;
    failed.failure = AcousticCalibrationFailure::signalNotFound;
    const auto j = json::encode(failed);
    EXPECT_EQ(j.at("failure"), "signalNotFound");
    EXPECT_EQ(json::decode<AcousticCalibrationStatus>(j), failed);
}

TEST(AcousticCalibrationMessages, UnknownCaseNamesFailToDecode) {
    struct Case {
        const char* what;
        const char* pointer;
        const char* badName;
    };
    const Case cases[] = {
        {"role in another letter case", "/role", "Responder"},
        {"route in another letter case", "/endpointLatency/route", "BuiltIn"},
        {"unknown route", "/endpointLatency/route", "hdmi"},
    };
    // Parsed afresh for each row, so the replaced name is the only thing wrong; the JSON pointer
    // lets the table reach nested fields.
    for (const auto& c : cases) {
        auto j = json::parse(kObservationJson);
        j[Json::json_pointer(c.pointer)] = c.badName;
        EXPECT_THROW(json::decode<AcousticCalibrationObservation>(j), JsonCodingError) << c.what;
    }
    auto status = json::encode(AcousticCalibrationStatus{});
    status["phase"] = "done";
    EXPECT_THROW(json::decode<AcousticCalibrationStatus>(status), JsonCodingError);
    // The phase goes back to a known name first; otherwise the bad phase alone would explain the
    // throw and the failure's name would go untested.
    status["phase"] = "failed";
    status["failure"] = "timeout";
    EXPECT_THROW(json::decode<AcousticCalibrationStatus>(status), JsonCodingError);
}

// A message that decodes is not yet valid: validate() judges it in a separate step. The integer -3
// also shows that a floating-point field accepts a JSON number without a fraction.
TEST(AcousticCalibrationMessages, OutOfRangeValuesDecodeForTheValidatorToJudge) {
    auto j = json::parse(kObservationJson);
    j["endpointLatency"]["route"] = "bluetooth";
    j["endpointLatency"]["inputSeconds"] = 7.5;
    j["multipathQuality"] = -3;
    const auto observation = json::decode<AcousticCalibrationObservation>(j);
    EXPECT_EQ(observation.endpointLatency.route, AcousticAudioRouteKind::bluetooth);
    EXPECT_EQ(observation.endpointLatency.inputSeconds, 7.5);
    EXPECT_EQ(observation.multipathQuality, -3);
}

TEST(AcousticCalibrationStart, MatchesOnlyItsOwnRequestAndDevice) {
    const auto request = validRequest();
    const auto start = AcousticCalibrationStart::forRequest(
        request, uuid(kClockSession), uuid(kClockGeneration), uuid(kClockCalibration), 1);
    EXPECT_TRUE(start.matches(request));

    // One field is changed at a time, so each of the two must be enough to break the match.
    auto otherReceiver = request;
    otherReceiver.receiverID = device(kResponder);
    EXPECT_FALSE(start.matches(otherReceiver));
    auto otherChallenge = request;
    otherChallenge.challengeID = uuid(kClockSession);
    EXPECT_FALSE(start.matches(otherChallenge));
}

TEST(AcousticSampleClock, MeasuredRateAndDeviation) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        AcousticSampleClock clock;
        double measuredHz;
        double deviationPPM;
    };
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    // The rate is the sample stretch over the host stretch in seconds: (22150 - 100) / 0.5 s =
    // 44100 Hz. Deviation is the distance from the nominal rate in millionths and carries no sign:
    // 48 / 48000 gives 1000 whether the clock is fast or slow. A clock that cannot be measured
    // gives NaN for both; in the last row int64Max - (-2) exceeds the 64-bit range, so the
    // difference must not be taken in plain signed arithmetic.
    const Case cases[] = {
        {"1000 ppm fast", {48000, 0, 48048, 1'000'000'000, 2'000'000'000}, 48048, 1000},
        {"1000 ppm slow", {48000, 0, 47952, 0, 1'000'000'000}, 47952, 1000},
        {"half a second", {44100, 100, 22150, 10, 500'000'010}, 44100, 0},
        {"empty sample stretch", {48000, 5, 5, 0, 1'000'000'000}, nan, nan},
        {"backwards host stretch", {48000, 0, 48000, 2, 1}, nan, nan},
        {"sample count overflows", {48000, -2, int64Max, 0, 1'000'000'000}, nan, nan},
    };
    for (const auto& c : cases) {
        // NaN is unequal to itself, so these rows need isnan instead of a comparison.
        if (std::isnan(c.measuredHz)) {
            EXPECT_TRUE(std::isnan(c.clock.measuredSampleRateHz())) << c.what;
            EXPECT_TRUE(std::isnan(c.clock.sampleRateDeviationPPM())) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(c.clock.measuredSampleRateHz(), c.measuredHz) << c.what;
            EXPECT_NEAR(c.clock.sampleRateDeviationPPM(), c.deviationPPM, 1e-9) << c.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
