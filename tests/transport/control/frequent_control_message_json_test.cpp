/*
 * Checks a narrow JSON writer and reader for a few control messages against the general JSON
 * coder, which serves as the reference. For the messages the narrow path handles, both must
 * produce the same text and the same message. For other messages or other spellings of the JSON,
 * the narrow path must decline, and the codec must then give the general decoder's answer.
 * Expected results are mostly computed from the general coder at run time rather than written out.
 */
#include "transport/control/frequent_control_message_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/support/json_coding.hpp"
#include "transport/control/control_payload_codec.hpp"

namespace quorvel {
namespace {

using K = ControlMessageKind;
using M = ControlMessage;

// 18446744073709551615, the largest value a counter can hold; the table of declined texts below
// uses the number one above it.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
const DeviceID kReceiver{*Uuid::parse("5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A")};

std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The general decoder's verdict on a text: the message, or that it refused it.
std::optional<ControlMessage> generalVerdict(const std::string& json) {
    // Only JsonCodingError counts as a refusal. Another exception type escapes and fails the test
    // instead of passing for a declined text.
    try {
        return decodeJsonText<ControlMessage>(json);
    } catch (const JsonCodingError&) {
        return std::nullopt;
    }
}

TEST(FrequentControlMessageJson, WritesWhatTheGeneralCoderWritesAndReadsItBack) {
    // The numbers cover zero, a value too large for 32 bits (5,000,000,000 against 4,294,967,295)
    // and the 64-bit maximum; the identifiers cover a fixed, a default and a random one.
    const M messages[] = {
        M::make<K::ping>(std::uint64_t{0}, std::uint64_t{0}),
        M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5'000'000'000}),
        M::make<K::pong>(kMax, kMax),
        M::make<K::requestKeyFrame>(kReceiver),
        M::make<K::requestKeyFrame>(DeviceID{}),
        M::make<K::beginStream>(DeviceID::random()),
        M::make<K::inputControllerReady>(DeviceID::random()),
    };
    for (const auto& message : messages) {
        // The buffer starts with one byte so that the test sees write append to it; a write that
        // cleared the buffer first would lose the x.
        Bytes out = {'x'};
        ASSERT_TRUE(FrequentControlMessageJson::write(message, out)) << message.caseKey();
        const auto expected = encodeJsonText(message);
        EXPECT_EQ(text(out), "x" + expected);
        // Reads the general coder's text, not the bytes just written, so a mistake shared by write
        // and read cannot cancel itself out.
        EXPECT_EQ(FrequentControlMessageJson::read(expected), message) << expected;
    }
}

TEST(FrequentControlMessageJson, LeavesEveryOtherMessageToTheGeneralCoder) {
    Bytes out = {'x'};
    EXPECT_FALSE(
        FrequentControlMessageJson::write(M::make<K::disconnect>(std::string("bye")), out));
    EXPECT_FALSE(FrequentControlMessageJson::write(
        M::make<K::streamConfigurationReady>(kReceiver, Uuid::random()), out));
    // Neither refusal may leave a partial message behind: the buffer still holds just its first
    // byte.
    EXPECT_EQ(out, Bytes{'x'});
}

// Texts outside the exact compact form are not read here; the general decoder
// gives what it always gave, message or refusal, through the codec as well.
TEST(FrequentControlMessageJson, LeavesAnyOtherFormToTheGeneralDecoder) {
    const std::string id = "5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A";
    // Some of these are valid JSON for a real message, such as swapped keys or an escaped letter,
    // and others are malformed. The table doesn't say which, because the general decoder settles
    // that for each row.
    const std::string texts[] = {
        R"({"ping":{"sentNanoseconds":2,"sequence":1}})",
        R"({"ping": {"sequence":1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2,"extra":true}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2}} )",
        R"({"ping":{"sequence":1,"sentNanoseconds":2}}{})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"Ping":{}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2},"pong":{"sequence":1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":01,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1.0,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":1e3,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":-1,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":18446744073709551616,"sentNanoseconds":2}})",
        R"({"ping":{"sequence":"1","sentNanoseconds":2}})",
        R"({"ping":{"sequence":1}})",
        R"({"ping":{"sequence":1,"sentNanoseconds":2})",
        R"({"p\u0069ng":{"sequence":1,"sentNanoseconds":2}})",
        R"({"requestKeyFrame":{"receiver":")" + id + R"("}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":")" + id.substr(1) + R"("}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8\u0041"}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":")" + id + R"(","x":1}}})",
        R"({"requestKeyFrame":{"receiver":{"rawValue":null}}})",
        R"({"beginStream":{"_0":{"rawValue":")" + id + R"("}}})",
        R"({"teleport":{"receiver":{"rawValue":")" + id + R"("}}})",
        "",
        "{",
    };
    // One codec serves all rows, so a refused text must not affect how the next one is decoded.
    ControlPayloadCodec codec;
    for (const auto& json : texts) {
        EXPECT_EQ(FrequentControlMessageJson::read(json), std::nullopt) << json;
        const auto expected = generalVerdict(json);
        const Bytes body(json.begin(), json.end());
        // Stays empty when decode throws, which gives it the same shape as generalVerdict and lets
        // the two be compared directly.
        std::optional<ControlMessage> decoded;
        try {
            decoded = codec.decode(body, true);
        } catch (const JsonCodingError&) {
        }
        EXPECT_EQ(decoded, expected) << json;
    }
}

TEST(FrequentControlMessageJson, ReadsAnIdentifierInEitherCaseAsTheGeneralDecoderDoes) {
    // The same digits as kReceiver in lower case; the comparison is between parsed identifiers, so
    // letter case no longer counts.
    const std::string json =
        R"({"requestKeyFrame":{"receiver":{"rawValue":"5b0c3a1e-9f7d-4c2b-8a61-3e2f1d0c9b8a"}}})";
    EXPECT_EQ(FrequentControlMessageJson::read(json), M::make<K::requestKeyFrame>(kReceiver));
    EXPECT_EQ(generalVerdict(json), M::make<K::requestKeyFrame>(kReceiver));
}

}  // namespace
}  // namespace quorvel
