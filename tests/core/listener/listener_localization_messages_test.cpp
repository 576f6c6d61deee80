/*
 * Pins the JSON form of the listener localization messages and the arithmetic of the two small
 * geometry types they build on. Fixed C++ values stand beside hand-written JSON, and the golden
 * checks tie the two together, so a renamed key or a changed nesting shows up as a failure.
 * Further tests edit such JSON and decode it again to settle which deviations are refused and
 * which are ignored. Each value and its JSON text must be changed together.
 */
#include "core/listener/listener_localization_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The five identifiers all differ, so a message that writes one of them under another's key cannot
// match its expected JSON.
constexpr const char* kSession = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";
constexpr const char* kChallenge = "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F";
constexpr const char* kDeviceSession = "5E550000-0000-4000-8000-000000000005";
constexpr const char* kReceiver = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";
constexpr const char* kCalibration = "C3000000-0000-4000-8000-000000000003";

// The text must be a well-formed UUID, because the parse result is dereferenced at once.
Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}
// A device identifier is a type of its own, and in JSON it becomes an object with a rawValue key,
// unlike the plain UUID strings around it.
DeviceID device(const char* text) {
    return DeviceID{uuid(text)};
}

// The members are filled by position, so a reordering of the struct could silently move values.
// The JSON below names each one and exposes that. The region runs minimum x, maximum x, minimum y,
// maximum y, with four different numbers.
ListenerMicrophoneCaptureRequest validCaptureRequest() {
    return {{uuid(kSession),
             uuid(kChallenge),
             ListenerAcousticCue::spokenPlosive,
             {-2.5, 2.5, 0.5, 4.25},
             true},
            uuid(kDeviceSession),
            device(kReceiver),
            uuid(kCalibration),
            3,
            2400,
            true,
            true};
}

// The localization request stays nested under its own key; its members are not merged with those
// of the capture request.
constexpr const char* kCaptureRequestJson = R"({
    "localization": {
        "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
        "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
        "cue": "spokenPlosive",
        "searchRegion": {"minimumX": -2.5, "maximumX": 2.5, "minimumY": 0.5, "maximumY": 4.25},
        "allowsAutomaticGeometryCompensation": true
    },
    "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
    "receiverID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
    "placementRevision": 3,
    "captureDurationMilliseconds": 2400,
    "requiresLocalUserApproval": true,
    "rawAudioMustRemainOnDevice": true
})";

// The arrival time is above 4,294,967,295, so it would not survive a detour through a 32-bit
// integer. The numeric members differ from one another, which makes an exchange of two of them
// visible.
ListenerArrivalObservation validObservation() {
    return {uuid(kSession),
            uuid(kChallenge),
            uuid(kDeviceSession),
            uuid(kCalibration),
            device(kReceiver),
            123456789012,
            AcousticAudioRouteKind::builtIn,
            3,
            4.5,
            27.25,
            0.875,
            -12.5,
            0.96,
            0.75};
}

constexpr const char* kObservationJson = R"({
    "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
    "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
    "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
    "clockCalibrationID": "C3000000-0000-4000-8000-000000000003",
    "microphoneID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
    "arrivalMasterTimeNanoseconds": 123456789012,
    "inputRoute": "builtIn",
    "placementRevision": 3,
    "inputLatencyMilliseconds": 4.5,
    "signalToNoiseRatioDB": 27.25,
    "onsetConfidence": 0.875,
    "peakDBFS": -12.5,
    "clockConfidence": 0.96,
    "clockUncertaintyMilliseconds": 0.75
})";

TEST(ListenerLocalizationMessages, ObservationMatchesItsWireForm) {
    test::expectGolden(validObservation(), kObservationJson);
}

TEST(ListenerLocalizationMessages, ControlCasesHaveTheirWireShapes) {
    // The prepare case carries one unnamed value, stored under the key _0. Begin and cancel put
    // their named members directly beneath the case key.
    test::expectGolden(
        ListenerLocalizationControl{ListenerLocalizationControl::Prepare{validCaptureRequest()}},
        std::string(R"({"prepare":{"_0":)") + kCaptureRequestJson + "}}");
    test::expectGolden(ListenerLocalizationControl{ListenerLocalizationControl::Begin{
                           uuid(kSession), uuid(kChallenge), uuid(kDeviceSession),
                           device(kReceiver), uuid(kCalibration)}},
                       R"({"begin": {
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
            "receiverID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
            "clockCalibrationID": "C3000000-0000-4000-8000-000000000003"}})");
    // Cancel has the same members as begin except for the clock calibration.
    test::expectGolden(
        ListenerLocalizationControl{ListenerLocalizationControl::Cancel{
            uuid(kSession), uuid(kChallenge), uuid(kDeviceSession), device(kReceiver)}},
        R"({"cancel": {
            "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
            "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
            "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
            "receiverID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}})");
}

TEST(ListenerLocalizationMessages, ControlDecodingCountsOnlyCaseKeys) {
    // The nested braces make an object with the single key _0, not an array.
    const Json prepare = {{"_0", json::parse(kCaptureRequestJson)}};
    // Encodes a real cancel and takes out its inner object, so the payload in the failing inputs
    // is well formed and only the case keys around it are wrong.
    const auto cancel =
        json::encode(
            ListenerLocalizationControl{ListenerLocalizationControl::Cancel{
                uuid(kSession), uuid(kChallenge), uuid(kDeviceSession), device(kReceiver)}})
            .at("cancel");
    // No case key, two case keys, and one with the wrong capital, which counts as none. Exactly
    // one recognised key is needed.
    const Json failing[] = {
        Json::object(),
        Json{{"begin", cancel}, {"cancel", cancel}},
        Json{{"Begin", cancel}},
    };
    for (const auto& j : failing) {
        try {
            (void)json::decode<ListenerLocalizationControl>(j);
            // Reached only when decoding did not throw, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << j.dump() << " decoded";
        } catch (const JsonCodingError& error) {
            // The reason is compared as well, since a failure inside the payload would throw the
            // same type of exception.
            EXPECT_EQ(error.reason(), kInvalidNumberOfKeysMessage) << j.dump();
        }
    }
    // The unknown key is neither counted nor refused, so a message with an extra member still
    // decodes.
    EXPECT_EQ(
        json::decode<ListenerLocalizationControl>(Json{{"prepare", prepare}, {"hint", "x"}}),
        ListenerLocalizationControl{ListenerLocalizationControl::Prepare{validCaptureRequest()}});
    // A begin lacks the clock calibration a cancel does not need.
    EXPECT_THROW(json::decode<ListenerLocalizationControl>(Json{{"begin", cancel}}),
                 JsonCodingError);
}

TEST(ListenerLocalizationMessages, StatusWritesFailureOnlyWhenPresent) {
    ListenerLocalizationStatus ready{uuid(kSession),
                                     uuid(kChallenge),
                                     uuid(kDeviceSession),
                                     device(kReceiver),
                                     ListenerLocalizationPhase::ready,
                                     std::nullopt};
    // The expected object has no failure key, so an absent failure must be left out and not
    // written as null.
    test::expectGolden(ready, R"({
        "sessionID": "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8",
        "challengeID": "0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F",
        "deviceSessionID": "5E550000-0000-4000-8000-000000000005",
        "receiverID": {"rawValue": "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},
        "phase": "ready"})");

    // Decoding does not judge the phase against the failure; validation does.
    auto j = json::encode(ready);
    // Ready together with a failure is a contradiction, yet it has to decode and encode again
    // without loss.
    j["failure"] = "busy";
    auto decoded = json::decode<ListenerLocalizationStatus>(j);
    EXPECT_EQ(decoded.failure, ListenerLocalizationFailure::busy);
    EXPECT_EQ(json::encode(decoded).at("failure"), "busy");

    // Phase names are case-sensitive. The rest of the object has just been decoded, so the capital
    // letter is the only thing that can fail.
    j["phase"] = "Ready";
    EXPECT_THROW(json::decode<ListenerLocalizationStatus>(j), JsonCodingError);
}

TEST(ListenerLocalizationMessages, MalformedMembersFailToDecode) {
    struct Case {
        const char* what;
        const char* pointer;
        Json value;
    };
    // Every value must be refused and not converted: -5 would wrap to a huge unsigned time, 2.5
    // would be cut to revision 2, and the text 4.5 only looks like a number.
    const Case cases[] = {
        {"unknown route", "/inputRoute", "headset"},
        {"negative arrival time", "/arrivalMasterTimeNanoseconds", -5},
        {"fractional revision", "/placementRevision", 2.5},
        {"latency as text", "/inputLatencyMilliseconds", "4.5"},
    };
    for (const auto& c : cases) {
        // Starts again from the full valid observation, so each row has a single fault.
        auto j = json::parse(kObservationJson);
        // Assigning through a pointer adds a member that does not exist yet, so the path must
        // match the key exactly or the real value stays untouched.
        j[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_THROW(json::decode<ListenerArrivalObservation>(j), JsonCodingError) << c.what;
    }
    // The unknown cue sits one level down, so the error has to travel out through the enclosing
    // request.
    auto cue = json::parse(kCaptureRequestJson);
    cue["localization"]["cue"] = "whistle";
    EXPECT_THROW(json::decode<ListenerMicrophoneCaptureRequest>(cue), JsonCodingError);
}

TEST(ListenerSearchRegion2D, ContainsItsEdgesAndMeasuresItsSpans) {
    const ListenerSearchRegion2D region{-1, 2, 0, 3.5};
    EXPECT_DOUBLE_EQ(region.width(), 3);
    EXPECT_DOUBLE_EQ(region.height(), 3.5);
    // Limits count as inside, at both corners and along one side, while a millimetre beyond is
    // outside.
    EXPECT_TRUE(region.contains({-1, 0}));
    EXPECT_TRUE(region.contains({2, 3.5}));
    EXPECT_TRUE(region.contains({0.5, 3.5}));
    EXPECT_FALSE(region.contains({2.001, 1}));
    EXPECT_FALSE(region.contains({0, -0.001}));
    // With the x limits reversed, a point would need x of at least 3 and at most 1, so even 2 is
    // not contained. The limits are not put in order first.
    EXPECT_FALSE((ListenerSearchRegion2D{3, 1, 0, 1}.contains({2, 0.5})));
}

TEST(AcousticPoint2D, DistanceIsEuclideanWithoutOverflow) {
    EXPECT_DOUBLE_EQ((AcousticPoint2D{0, 0}.distance({3, 4})), 5);
    EXPECT_EQ((AcousticPoint2D{1.25, -7}.distance({1.25, -7})), 0);
    // Squaring 3e200 would give 9e400, beyond the largest double of about 1.8e308, and the result
    // would be infinite. The distance must be computed without forming those squares directly.
    EXPECT_DOUBLE_EQ((AcousticPoint2D{0, 0}.distance({3e200, 4e200})), 5e200);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
