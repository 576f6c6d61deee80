/*
 * Fixes the JSON form of the speaker emission controls and receipts, and checks how their builders
 * and match functions depend on the prepare message. One valid prepare is the source of it all:
 * starts, cancels and receipts are derived from it, and its JSON text stands beside it as the
 * expected output. The tests cover encoding, decoding, refused input and comparison; none of them
 * calls validate.
 */
#include "core/room/room_acoustic_speaker_emission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The parse result is dereferenced without a check, so the text has to be a well-formed UUID
// literal.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}
DeviceID device(const char* text) {
    return DeviceID{uuid(text)};
}

// Filled by position, so the order of the values must follow the order of the fields. The JSON
// text below repeats these values; change the two together.
RoomAcousticSpeakerEmissionPrepare validPrepare() {
    return {1,
            uuid("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"),
            uuid("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F"),
            device("11111111-2222-4333-8444-555555555555"),
            device("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"),
            uuid("5E550000-0000-4000-8000-000000000005"),
            Bytes(16, 0xA5),
            7,
            Bytes{0xFE, 0xED},
            uuid("C2000000-0000-4000-8000-000000000002"),
            uuid("C3000000-0000-4000-8000-000000000003"),
            {300, 12000, 200, -24},
            true,
            true};
}

// Byte fields are written as base64: the two bytes FE ED become "/u0=", and the sixteen A5 bytes
// become 24 characters ending in two padding signs. Device IDs are wrapped in an object with
// rawValue, while the other UUIDs are plain strings.
constexpr const char* kPrepareJson = R"({
    "protocolVersion": 1,
    "measurementSessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
    "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "speakerSessionID": "5E550000-0000-4000-8000-000000000005",
    "speakerAudioSessionToken": "paWlpaWlpaWlpaWlpaWlpQ==",
    "placementRevision": 7,
    "speakerRouteFingerprint": "/u0=",
    "clockGeneration": "C2000000-0000-4000-8000-000000000002",
    "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
    "signal": {"startFrequencyHz": 300.0, "endFrequencyHz": 12000.0,
               "durationMilliseconds": 200, "targetPeakDBFS": -24.0},
    "programAudioMustRemainMuted": true,
    "microphoneInputMustNeverBeMonitored": true
})";

// The case name is the single outer key and the payload sits below it under "_0", since the
// payload has no label of its own.
TEST(RoomAcousticSpeakerEmission, ControlCasesCarryTheirPayloadUnderUnderscoreZero) {
    const auto prepare = validPrepare();
    test::expectGolden(
        RoomAcousticSpeakerEmissionControl{{RoomAcousticSpeakerEmissionControl::Prepare{prepare}}},
        std::string(R"({"prepare":{"_0":)") + kPrepareJson + "}}");

    // This is 2^63-1, the largest signed 64-bit value. A trip through a double would round it up
    // to 2^63, so the expected text demands that the time stays an integer.
    const auto start =
        RoomAcousticSpeakerEmissionStart::forPrepare(prepare, 9223372036854775807ULL);
    // A start repeats the identity, token and clock IDs of the prepare but leaves out the
    // placement, the fingerprint, the signal and the two audio flags.
    test::expectGolden(
        RoomAcousticSpeakerEmissionControl{{RoomAcousticSpeakerEmissionControl::StartAt{start}}},
        R"({"startAt": {"_0": {
            "protocolVersion": 1,
            "measurementSessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "measurementDeviceID": {"rawValue": "11111111-2222-4333-8444-555555555555"},
            "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
            "speakerSessionID": "5E550000-0000-4000-8000-000000000005",
            "speakerAudioSessionToken": "paWlpaWlpaWlpaWlpaWlpQ==",
            "clockGeneration": "C2000000-0000-4000-8000-000000000002",
            "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
            "targetHostEmissionTimeNanoseconds": 9223372036854775807}}})");

    // A cancel carries still less: neither the measurement device nor the clock IDs are written.
    const auto cancel = RoomAcousticSpeakerEmissionCancel::forPrepare(prepare);
    test::expectGolden(
        RoomAcousticSpeakerEmissionControl{{RoomAcousticSpeakerEmissionControl::Cancel{cancel}}},
        R"({"cancel": {"_0": {
            "protocolVersion": 1,
            "measurementSessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
            "speakerSessionID": "5E550000-0000-4000-8000-000000000005",
            "speakerAudioSessionToken": "paWlpaWlpaWlpaWlpaWlpQ=="}}})");
}

// Decoding needs exactly one known case key. Unknown keys are not counted, so they neither help
// nor harm.
TEST(RoomAcousticSpeakerEmission, ControlDecodingCountsOnlyCaseKeys) {
    const auto start =
        json::encode(RoomAcousticSpeakerEmissionStart::forPrepare(validPrepare(), 5));
    const auto cancel = json::encode(RoomAcousticSpeakerEmissionCancel::forPrepare(validPrepare()));
    // The number of known keys is zero, two and zero: "start" is not a case name, because the case
    // is called "startAt".
    const Json failing[] = {
        Json::object(),
        Json{{"startAt", {{"_0", start}}}, {"cancel", {{"_0", cancel}}}},
        Json{{"start", {{"_0", start}}}},
    };
    for (const auto& j : failing) {
        // Caught by hand and not with EXPECT_THROW, because the reason must be checked as well as
        // the type.
        try {
            (void)json::decode<RoomAcousticSpeakerEmissionControl>(j);
            // Reached only if decoding returned a value.
            ADD_FAILURE() << j.dump() << " decoded";
        } catch (const JsonCodingError& error) {
            EXPECT_EQ(error.reason(), kInvalidNumberOfKeysMessage) << j.dump();
        }
    }
    // One known key and one unknown key count as one, so this decodes.
    const auto decoded = json::decode<RoomAcousticSpeakerEmissionControl>(
        Json{{"startAt", {{"_0", start}}}, {"extra", 1}});
    ASSERT_TRUE(std::holds_alternative<RoomAcousticSpeakerEmissionControl::StartAt>(decoded.value));
    // The cancel is unlabelled like the others: its fields directly under the
    // case key are not a cancel.
    EXPECT_THROW(json::decode<RoomAcousticSpeakerEmissionControl>(Json{{"cancel", cancel}}),
                 JsonCodingError);
}

// Absent optional values leave their key out altogether; they are not written as null.
TEST(RoomAcousticSpeakerEmission, ReceiptWritesOnlyTheTimesItHas) {
    const auto ready = RoomAcousticSpeakerEmissionReceipt::forPrepare(
        validPrepare(), RoomAcousticSpeakerEmissionPhase::ready, AcousticAudioRouteKind::builtIn,
        48000, 0.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    test::expectGolden(ready, R"({
        "protocolVersion": 1,
        "measurementSessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
        "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
        "speakerDeviceID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
        "speakerSessionID": "5E550000-0000-4000-8000-000000000005",
        "phase": "ready",
        "route": "builtIn",
        "sampleRateHz": 48000.0,
        "outputVolume": 0.5})");
    // Nine keys are left when the three times and the failure are absent. The full receipt below
    // has 13, which is 9 + 3 + 1.
    EXPECT_EQ(json::encode(ready).size(), 9u);

    const auto failed = RoomAcousticSpeakerEmissionReceipt::forPrepare(
        validPrepare(), RoomAcousticSpeakerEmissionPhase::failed, AcousticAudioRouteKind::airPlay,
        44100, 1, 20, 30, 31, RoomAcousticSpeakerEmissionFailure::playbackFailed);
    const auto j = json::encode(failed);
    EXPECT_EQ(j.size(), 13u);
    EXPECT_EQ(j.at("route"), "airPlay");
    EXPECT_EQ(j.at("failure"), "playbackFailed");
    EXPECT_EQ(json::decode<RoomAcousticSpeakerEmissionReceipt>(j), failed);

    // Each bad document is a fresh copy of the good one with one value changed, so nothing else
    // can cause the error. "Started" tests that letter case matters.
    auto badPhase = j;
    badPhase["phase"] = "Started";
    EXPECT_THROW(json::decode<RoomAcousticSpeakerEmissionReceipt>(badPhase), JsonCodingError);
    auto badFailure = j;
    // Only the beginning of the valid name "playbackFailed"; a name has to match as a whole.
    badFailure["failure"] = "playback";
    EXPECT_THROW(json::decode<RoomAcousticSpeakerEmissionReceipt>(badFailure), JsonCodingError);
}

// A message matches a prepare if the fields it took over are equal, so what it does not carry
// cannot make it differ.
TEST(RoomAcousticSpeakerEmission, BuildersCopyThePrepareAndMatchingComparesItsBinding) {
    const auto prepare = validPrepare();
    const auto start = RoomAcousticSpeakerEmissionStart::forPrepare(prepare, 77);
    const auto receipt = RoomAcousticSpeakerEmissionReceipt::forPrepare(
        prepare, RoomAcousticSpeakerEmissionPhase::scheduled, AcousticAudioRouteKind::builtIn,
        48000, 1, 77, 99, std::nullopt, std::nullopt);
    EXPECT_TRUE(start.matches(prepare));
    EXPECT_TRUE(receipt.matches(prepare));

    struct Case {
        const char* what;
        std::function<void(RoomAcousticSpeakerEmissionPrepare&)> edit;
        bool startMatches;
        bool receiptMatches;
    };
    // The start carries the token and clock IDs and notices a change in them; the receipt has
    // neither and still matches. Session and version are in both. The placement revision is in
    // neither, so changing it to 8 goes unnoticed. The token row flips the lowest bit of the last
    // byte, turning A5 into A4 when counted from 0 to 15.
    const Case cases[] = {
        {"token differs in one byte", [](auto& p) { p.speakerAudioSessionToken[15] ^= 1; }, false,
         true},
        {"other clock calibration",
         [](auto& p) { p.clockCalibrationID = uuid("C4000000-0000-4000-8000-000000000004"); },
         false, true},
        {"other speaker session",
         [](auto& p) { p.speakerSessionID = uuid("5E550000-0000-4000-8000-000000000006"); }, false,
         false},
        {"other version", [](auto& p) { p.protocolVersion = 2; }, false, false},
        {"other placement revision", [](auto& p) { p.placementRevision = 8; }, true, true},
    };
    for (const auto& c : cases) {
        // Only this copy is edited; the start and receipt stay bound to the original prepare.
        auto other = prepare;
        c.edit(other);
        EXPECT_EQ(start.matches(other), c.startMatches) << c.what;
        EXPECT_EQ(receipt.matches(other), c.receiptMatches) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
