// The tree-free coder of the frequent control messages against the general
// coder: the same text written, the same message read, and every text it
// cannot judge exactly left to the general decoder.

#include "core/protocol/frequent_control_message_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using K = ControlMessageKind;
using M = ControlMessage;

// Too large for an int64 and not exact in a double, so a coder that passes counters through either
// type would change the digits.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
// Its magnitude is one more than the largest int64, so a reader that parses the digits into an
// int64 and negates afterwards would overflow.
constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
// The same identifier twice: as a value for messages built in code, and as a string for texts
// written by hand.
const DeviceID kReceiver{*Uuid::parse("5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A")};
const std::string kId = "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A";

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The general decoder's verdict on a text: the message, or that it refused it.
std::optional<ControlMessage> generalVerdict(const std::string& json) {
    // Only JsonCodingError counts as a refusal. Any other exception leaves this function and fails
    // the test that called it.
    try {
        return decodeJsonText<ControlMessage>(json);
    } catch (const JsonCodingError&) {
        return std::nullopt;
    }
}

// The arguments follow the member order of ReceiverStatistics. The three counters are neighbours
// of the same type, so swapping two of them still compiles.
M statistics(double roundTrip, std::uint64_t lost, std::uint64_t dropped, std::uint64_t enqueued,
             double decode, std::int64_t depth, StreamResourceState state = {}) {
    return M::make<K::statistics>(
        ReceiverStatistics{roundTrip, lost, dropped, enqueued, decode, depth, state});
}

// A statistics text around the given members of its payload.
std::string statisticsText(const std::string& members) {
    // The payload sits under "_0" inside the case key, so the three closing braces end the
    // payload, the case and the message.
    return R"({"statistics":{"_0":{)" + members + "}}}";
}

// The spelling matters as much as the values: a later test finds members by their literal text and
// replaces them, so a change here needs the same change there.
const std::string kStatisticsMembers =
    R"("roundTripMilliseconds":4.25,"packetsLost":3,"framesDropped":1,"framesEnqueued":600,)"
    R"("decodeMilliseconds":2.5,"renderQueueDepth":2,)"
    R"("resourceState":{"thermalState":1,"isLowPowerModeEnabled":true})";

const M kStatistics = statistics(4.25, 3, 1, 600, 2.5, 2, {QuorvelThermalState::fair, true});

const Uuid kGrant = *Uuid::parse("6A6A6A6A-0000-4000-8000-000000000001");

// Grant, sequence and display are fixed so that the event is what varies. A sending time is
// present unless the caller passes std::nullopt.
M input(RemoteInputEvent::Value event, std::optional<std::uint64_t> sentAt = 1234567890) {
    return M::make<K::input>(
        RemoteInputEnvelope{kGrant, 42, kReceiver, RemoteInputEvent{std::move(event)}, sentAt});
}

// An input text around the given event.
std::string inputText(const std::string& event, const std::string& after = "") {
    // The text in after lands directly behind the event, still inside the envelope, so it has to
    // begin with its own comma, as in ,"sentAtNanoseconds":7.
    return R"({"input":{"_0":{"grantID":"6A6A6A6A-0000-4000-8000-000000000001","sequence":42,)"
           R"("displayID":{"rawValue":")" +
           kId + R"("},"event":)" + event + after + "}}}";
}

// Built from kId at start-up, so it must stay below it: such constants in one file are initialised
// in the order of their definitions.
const std::string kPointerMove = R"({"pointerMove":{"display":{"rawValue":")" + kId +
                                 R"("},"normalizedX":0.25,"normalizedY":0.75}})";

TEST(FrequentControlMessageJson, WritesWhatTheGeneralCoderWritesAndReadsItBack) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    // Several values sit on the edge of their type: a click count of 255 and a touch id of
    // 4294967295 are the largest that fit 8 and 32 bits. The next higher ones, 256 and 4294967296,
    // are among the texts the reader must leave alone.
    const M messages[] = {
        M::make<K::ping>(std::uint64_t{0}, std::uint64_t{0}),
        M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5'000'000'000}),
        M::make<K::pong>(kMax, kMax),
        M::make<K::requestKeyFrame>(kReceiver),
        M::make<K::requestKeyFrame>(DeviceID{}),
        M::make<K::beginStream>(DeviceID::random()),
        M::make<K::inputControllerReady>(DeviceID::random()),
        kStatistics,
        statistics(0, 0, 0, 0, 0, 0),
        // Doubles in every notation the writer has: integral, negative zero,
        // exponents both ways, the extremes, the shortest round trip.
        statistics(2.0, 1, 2, 3, -0.0, -1),
        statistics(0.1, kMax, kMax, kMax, 1e16, kMin64),
        statistics(1e-7, 0, 0, 0, 123456789012345680000.0,
                   std::numeric_limits<std::int64_t>::max()),
        statistics(tiny, 0, 0, 0, largest, 0),
        statistics(-largest, 0, 0, 0, -tiny, 0),
        statistics(60000, 0, 0, 0, 1.0 / 3.0, 10000, {QuorvelThermalState::critical, false}),
        statistics(12.75, 3, 1, 5400, 4.5, 2, {QuorvelThermalState::serious, true}),
        // Input: every event coded here, with and without its sending time.
        input(RemoteInputEvent::PointerMove{kReceiver, 0.25, 0.75}),
        input(RemoteInputEvent::PointerMove{kReceiver, 0, 1}, std::nullopt),
        input(RemoteInputEvent::RelativePointerMove{-3.5, 1e-9}, kMax),
        input(RemoteInputEvent::Button{PointerButton::middle, InputPhase::ended, 255}),
        input(RemoteInputEvent::Scroll{0.5, -120, true, RemoteScrollPhase::momentumEnded}),
        input(RemoteInputEvent::Touch{kReceiver, 4294967295u, InputPhase::cancelled, 1, 0}),
    };
    for (const auto& message : messages) {
        // The buffer already holds a byte, so the comparison with "x" + expected shows that write
        // appends and neither clears nor overwrites what is there.
        Bytes out = {'x'};
        ASSERT_TRUE(FrequentControlMessageJson::write(message, out)) << message.caseKey();
        const auto expected = encodeJsonText(message);
        EXPECT_EQ(text(out), "x" + expected);
        // Reads the general coder's text and not the bytes just written, so an error shared by
        // this writer and this reader cannot cancel itself out.
        EXPECT_EQ(FrequentControlMessageJson::read(expected), message) << expected;
    }
}

TEST(FrequentControlMessageJson, LeavesEveryOtherMessageToTheGeneralCoder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const M others[] = {
        M::make<K::disconnect>(std::string("bye")),
        M::make<K::streamConfigurationReady>(kReceiver, Uuid::random()),
        // No JSON form: the general encoder reports it with its own error.
        statistics(nan, 0, 0, 0, 0, 0),
        statistics(0, 0, 0, 0, -infinity, 0),
        input(RemoteInputEvent::PointerMove{kReceiver, nan, 0}),
        // Keys, strokes and texts are the general coder's.
        input(RemoteInputEvent::Key{4, true, ModifierKeys::shift}),
        input(RemoteInputEvent::KeyStroke{4, ModifierKeys::shift}),
        input(RemoteInputEvent::Text{"a \"b\""}),
    };
    for (const auto& message : others) {
        // A refusal must leave the buffer as it was. In the pointer event the NaN comes after the
        // grant, the sequence and the display, so a writer that notices it on the way has to take
        // back what it has already written.
        Bytes out = {'x'};
        EXPECT_FALSE(FrequentControlMessageJson::write(message, out)) << message.caseKey();
        EXPECT_EQ(out, Bytes{'x'});
    }
    // Falling back does not rescue such a message: the general encoder throws, so a NaN ends as an
    // error and not as text.
    EXPECT_THROW(encodeJsonText(statistics(nan, 0, 0, 0, 0, 0)), JsonCodingError);
}

// Forms a receiver may send besides the compact one; read here, as the
// general decoder reads them.
TEST(FrequentControlMessageJson, ReadsOtherFormsAsTheGeneralDecoderDoes) {
    // These vary order, spacing, letter case, unknown members and number notation. 25E-1 is 2.5.
    // 9223372036854775808 is 2^63, which fits an unsigned counter but not a signed one.
    // 18446744073709551616 is 2^64, too large for either integer type, yet it stands in a double
    // member and is read as a double.
    const std::string texts[] = {
        R"({"ping":{"sentNanoseconds":2,"sequence":1}})",
        " {\n\t\"ping\" : { \"sequence\" : 1 , \"sentNanoseconds\" : 2 } }\r\n",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"extra":[true,null,{"a":[]},-1.5e3,"x"]}})",
        R"({"pong":{"sequence":18446744073709551615,"sentNanoseconds":0}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":"5b0c3a1e-9f7d-4c2b-8a61-3e2f1d0c9b8a"}}})",
        R"({"requestKeyFrame":{"x":{},"receiver":{"more":1,"rawValue":")" + kId + R"("}}})",
        R"({"beginStream":{"receiver":{"rawValue":")" + kId + R"("}}})",
        statisticsText(kStatisticsMembers),
        // The two defaulted members missing or null.
        statisticsText(R"("roundTripMilliseconds":4.25,"packetsLost":3,"framesDropped":1,)"
                       R"("decodeMilliseconds":2.5,"renderQueueDepth":2)"),
        statisticsText(
            R"("roundTripMilliseconds":4.25,"packetsLost":3,"framesDropped":1,"framesEnqueued":null,)"
            R"("decodeMilliseconds":2.5,"renderQueueDepth":2,"resourceState":null)"),
        // Reversed, with an unknown member and integers and exponents in the
        // double members, and a negative zero written as an integer.
        statisticsText(
            R"("resourceState":{"isLowPowerModeEnabled":false,"thermalState":3},"future":"x",)"
            R"("renderQueueDepth":-4,"decodeMilliseconds":-0,"framesEnqueued":0,)"
            R"("framesDropped":9223372036854775808,"packetsLost":0,"roundTripMilliseconds":25E-1)"),
        statisticsText(
            R"("roundTripMilliseconds":18446744073709551616,"packetsLost":3,"framesDropped":1,)"
            R"("decodeMilliseconds":-9223372036854775809,"renderQueueDepth":-9223372036854775808)"),
        statisticsText(
            R"("roundTripMilliseconds":0.30000000000000004,"packetsLost":3,"framesDropped":1,)"
            R"("decodeMilliseconds":1.7976931348623157e308,"renderQueueDepth":0)"),
        R"({"statistics":{"extra":1,"_0":{)" + kStatisticsMembers + "}}}",
        inputText(kPointerMove),
        inputText(kPointerMove, R"(,"sentAtNanoseconds":null)"),
        inputText(kPointerMove, R"(,"sentAtNanoseconds":7,"future":[])"),
        inputText(
            R"({"touch":{"normalizedY":0,"normalizedX":1,"phase":1,"id":3,"display":{"rawValue":")" +
            kId + R"("}}})"),
        inputText(R"({"scroll":{"deltaX":1,"deltaY":-2.5,"precise":false,"phase":5}})"),
        inputText(R"({"pointerButton":{"button":1,"phase":0,"clickCount":2}})"),
    };
    for (const auto& json : texts) {
        const auto expected = generalVerdict(json);
        // Checks the text before the reader: if the general decoder refused it, the sample itself
        // would be wrong and the comparison would mean nothing.
        ASSERT_TRUE(expected.has_value()) << json;
        const auto read = FrequentControlMessageJson::read(json);
        // Leaving a text to the general decoder is normally allowed, but the forms listed here
        // have to be read directly, so an empty result is a failure.
        ASSERT_TRUE(read.has_value()) << json;
        EXPECT_EQ(*read, *expected) << json;
        // Bit for bit: a negative zero read as a positive one would write "0.0".
        EXPECT_EQ(encodeJsonText(*read), encodeJsonText(*expected)) << json;
    }
}

// What the general decoder refuses, and what it accepts only with a check of
// its own, is not read here.
TEST(FrequentControlMessageJson, LeavesAnyOtherTextToTheGeneralDecoder) {
    const std::string valid = statisticsText(kStatisticsMembers);
    // Replaces the first occurrence of from in the valid text. If from is not found, replace gets
    // npos as its position and throws std::out_of_range, so a misspelt member stops the test and
    // does not leave the text unchanged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string json = valid;
        json.replace(json.find(from), from.size(), to);
        return json;
    };
    // Some numbers would look valid after a careless conversion. 4294967297 cut to 32 bits is 1,
    // an accepted thermal state; 256 cut to 8 bits is 0, and so is 18446744073709551616 cut to 64.
    // The range has to be checked before narrowing. 1e400 lies beyond the largest double, about
    // 1.8e308, and 1e-400 below the smallest positive one, about 4.9e-324. The row with forty
    // brackets is well-formed JSON, and only its nesting sets it apart.
    const std::string texts[] = {
        // Structure.
        "",
        "{",
        "{}",
        "[]",
        "null",
        R"({"ping":)",
        R"({"ping":null})",
        R"({"ping":7})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2}}{})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2}} x)",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},})",
        R"({"ping":{"sequence":1,,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1 "sentNanoseconds":2}})",
        R"({"ping":{"sequence" 1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":[1,]}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":[1 2]}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":tru}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":nul}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":/*c*/1}})",
        "\xEF\xBB\xBF"
        R"({"ping":{"sequence":1,"sentNanoseconds":2}})",
        std::string(R"({"ping":{"sequence":1,"sentNanoseconds":2,"x":)") + std::string(40, '[') +
            std::string(40, ']') + "}}",
        // Other top-level members: a second case key fails, any other is ignored.
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"pong":{"sequence":1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"Ping":{}})",
        R"({"future":1,"ping":{"sequence":1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"ping":{"sequence":3,"sentNanoseconds":4}})",
        // Cases not coded here, and keys with escapes.
        R"({"teleport":{"receiver":{"rawValue":")" + kId + R"("}}})",
        R"({"disconnect":{"reason":"bye"}})",
        R"({"p\u0069ng":{"sequence":1,"sentNanoseconds":2}})",
        R"({"ping":{"sequ\u0065nce":1,"sentNanoseconds":2}})",
        // Integers the strict coders judge themselves.
        R"({"ping":{"sequence":01,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1.0,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1e3,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":-0,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":-1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":18446744073709551616,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1.,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":-,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":+1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":"1","sentNanoseconds":2}})",
        R"({"ping":{"sequence":true,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":null,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1}})",
        R"({"ping":{"sequence":1,"sequence":1,"sentNanoseconds":2}})",
        // Identifiers.
        R"({"requestKeyFrame":{"receiver":")" + kId + R"("}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":")" + kId.substr(1) + R"("}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8\u0041"}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":null}}})",
        R"({"requestKeyFrame":{"receiver":{}}})",
        R"({"requestKeyFrame":{}})",
        R"({"beginStream":{"_0":{"rawValue":")" + kId + R"("}}})",
        // Statistics: missing, null, wrongly typed and out-of-range members.
        R"({"statistics":{}})",
        R"({"statistics":{"_0":null}})",
        R"({"statistics":{"_0":[]}})",
        replaced(R"("renderQueueDepth":2,)", ""),
        replaced(R"("packetsLost":3)", R"("packetsLost":null)"),
        replaced(R"("packetsLost":3)", R"("packetsLost":-3)"),
        replaced(R"("packetsLost":3)", R"("packetsLost":3.0)"),
        replaced(R"("packetsLost":3)", R"("packetsLost":"3")"),
        replaced(R"("framesEnqueued":600)", R"("framesEnqueued":false)"),
        replaced(R"("roundTripMilliseconds":4.25)", R"("roundTripMilliseconds":"4.25")"),
        replaced(R"("roundTripMilliseconds":4.25)", R"("roundTripMilliseconds":1e400)"),
        replaced(R"("roundTripMilliseconds":4.25)", R"("roundTripMilliseconds":1e-400)"),
        replaced(R"("roundTripMilliseconds":4.25)", R"("roundTripMilliseconds":NaN)"),
        replaced(R"("renderQueueDepth":2)", R"("renderQueueDepth":9223372036854775808)"),
        replaced(R"("renderQueueDepth":2)", R"("renderQueueDepth":2.5)"),
        replaced(R"("decodeMilliseconds":2.5)",
                 R"("decodeMilliseconds":2.5,"decodeMilliseconds":1)"),
        replaced(R"("thermalState":1)", R"("thermalState":4)"),
        replaced(R"("thermalState":1)", R"("thermalState":-1)"),
        replaced(R"("thermalState":1)", R"("thermalState":4294967297)"),
        replaced(R"("thermalState":1)", R"("thermalState":"fair")"),
        replaced(R"("thermalState":1,)", ""),
        replaced(R"("isLowPowerModeEnabled":true)", R"("isLowPowerModeEnabled":1)"),
        replaced(R"("isLowPowerModeEnabled":true)", R"("isLowPowerModeEnabled":null)"),
        replaced(R"({"thermalState":1,"isLowPowerModeEnabled":true})", "7"),
        // Strings outside printable ASCII, and a control character.
        replaced(R"("packetsLost":3)", R"("packetsLost":3,"note":"거실")"),
        replaced(R"("packetsLost":3)", R"("packetsLost":3,"note":"\u00e9")"),
        replaced(R"("packetsLost":3)", "\"packetsLost\":3,\"note\":\"a\tb\""),
        replaced(R"("packetsLost":3)", "\"packetsLost\":3,\"note\":\"\xff\""),
        // Input: events the general coder reads, two cases, unknown members
        // beside the case, values beyond their widths or cases.
        inputText(R"({"key":{"keyCode":4,"isDown":true,"modifiers":1}})"),
        inputText(R"({"text":{"_0":"a"}})"),
        inputText(R"({"scroll":{"deltaX":1,"deltaY":2,"precise":false,"phase":1},"touch":{}})"),
        inputText(R"({"scroll":{"deltaX":1,"deltaY":2,"precise":false,"phase":1},"x":1})"),
        inputText(R"({})"),
        inputText(R"({"pointerButton":{"button":1,"phase":0,"clickCount":256}})"),
        inputText(R"({"pointerButton":{"button":3,"phase":0,"clickCount":1}})"),
        inputText(R"({"scroll":{"deltaX":1,"deltaY":2,"precise":false,"phase":7}})"),
        inputText(R"({"touch":{"display":{"rawValue":")" + kId +
                  R"("},"id":4294967296,"phase":1,"normalizedX":0,"normalizedY":0}})"),
        inputText(kPointerMove, R"(,"sentAtNanoseconds":-1)"),
        inputText(kPointerMove, R"(,"sentAtNanoseconds":"7")"),
        inputText("null"),
    };
    for (const auto& json : texts) {
        // std::nullopt is not a verdict on the text. The general decoder accepts some of these,
        // such as the key event or the unknown member before ping, so the result is compared with
        // std::nullopt and not with generalVerdict.
        EXPECT_EQ(FrequentControlMessageJson::read(json), std::nullopt) << json;
    }
}

// Mutations of the frequent messages' texts: whatever this reader takes, the
// general decoder takes too, and makes the same message of it.
TEST(FrequentControlMessageJson, AgreesWithTheGeneralDecoderOnMutatedTexts) {
    // Encoded messages give the compact form. The texts written by hand add spaces, null, an
    // exponent and a missing member, so that mutations also start from forms the writer does not
    // produce.
    const std::string seeds[] = {
        encodeJsonText(kStatistics),
        statisticsText(
            R"( "resourceState" : null , "renderQueueDepth":-4,"decodeMilliseconds":1e2,)"
            R"("framesDropped":1,"packetsLost":0,"roundTripMilliseconds":0.5)"),
        encodeJsonText(M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5'000'000'000})),
        encodeJsonText(M::make<K::requestKeyFrame>(kReceiver)),
        inputText(kPointerMove),
        inputText(R"({"scroll":{"deltaX":1,"deltaY":-2.5,"precise":false,"phase":5}})",
                  R"(,"sentAtNanoseconds":null)"),
    };
    // Mostly characters that mean something in JSON, so that many edits stay close to valid text.
    // The last three bytes are a control character and the two halves of a UTF-8 "é", which are
    // picked singly and so tend to leave broken sequences.
    const std::string alphabet = "{}[]\":,0123456789-+.eE \\/nultrfasAZ_\x7f\xc3\xa9";
    // A fixed seed makes a failure repeatable. The engine's numbers are set by the standard but
    // those of uniform_int_distribution are not, so another standard library may produce other
    // texts.
    std::mt19937_64 random(0xF0E1D2C3u);
    // Returns an index from 0 to bound - 1. The bound must not be 0, because bound - 1 would wrap
    // to the largest size_t.
    auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    std::size_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string json = seeds[pick(std::size(seeds))];
        // Makes one to three edits. An erase can empty the text, and the loop must then stop,
        // since pick(json.size()) would be called with 0.
        for (std::size_t edits = 1 + pick(3); edits > 0 && !json.empty(); --edits) {
            const std::size_t at = pick(json.size());
            switch (pick(3)) {
                case 0:
                    json[at] = alphabet[pick(alphabet.size())];
                    break;
                case 1:
                    // Near the end fewer characters go than asked for: erase stops at the end of
                    // the string, so removing 4 from the last position removes 1.
                    json.erase(at, 1 + pick(4));
                    break;
                default:
                    // Inserts before the character at that position, so an insertion never lands
                    // behind the last character of the text.
                    json.insert(at, 1, alphabet[pick(alphabet.size())]);
                    break;
            }
        }
        const auto fast = FrequentControlMessageJson::read(json);
        // The reader may decline any text, so a refusal is not compared with anything. Only
        // accepting a text commits it to the general decoder's result.
        if (!fast) continue;
        ++read;
        const auto expected = generalVerdict(json);
        ASSERT_TRUE(expected.has_value()) << json;
        ASSERT_EQ(*fast, *expected) << json;
        // Comparing the encoded texts as well catches a zero whose sign was lost, which equality
        // of the messages can miss.
        ASSERT_EQ(encodeJsonText(*fast), encodeJsonText(*expected)) << json;
    }
    // Without this, a reader that refused everything would pass, because the loop would skip each
    // comparison. More than 500 of the 20000 texts, or 2.5 percent, have to be read.
    EXPECT_GT(read, 500u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
