/*
 * Checks the messages of a group pulse as JSON and as values. A control message wraps a prepare,
 * startAt or cancel under its case name and a "_0" key. Starts, cancels and receipts are built
 * from a prepare and copy identifying fields from it, so validPrepare() is the common source of
 * the expected values. Golden texts are compared as strings, so key order and number format count
 * too. Decoding is also tried with missing, null, unknown and negative entries, to fix which of
 * them are tolerated.
 */
#include "core/surround/surround_group_pulse.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using test::token;

// The identifiers have different numbers, so two swapped fields show up in the golden text. Values
// here and in kPrepareJson have to change together.
SurroundGroupPulsePrepare validPrepare() {
    return {id(1),
            id(2),
            id(3),
            id(4),
            device(5),
            token(),
            id(6),
            id(7),
            SurroundChannelRole::surroundLeft,
            3,
            ReceiverSpeakerTestAuthorization::developerAutomation,
            440.0,
            120,
            -30.5,
            true,
            true};
}

// Key order is part of the expectation, since the encoder's output is compared with this string.
// Adjacent literals join with nothing between them, matching output without spaces or line breaks.
const std::string kPrepareJson =
    R"({"groupID":"10000000-0000-0000-0000-000000000001",)"
    R"("pulseID":"10000000-0000-0000-0000-000000000002",)"
    R"("challengeID":"10000000-0000-0000-0000-000000000003",)"
    R"("sessionID":"10000000-0000-0000-0000-000000000004",)"
    R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000005"},)"
    R"("audioSessionToken":"AAECAwQFBgcICQoLDA0ODw==",)"
    R"("clockGeneration":"10000000-0000-0000-0000-000000000006",)"
    R"("clockCalibrationID":"10000000-0000-0000-0000-000000000007",)"
    R"("channelRole":"surroundLeft","participantCount":3,"authorization":"developerAutomation",)"
    R"("frequencyHz":440.0,"durationMilliseconds":120,"targetPeakDBFS":-30.5,)"
    R"("programAudioMustRemainMuted":true,"microphoneInputMustNeverBeMonitored":true})";

// Encoding and decoding are each held against the fixed text, because a round trip alone would
// still pass if both sides used the same wrong key.
TEST(SurroundGroupPulseControl, PrepareCodesAsGoldenUnderUnlabelledPayload) {
    SurroundGroupPulseControl control{SurroundGroupPulseControl::Prepare{validPrepare()}};
    std::string golden = R"({"prepare":{"_0":)" + kPrepareJson + "}}";
    EXPECT_EQ(encodeJsonText(control), golden);
    EXPECT_EQ(decodeJsonText<SurroundGroupPulseControl>(golden), control);
}

TEST(SurroundGroupPulseControl, StartAtAndCancelCodeAsGoldenUnderUnlabelledPayload) {
    // The six fields that start and cancel share, left without braces so that each row can go on
    // from here. The start adds the two clock identifiers and the target time; the cancel ends
    // after the token.
    const std::string binding =
        R"("groupID":"10000000-0000-0000-0000-000000000001",)"
        R"("pulseID":"10000000-0000-0000-0000-000000000002",)"
        R"("challengeID":"10000000-0000-0000-0000-000000000003",)"
        R"("sessionID":"10000000-0000-0000-0000-000000000004",)"
        R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000005"},)"
        R"("audioSessionToken":"AAECAwQFBgcICQoLDA0ODw==")";
    const struct {
        SurroundGroupPulseControl control;
        std::string golden;
    } cases[] = {
        {{SurroundGroupPulseControl::StartAt{
             SurroundGroupPulseStart::answering(validPrepare(), 1'500'000'000)}},
         R"({"startAt":{"_0":{)" + binding +
             R"(,"clockGeneration":"10000000-0000-0000-0000-000000000006",)"
             R"("clockCalibrationID":"10000000-0000-0000-0000-000000000007",)"
             R"("targetHostPresentationTimeNanoseconds":1500000000}}})"},
        {{SurroundGroupPulseControl::Cancel{SurroundGroupPulseCancel::cancelling(validPrepare())}},
         R"({"cancel":{"_0":{)" + binding + "}}}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJsonText(c.control), c.golden);
        EXPECT_EQ(decodeJsonText<SurroundGroupPulseControl>(c.golden), c.control) << c.golden;
    }
}

TEST(SurroundGroupPulseControl, EveryCaseRoundTrips) {
    auto prepare = validPrepare();
    const SurroundGroupPulseControl controls[] = {
        {SurroundGroupPulseControl::Prepare{prepare}},
        {SurroundGroupPulseControl::StartAt{SurroundGroupPulseStart::answering(prepare, 1)}},
        {SurroundGroupPulseControl::Cancel{SurroundGroupPulseCancel::cancelling(prepare)}},
    };
    // Runs parallel to controls by index, so a new case has to go into both at the same place.
    const char* keys[] = {"prepare", "startAt", "cancel"};
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        Json encoded = json::encode(controls[i]);
        ASSERT_EQ(encoded.size(), 1u);
        EXPECT_TRUE(encoded[keys[i]].contains("_0")) << keys[i];
        EXPECT_EQ(json::decode<SurroundGroupPulseControl>(encoded), controls[i]) << keys[i];
    }
    EXPECT_NE(controls[1], controls[2]);
}

// The decoder counts known case names, and the count has to be one. None, two, an unknown name and
// a wrongly capitalised one give the same message, while an unknown key beside a known one is
// ignored, as the row with "note" shows.
TEST(SurroundGroupPulseControl, DecodingNeedsExactlyOneKnownCase) {
    // The payload already wrapped in "_0". The row that uses kPrepareJson bare gets past the count
    // and then fails on the absent key.
    std::string prepare = R"({"_0":)" + kPrepareJson + "}";
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"{}", std::string(kInvalidNumberOfKeysMessage)},
        {R"({"prepare":)" + prepare + R"(,"cancel":)" + prepare + "}",
         std::string(kInvalidNumberOfKeysMessage)},
        {R"({"start":)" + prepare + "}", std::string(kInvalidNumberOfKeysMessage)},
        {R"({"Prepare":)" + prepare + "}", std::string(kInvalidNumberOfKeysMessage)},
        {R"({"prepare":)" + kPrepareJson + "}", R"(No value associated with key "_0".)"},
        {R"({"prepare":)" + prepare + R"(,"note":1})", "decoded"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::decodingFailure<SurroundGroupPulseControl>(c.text), c.reason) << c.text;
    }
}

TEST(SurroundGroupPulseControl, AFailureInsideACaseNamesItsPath) {
    Json control =
        json::encode(SurroundGroupPulseControl{SurroundGroupPulseControl::Prepare{validPrepare()}});
    // The rest of the message stays valid, so the role is the one thing that can fail.
    control["prepare"]["_0"]["channelRole"] = "subwoofer";
    try {
        (void)json::decode<SurroundGroupPulseControl>(control);
        FAIL() << "decoded an unknown channel role";
    } catch (const JsonCodingError& error) {
        EXPECT_EQ(error.path(), "prepare._0.channelRole");
    }
}

TEST(SurroundGroupPulseStart, MatchesOnlyThePrepareItAnswers) {
    auto prepare = validPrepare();
    auto start = SurroundGroupPulseStart::answering(prepare, 5'000'000'000);
    EXPECT_EQ(start.targetHostPresentationTimeNanoseconds, 5'000'000'000u);
    EXPECT_TRUE(start.matches(prepare));

    const std::function<void(SurroundGroupPulsePrepare&)> edits[] = {
        [](auto& p) { p.groupID = id(9); },
        [](auto& p) { p.pulseID = id(9); },
        [](auto& p) { p.challengeID = id(9); },
        [](auto& p) { p.sessionID = id(9); },
        [](auto& p) { p.receiverID = device(9); },
        [](auto& p) { p.audioSessionToken.back() ^= 1; },
        [](auto& p) { p.clockGeneration = id(9); },
        [](auto& p) { p.clockCalibrationID = id(9); },
    };
    // One field differs in each copy, so leaving a comparison out of matches() fails the row with
    // that number. For the token, one flipped bit in its last byte is enough.
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        auto other = prepare;
        edits[i](other);
        EXPECT_FALSE(start.matches(other)) << "binding field " << i;
    }
    // The signal and the role are not part of the binding.
    auto louder = prepare;
    // The level goes from -30.5 to -20 and the role from surroundLeft to center, so a match
    // vouches for neither.
    louder.targetPeakDBFS = -20;
    louder.channelRole = SurroundChannelRole::center;
    EXPECT_TRUE(start.matches(louder));
}

// The target is 2^63, one above the signed 64-bit maximum, so it has to stay unsigned on its way
// through JSON. Coding accepts it, although the coordinator's scheduleStart refuses to produce a
// target that large.
TEST(SurroundGroupPulseStart, CodesItsTargetAsAnInteger) {
    auto start = SurroundGroupPulseStart::answering(validPrepare(), 9'223'372'036'854'775'808u);
    Json encoded = json::encode(start);
    // The closing brace in the searched text proves that the number ends there, without a fraction
    // or exponent.
    EXPECT_NE(
        encoded.dump().find(R"("targetHostPresentationTimeNanoseconds":9223372036854775808})"),
        std::string::npos);
    EXPECT_EQ(json::decode<SurroundGroupPulseStart>(encoded), start);
    // Converted to unsigned, -1 would become an enormous target time, so decoding has to throw
    // instead.
    encoded["targetHostPresentationTimeNanoseconds"] = -1;
    EXPECT_THROW(json::decode<SurroundGroupPulseStart>(encoded), JsonCodingError);
}

SurroundGroupPulseReceipt scheduledReceipt() {
    return SurroundGroupPulseReceipt::answering(
        validPrepare(), SurroundGroupPulsePhase::scheduled, AcousticAudioRouteKind::builtIn, 48000,
        0.75, 2'000'000'000, 3'000'000'000, std::nullopt, std::nullopt);
}

TEST(SurroundGroupPulseReceipt, CodesAsGoldenAndOmitsAbsentOptionals) {
    std::string golden = R"({"groupID":"10000000-0000-0000-0000-000000000001",)"
                         R"("pulseID":"10000000-0000-0000-0000-000000000002",)"
                         R"("challengeID":"10000000-0000-0000-0000-000000000003",)"
                         R"("sessionID":"10000000-0000-0000-0000-000000000004",)"
                         R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000005"},)"
                         R"("channelRole":"surroundLeft","phase":"scheduled","route":"builtIn",)"
                         R"("sampleRateHz":48000.0,"outputVolume":0.75,)"
                         R"("targetHostPresentationTimeNanoseconds":2000000000,)"
                         R"("targetReceiverPresentationTimeNanoseconds":3000000000})";
    EXPECT_EQ(encodeJsonText(scheduledReceipt()), golden);
    EXPECT_EQ(decodeJsonText<SurroundGroupPulseReceipt>(golden), scheduledReceipt());

    // Null counts as absent: a sender that writes both keys as null yields the same receipt as one
    // that omits them.
    auto withNulls = json::parse(golden);
    withNulls["observedReceiverTimeNanoseconds"] = nullptr;
    withNulls["failure"] = nullptr;
    EXPECT_EQ(json::decode<SurroundGroupPulseReceipt>(withNulls), scheduledReceipt());
}

TEST(SurroundGroupPulseReceipt, CarriesAFailureByName) {
    auto receipt = scheduledReceipt();
    receipt.phase = SurroundGroupPulsePhase::rejected;
    receipt.route = AcousticAudioRouteKind::bluetooth;
    receipt.failure = SurroundGroupPulseFailure::startDeadlineMissed;
    Json encoded = json::encode(receipt);
    EXPECT_EQ(encoded["failure"], "startDeadlineMissed");
    EXPECT_EQ(encoded["route"], "bluetooth");
    EXPECT_EQ(json::decode<SurroundGroupPulseReceipt>(encoded), receipt);

    // An unknown name is refused, not turned into a default or an absent failure.
    encoded["failure"] = "tooLoud";
    EXPECT_THROW(json::decode<SurroundGroupPulseReceipt>(encoded), JsonCodingError);
    // The bad failure goes first because it would make decoding throw by itself. Its absence is
    // allowed, so the missing route is what throws here.
    encoded.erase("failure");
    encoded.erase("route");
    EXPECT_THROW(json::decode<SurroundGroupPulseReceipt>(encoded), JsonCodingError);
}

TEST(SurroundGroupPulseReceipt, CopiesItsBindingFromThePrepare) {
    auto receipt = scheduledReceipt();
    auto prepare = validPrepare();
    EXPECT_EQ(receipt.groupID, prepare.groupID);
    EXPECT_EQ(receipt.receiverID, prepare.receiverID);
    EXPECT_EQ(receipt.channelRole, prepare.channelRole);
    // A NaN never compares equal, so a receipt carrying one is never a duplicate.
    receipt.sampleRateHz = std::numeric_limits<double>::quiet_NaN();
    // Both sides are the same object, so this holds as long as equality compares the fields and
    // takes no shortcut for identical addresses.
    EXPECT_NE(receipt, receipt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
