/*
 * Pins the JSON wire text of the program audio control messages, the clock reply and the remote
 * command. The tests build a value from the shared test ids and token, compare its encoding with a
 * golden string character by character, and decode the same string back to an equal value. Because
 * text is compared, key order and number formatting are part of the contract. Malformed control
 * messages are checked by the exact decoding error they produce.
 */
#include "core/audio/program_audio_control.hpp"

#include <gtest/gtest.h>

#include "tests/core/audio/audio_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using test::token;

// The three members shared by the messages below, equal to id(1), device(2) and token(). It has no
// surrounding braces, so a test can put it first in an object and append more keys after a comma.
// The receiver id is an object with a rawValue member, while the session id is a plain string.
const std::string kBinding = R"("sessionID":"20000000-0000-0000-0000-000000000001",)"
                             R"("receiverID":{"rawValue":"20000000-0000-0000-0000-000000000002"},)"
                             R"("audioSessionToken":"AAECAwQFBgcICQoLDA0ODw==")";

// The sequence is 2^64 - 2 and the send time 2^63 - 1. Both lie far beyond 2^53, so a codec that
// passed them through a double would change their last digits and miss the golden text.
ProgramAudioClockProbe probe() {
    return {
        id(1), device(2), token(), id(4), 18'446'744'073'709'551'614u, 9'223'372'036'854'775'807u};
}

ProgramAudioClockCalibration calibration() {
    return {id(1),   device(2),
            token(), id(4),
            id(5),   DistributedAudioClockMapping{1'000, 2'000, -12.5, 1.0000125, 0.25, 0.875}};
}

TEST(ProgramAudioControl, UnlabelledCasesCodeAsGolden) {
    using Control = ProgramAudioControl;
    struct Case {
        Control control;
        std::string golden;
    };
    // These cases wrap their single payload in a "_0" member, giving {"start":{"_0":{...}}}. The
    // name of the outer key is what selects the case when decoding.
    const Case cases[] = {
        {{Control::Start{test::centerConfiguration()}},
         R"({"start":{"_0":)" + test::kCenterConfigurationJson + "}}"},
        {{Control::Update{test::centerConfiguration()}},
         R"({"update":{"_0":)" + test::kCenterConfigurationJson + "}}"},
        {{Control::ClockProbe{probe()}},
         R"({"clockProbe":{"_0":{)" + kBinding +
             R"(,"clockGeneration":"20000000-0000-0000-0000-000000000004",)"
             R"("sequence":18446744073709551614,"hostSentNanoseconds":9223372036854775807}}})"},
        {{Control::ClockCalibration{calibration()}},
         R"({"clockCalibration":{"_0":{)" + kBinding +
             R"(,"clockGeneration":"20000000-0000-0000-0000-000000000004",)"
             R"("calibrationID":"20000000-0000-0000-0000-000000000005",)"
             R"("mapping":{"hostReferenceNanoseconds":1000,"receiverReferenceNanoseconds":2000,)"
             R"("offsetAtReferenceNanoseconds":-12.5,)"
             R"("receiverNanosecondsPerHostNanosecond":1.0000125,)"
             R"("uncertaintyMilliseconds":0.25,"confidence":0.875}}}})"},
        {{Control::SetPlaybackState{
             {id(1), device(2), token(), ProgramAudioPlaybackState::paused}}},
         R"({"setPlaybackState":{"_0":{)" + kBinding + R"(,"state":"paused"}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeJsonText(c.control), c.golden);
        EXPECT_EQ(decodeJsonText<ProgramAudioControl>(c.golden), c.control) << c.golden;
    }
}

TEST(ProgramAudioControl, StopCarriesLabelledMembers) {
    ProgramAudioControl stop{ProgramAudioControl::Stop{id(1), device(2), token()}};
    std::string golden = R"({"stop":{)" + kBinding + "}}";
    EXPECT_EQ(encodeJsonText(stop), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioControl>(golden), stop);
    // Stop keeps its members directly under "stop", with no "_0" layer. When the layer is added,
    // the decoder looks for sessionID beside "_0", and that is the first key it reports missing.
    EXPECT_EQ(test::decodingFailure<ProgramAudioControl>(R"({"stop":{"_0":{)" + kBinding + "}}}"),
              R"(No value associated with key "sessionID".)");
}

// Both hold the same configuration, so equality has to compare which case is held as well as the
// payload.
TEST(ProgramAudioControl, StartAndUpdateOfOneConfigurationDiffer) {
    ProgramAudioControl start{ProgramAudioControl::Start{test::centerConfiguration()}};
    ProgramAudioControl update{ProgramAudioControl::Update{test::centerConfiguration()}};
    EXPECT_NE(start, update);
}

TEST(ProgramAudioControl, DecodingNeedsExactlyOneKnownCase) {
    std::string stop = "{" + kBinding + "}";
    std::string start = R"({"_0":)" + test::kCenterConfigurationJson + "}";
    std::string invalidKeys(kInvalidNumberOfKeysMessage);
    struct Case {
        std::string text;
        std::string reason;
    };
    // Only known, case-sensitive keys are counted: "pause" and "Stop" leave zero, start with stop
    // makes two, and both counts give the same message. The last row holds one known key beside
    // the unknown "reason", which is ignored; "decoded" is the result expected when nothing fails.
    const Case cases[] = {
        {"{}", invalidKeys},
        {R"({"start":)" + start + R"(,"stop":)" + stop + "}", invalidKeys},
        {R"({"pause":)" + stop + "}", invalidKeys},
        {R"({"Stop":)" + stop + "}", invalidKeys},
        {R"({"start":)" + test::kCenterConfigurationJson + "}",
         R"(No value associated with key "_0".)"},
        {R"({"setPlaybackState":{"_0":{)" + kBinding + R"(,"state":"stopped"}}})",
         "Cannot initialize ProgramAudioPlaybackState from invalid String value stopped."},
        {R"({"stop":)" + stop + R"(,"reason":"user"})", "decoded"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::decodingFailure<ProgramAudioControl>(c.text), c.reason) << c.text;
    }
}

TEST(ProgramAudioClockReply, CodesAsGolden) {
    // The host send time is 2^63, one more than a signed 64-bit integer can hold, so it must be
    // written and read as unsigned.
    ProgramAudioClockReply reply{id(1), device(2),  token(), id(4), 1, 9'223'372'036'854'775'808u,
                                 500,   100'000'500};
    std::string golden =
        "{" + kBinding +
        R"(,"clockGeneration":"20000000-0000-0000-0000-000000000004",)"
        R"("sequence":1,"hostSentNanoseconds":9223372036854775808,)"
        R"("receiverReceivedNanoseconds":500,"receiverSentNanoseconds":100000500})";
    EXPECT_EQ(encodeJsonText(reply), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioClockReply>(golden), reply);
    // The reply is otherwise complete, so the throw shows that receiverSentNanoseconds has no
    // default.
    auto missing = json::parse(golden);
    missing.erase("receiverSentNanoseconds");
    EXPECT_THROW(json::decode<ProgramAudioClockReply>(missing), JsonCodingError);
}

TEST(ProgramAudioRemoteCommand, EachFactoryCarriesOnlyItsRequest) {
    auto pause = ProgramAudioRemoteCommand::requestingState(id(9), id(1), device(2), token(),
                                                            ProgramAudioPlaybackState::paused);
    std::string golden = R"({"requestID":"20000000-0000-0000-0000-000000000009",)" + kBinding +
                         R"(,"requestedState":"paused"})";
    EXPECT_EQ(encodeJsonText(pause), golden);
    EXPECT_EQ(decodeJsonText<ProgramAudioRemoteCommand>(golden), pause);

    auto louder =
        ProgramAudioRemoteCommand::requestingGroupVolume(id(9), id(1), device(2), token(), 0.25);
    // The request that was not made stays empty and its key is left out of the JSON. An explicit
    // null must read back the same way, so that both spellings compare equal to the original
    // command.
    EXPECT_FALSE(louder.requestedState.has_value());
    Json encoded = json::encode(louder);
    EXPECT_FALSE(encoded.contains("requestedState"));
    EXPECT_EQ(encoded["requestedGroupVolume"], 0.25);
    encoded["requestedState"] = nullptr;
    EXPECT_EQ(json::decode<ProgramAudioRemoteCommand>(encoded), louder);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
