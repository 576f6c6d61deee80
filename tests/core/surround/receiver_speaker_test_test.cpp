/*
 * Pins the JSON form of the speaker test messages exchanged between host and receiver, and what
 * decoding accepts or refuses. The commands and receipts come from small builders, and the
 * command's golden text is reused as the payload of the control messages and as the starting point
 * for broken variants. Encoded text is compared literally for the goldens, so key order and number
 * format are part of what is fixed.
 */
#include "core/surround/receiver_speaker_test.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using test::token;

// The shape the host sends to a single receiver with both built-in speakers.
ReceiverSpeakerTestCommand twoToneCommand() {
    // The left tone ends at 320 ms and the right one starts at 620, which leaves 300 ms of silence
    // between them.
    return {id(1),
            id(2),
            device(3),
            token(),
            ReceiverSpeakerTestAuthorization::userInitiated,
            3000,
            {{ReceiverSpeakerTestChannel::left, 440, 0, 320, -30},
             {ReceiverSpeakerTestChannel::right, 660, 620, 320, -30}},
            true,
            true};
}

// Must stay in step with twoToneCommand, value by value. Frequencies and peaks are floating point
// and are written with a fraction, as in 440.0, while the millisecond fields are integers and have
// none.
const std::string kCommandJson =
    R"({"testID":"10000000-0000-0000-0000-000000000001",)"
    R"("challengeID":"10000000-0000-0000-0000-000000000002",)"
    R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000003"},)"
    R"("videoSessionToken":"AAECAwQFBgcICQoLDA0ODw==","authorization":"userInitiated",)"
    R"("countdownMilliseconds":3000,"steps":[)"
    R"({"channel":"left","frequencyHz":440.0,"startOffsetMilliseconds":0,)"
    R"("durationMilliseconds":320,"targetPeakDBFS":-30.0},)"
    R"({"channel":"right","frequencyHz":660.0,"startOffsetMilliseconds":620,)"
    R"("durationMilliseconds":320,"targetPeakDBFS":-30.0}],)"
    R"("programAudioMustRemainMuted":true,"microphoneInputMustNeverBeMonitored":true})";

TEST(ReceiverSpeakerTestControl, StartCarriesTheCommandUnderUnlabelledPayload) {
    // The outer key names the case, and the whole command sits under "_0" because the case has a
    // single value without a label. A reader on the other side relies on this extra level.
    ReceiverSpeakerTestControl control{ReceiverSpeakerTestControl::Start{twoToneCommand()}};
    std::string golden = R"({"start":{"_0":)" + kCommandJson + "}}";
    EXPECT_EQ(encodeJsonText(control), golden);
    EXPECT_EQ(decodeJsonText<ReceiverSpeakerTestControl>(golden), control);
}

TEST(ReceiverSpeakerTestControl, CancelCarriesLabelledMembers) {
    // Here the three IDs stand directly under the case name, without the "_0" level used by start.
    ReceiverSpeakerTestControl control{ReceiverSpeakerTestControl::Cancel{id(1), id(2), device(3)}};
    std::string golden = R"({"cancel":{"testID":"10000000-0000-0000-0000-000000000001",)"
                         R"("challengeID":"10000000-0000-0000-0000-000000000002",)"
                         R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000003"}}})";
    EXPECT_EQ(encodeJsonText(control), golden);
    EXPECT_EQ(decodeJsonText<ReceiverSpeakerTestControl>(golden), control);
    // Compares two different cases, so equality has to look at which case is held as well as at
    // its contents.
    EXPECT_NE(control, (ReceiverSpeakerTestControl{ReceiverSpeakerTestControl::Start{}}));
}

TEST(ReceiverSpeakerTestControl, DecodingFailsOnCaseCountNameAndShape) {
    std::string start = R"({"_0":)" + kCommandJson + "}";
    std::string cancel = R"({"testID":"10000000-0000-0000-0000-000000000001",)"
                         R"("challengeID":"10000000-0000-0000-0000-000000000002",)"
                         R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000003"}})";
    std::string invalidKeys(kInvalidNumberOfKeysMessage);
    struct Case {
        std::string text;
        std::string reason;
    };
    // Exactly one known case name must be present: none, both, or only unknown names give the same
    // message. Unknown names are not counted, so the last row, with "reason" beside "cancel",
    // still decodes. The two rows before it have a valid name but the payload shape of the other
    // case, and fail on the first key they miss.
    const Case cases[] = {
        {"{}", invalidKeys},
        {R"({"start":)" + start + R"(,"cancel":)" + cancel + "}", invalidKeys},
        {R"({"stop":)" + cancel + "}", invalidKeys},
        {R"({"begin":)" + start + R"(,"end":)" + cancel + "}", invalidKeys},
        {R"({"cancel":{"_0":)" + cancel + "}}", R"(No value associated with key "testID".)"},
        {R"({"start":)" + kCommandJson + "}", R"(No value associated with key "_0".)"},
        {R"({"cancel":)" + cancel + R"(,"reason":"user"})", "decoded"},
    };
    for (const auto& c : cases) {
        // decodingFailure returns the word "decoded" when nothing went wrong, which lets the
        // accepted row share the table with the refusals.
        EXPECT_EQ(test::decodingFailure<ReceiverSpeakerTestControl>(c.text), c.reason) << c.text;
    }
    EXPECT_THROW(decodeJsonText<ReceiverSpeakerTestControl>("[]"), JsonCodingError);
}

TEST(ReceiverSpeakerTestCommand, DecodingRequiresEveryKeyAndKnownNames) {
    const char* required[] = {"testID",
                              "challengeID",
                              "receiverID",
                              "videoSessionToken",
                              "authorization",
                              "countdownMilliseconds",
                              "steps",
                              "programAudioMustRemainMuted",
                              "microphoneInputMustNeverBeMonitored"};
    // The text is parsed again for each key, so exactly one key is missing at a time and no
    // default value can hide it.
    for (const char* key : required) {
        auto command = json::parse(kCommandJson);
        command.erase(key);
        EXPECT_THROW(json::decode<ReceiverSpeakerTestCommand>(command), JsonCodingError) << key;
    }
    auto command = json::parse(kCommandJson);
    command["steps"][1]["channel"] = "rear";
    EXPECT_THROW(json::decode<ReceiverSpeakerTestCommand>(command), JsonCodingError);
    // Starts over from the intact text; otherwise the unknown channel "rear" would still cause the
    // failure and the next check would prove nothing.
    command = json::parse(kCommandJson);
    // A number is not taken for a boolean, even when it is 1.
    command["programAudioMustRemainMuted"] = 1;
    EXPECT_THROW(json::decode<ReceiverSpeakerTestCommand>(command), JsonCodingError);
}

TEST(ReceiverSpeakerTestStep, EndOffsetSaturatesInsteadOfWrapping) {
    // The plain case: 620 + 320 = 940.
    ReceiverSpeakerTestStep step{ReceiverSpeakerTestChannel::center, 440, 620, 320, -30};
    EXPECT_EQ(step.endOffsetMilliseconds(), 940u);
    // Only 10 below the largest value, so adding 320 would wrap round to 309 and the step would
    // seem to end long before it starts. The end is held at the maximum instead.
    step.startOffsetMilliseconds = std::numeric_limits<std::uint64_t>::max() - 10;
    EXPECT_EQ(step.endOffsetMilliseconds(), std::numeric_limits<std::uint64_t>::max());
}

// The last value is the failure, left empty because the test completed. Tests for other outcomes
// copy this receipt and change what differs.
ReceiverSpeakerTestReceipt completedReceipt() {
    return {id(1),
            id(2),
            device(3),
            ReceiverSpeakerTestPhase::completed,
            {ReceiverSpeakerTestChannel::left, ReceiverSpeakerTestChannel::right},
            AcousticAudioRouteKind::builtIn,
            48000,
            0.5,
            std::nullopt};
}

TEST(ReceiverSpeakerTestReceipt, CodesAsGoldenWithoutAnAbsentFailure) {
    std::string golden =
        R"({"testID":"10000000-0000-0000-0000-000000000001",)"
        R"("challengeID":"10000000-0000-0000-0000-000000000002",)"
        R"("receiverID":{"rawValue":"10000000-0000-0000-0000-000000000003"},)"
        R"("phase":"completed","renderedChannels":["left","right"],"route":"builtIn",)"
        R"("sampleRateHz":48000.0,"outputVolume":0.5})";
    // An empty failure leaves its key out altogether; it is not written as null.
    EXPECT_EQ(encodeJsonText(completedReceipt()), golden);
    EXPECT_EQ(decodeJsonText<ReceiverSpeakerTestReceipt>(golden), completedReceipt());

    auto withNull = json::parse(golden);
    // Reading is more lenient than writing: an explicit null counts as no failure, just like a
    // missing key.
    withNull["failure"] = nullptr;
    EXPECT_EQ(json::decode<ReceiverSpeakerTestReceipt>(withNull), completedReceipt());
}

TEST(ReceiverSpeakerTestReceipt, RejectedReceiptRoundTripsItsFailure) {
    auto receipt = completedReceipt();
    receipt.phase = ReceiverSpeakerTestPhase::rejected;
    receipt.renderedChannels.clear();
    receipt.route = AcousticAudioRouteKind::bluetooth;
    receipt.failure = ReceiverSpeakerTestFailure::busy;
    Json encoded = json::encode(receipt);
    EXPECT_EQ(encoded["failure"], "busy");
    // An empty channel list is still written, as an empty array. Only the optional failure may
    // drop out of the text.
    EXPECT_EQ(encoded["renderedChannels"], Json::array());
    EXPECT_EQ(json::decode<ReceiverSpeakerTestReceipt>(encoded), receipt);

    // Rendered channels compare in order.
    auto swapped = completedReceipt();
    // The same two channels in another order make a different receipt, so the list records a
    // sequence and not a set.
    std::swap(swapped.renderedChannels[0], swapped.renderedChannels[1]);
    EXPECT_NE(swapped, completedReceipt());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
