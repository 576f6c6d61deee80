/*
 * Tests the validation rules and the JSON form of the device-clock messages. The builders return
 * messages that pass, a test then breaks one or two fields, and validationError() turns the
 * outcome into an optional case, so both the limits and the order of the checks are pinned. The
 * JSON tests reuse the same builders against texts assembled from kBindingJson, so a changed
 * builder value needs the same change in those texts. DeviceClockControl is tested as a wrapper
 * that must report the same verdict as the probe or calibration it carries, and as a JSON object
 * keyed by its case.
 */
#include "core/clock/device_clock_messages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Byte 0 is fixed at 0xA0, so even uuid(0) differs from an all-zero identifier, and the argument
// lands in the last byte: uuid(3) prints as A0000000-0000-0000-0000-000000000003. The JSON texts
// below spell out these strings.
Uuid uuid(std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = 0xA0;
    bytes[15] = last;
    return Uuid(bytes);
}

// The values follow the field order seen in kCalibrationJson: host reference, receiver reference,
// offset, rate, uncertainty, confidence. This is positional initialization, so reordering the
// struct's fields would silently move numbers between fields of the same type.
DistributedAudioClockMapping validMapping() {
    return {1'000'000, 2'000'000, 1500.0, 1.00001, 0.4, 0.9};
}

DeviceClockProbe validProbe() {
    return {uuid(1), DeviceID{uuid(2)}, uuid(3), 7, 123'456'789};
}

// The receiver times (555,000 and 556,000) are smaller than the host send time (123,456,789), yet
// the reply is valid: the two devices' clocks are not compared with each other. Processing takes
// 1,000 ns, well inside the limit tested below.
DeviceClockReply validReply() {
    return {uuid(1), DeviceID{uuid(2)}, uuid(3), 7, 123'456'789, 555'000, 556'000};
}

DeviceClockCalibration validCalibration() {
    return {uuid(1), DeviceID{uuid(2)}, uuid(3), uuid(4), validMapping()};
}

DeviceClockAcknowledgement validAcknowledgement() {
    return {uuid(1), DeviceID{uuid(2)}, uuid(3), uuid(4)};
}

using Case = DeviceClockMessageErrorCase;

// An empty result means validate() returned normally. An exception of another type is not caught
// here and fails the calling test, so a wrong error type cannot pass for a valid message.
template <class T>
std::optional<Case> validationError(const T& value) {
    try {
        value.validate();
        return std::nullopt;
    } catch (const DeviceClockMessageError& error) {
        return error.errorCase();
    }
}

TEST(DeviceClockProbeValidation, FirstFailedRuleDecides) {
    struct Row {
        const char* what;
        std::function<void(DeviceClockProbe&)> edit;
        std::optional<Case> expected;
    };
    // Sequence numbers are accepted from 1 to 2^64-2, with both ends of the range reserved. Send
    // times are accepted from 1 to 2^63-1, the largest value a signed 64-bit integer holds, which
    // is why 2^63 itself is already refused.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"zero session", [](auto& p) { p.sessionID = Uuid(); }, Case::invalidIdentifier},
        {"zero receiver", [](auto& p) { p.receiverID = DeviceID{}; }, Case::invalidIdentifier},
        {"zero generation", [](auto& p) { p.generation = Uuid(); }, Case::invalidIdentifier},
        {"sequence 0", [](auto& p) { p.sequence = 0; }, Case::invalidIdentifier},
        {"sequence max", [](auto& p) { p.sequence = kMaxU64; }, Case::invalidIdentifier},
        {"sequence 1", [](auto& p) { p.sequence = 1; }, std::nullopt},
        {"sequence max-1", [](auto& p) { p.sequence = kMaxU64 - 1; }, std::nullopt},
        {"send 0", [](auto& p) { p.hostSentNanoseconds = 0; }, Case::invalidTimestamp},
        {"send 2^63", [](auto& p) { p.hostSentNanoseconds = 9'223'372'036'854'775'808ull; },
         Case::invalidTimestamp},
        {"send max", [](auto& p) { p.hostSentNanoseconds = kMaxU64; }, Case::invalidTimestamp},
        {"send 2^63-1", [](auto& p) { p.hostSentNanoseconds = 9'223'372'036'854'775'807ull; },
         std::nullopt},
        {"identifiers before timestamps",
         [](auto& p) {
             // Two rules are broken at once, so the expected case shows which is tested first.
             // Swapping the identifier and timestamp checks would leave the single-fault rows
             // passing and fail just this one.
             p.sessionID = Uuid();
             p.hostSentNanoseconds = 0;
         },
         Case::invalidIdentifier},
    };
    for (const auto& row : rows) {
        // A fresh probe for each row keeps one edit from leaking into the next.
        auto probe = validProbe();
        row.edit(probe);
        EXPECT_EQ(validationError(probe), row.expected) << row.what;
        // The control is built outside the try block in validationError(), so this also relies on
        // the factory accepting a bad probe and leaving the complaint to validate().
        EXPECT_EQ(validationError(DeviceClockControl::probe(probe)), row.expected) << row.what;
    }
}

TEST(DeviceClockReplyValidation, FirstFailedRuleDecides) {
    struct Row {
        const char* what;
        std::function<void(DeviceClockReply&)> edit;
        std::optional<Case> expected;
    };
    // The timestamp order is judged before the processing time. With a send time one below the
    // receive time, an unsigned difference would wrap to 2^64-1 and look like excessive
    // processing, but the expected case is invalidTimestamp. The processing limit is inclusive:
    // from 555,000, a send time of 100,555,000 passes and 100,555,001 does not.
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"zero generation", [](auto& r) { r.generation = Uuid(); }, Case::invalidIdentifier},
        {"sequence max", [](auto& r) { r.sequence = kMaxU64; }, Case::invalidIdentifier},
        {"send 0", [](auto& r) { r.hostSentNanoseconds = 0; }, Case::invalidTimestamp},
        {"send 2^63", [](auto& r) { r.hostSentNanoseconds = 9'223'372'036'854'775'808ull; },
         Case::invalidTimestamp},
        {"receive 0",
         [](auto& r) {
             // Moving the send time to 10 keeps the order right and the processing time at 10 ns,
             // which leaves the zero receive time as the one broken rule.
             r.receiverReceivedNanoseconds = 0;
             r.receiverSentNanoseconds = 10;
         },
         Case::invalidTimestamp},
        {"send before receive",
         [](auto& r) { r.receiverSentNanoseconds = r.receiverReceivedNanoseconds - 1; },
         Case::invalidTimestamp},
        {"processing 0", [](auto& r) { r.receiverSentNanoseconds = r.receiverReceivedNanoseconds; },
         std::nullopt},
        {"processing exactly 100 ms",
         [](auto& r) { r.receiverSentNanoseconds = r.receiverReceivedNanoseconds + 100'000'000; },
         std::nullopt},
        {"processing 100 ms + 1 ns",
         [](auto& r) { r.receiverSentNanoseconds = r.receiverReceivedNanoseconds + 100'000'001; },
         Case::invalidProcessingTime},
    };
    for (const auto& row : rows) {
        auto reply = validReply();
        row.edit(reply);
        EXPECT_EQ(validationError(reply), row.expected) << row.what;
    }
}

TEST(DeviceClockCalibrationValidation, IdentifiersBeforeMapping) {
    struct Row {
        const char* what;
        std::function<void(DeviceClockCalibration&)> edit;
        std::optional<Case> expected;
    };
    const Row rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"zero session", [](auto& c) { c.sessionID = Uuid(); }, Case::invalidIdentifier},
        {"zero receiver", [](auto& c) { c.receiverID = DeviceID{}; }, Case::invalidIdentifier},
        {"zero generation", [](auto& c) { c.generation = Uuid(); }, Case::invalidIdentifier},
        {"zero calibration, bad mapping",
         [](auto& c) {
             // The confidence of 2.0 would be refused on its own, so getting invalidIdentifier
             // shows that the last identifier, too, is checked before the mapping.
             c.calibrationID = Uuid();
             c.mapping.confidence = 2.0;
         },
         Case::invalidIdentifier},
        {"bad mapping", [](auto& c) { c.mapping.confidence = 1.2; }, Case::invalidMapping},
        {"zero mapping anchor", [](auto& c) { c.mapping.hostReferenceNanoseconds = 0; },
         Case::invalidMapping},
    };
    for (const auto& row : rows) {
        auto calibration = validCalibration();
        row.edit(calibration);
        EXPECT_EQ(validationError(calibration), row.expected) << row.what;
        // The expected case is the same with and without the wrapper, so a mapping fault must come
        // out of the control as invalidMapping and not as some more general case.
        EXPECT_EQ(validationError(DeviceClockControl::calibration(calibration)), row.expected)
            << row.what;
    }
}

TEST(DeviceClockAcknowledgementValidation, EveryIdentifierRequired) {
    // One edit per identifier, applied to separate copies: if validate() skipped a field, its edit
    // would yield an empty result and fail the comparison.
    const std::function<void(DeviceClockAcknowledgement&)> edits[] = {
        [](auto& a) { a.sessionID = Uuid(); },
        [](auto& a) { a.receiverID = DeviceID{}; },
        [](auto& a) { a.generation = Uuid(); },
        [](auto& a) { a.calibrationID = Uuid(); },
    };
    // The unedited message must pass first; otherwise the failures below could come from the
    // builder and not from the edits.
    EXPECT_EQ(validationError(validAcknowledgement()), std::nullopt);
    for (const auto& edit : edits) {
        auto acknowledgement = validAcknowledgement();
        edit(acknowledgement);
        EXPECT_EQ(validationError(acknowledgement), Case::invalidIdentifier);
    }
}

// A stop carries its three identifiers directly, with no payload struct to validate them, so the
// control has to check them itself.
TEST(DeviceClockControlValidation, StopNeedsItsIdentifiers) {
    EXPECT_EQ(validationError(DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, uuid(3))),
              std::nullopt);
    EXPECT_EQ(validationError(DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, Uuid())),
              Case::invalidIdentifier);
    EXPECT_EQ(validationError(DeviceClockControl::stop(uuid(1), DeviceID{}, uuid(3))),
              Case::invalidIdentifier);
}

// The binding every device-clock payload opens with, for validProbe() and its siblings.
const std::string kBindingJson =
    R"("sessionID":"A0000000-0000-0000-0000-000000000001",)"
    R"("receiverID":{"rawValue":"A0000000-0000-0000-0000-000000000002"},)"
    R"("generation":"A0000000-0000-0000-0000-000000000003")";
// Strings at namespace scope in one source file are initialized from top to bottom, so
// kBindingJson has to stay above the texts that use it. It has no braces and no trailing comma;
// users add the opening brace and start their own keys with a comma.
const std::string kProbeJson =
    "{" + kBindingJson + R"(,"sequence":7,"hostSentNanoseconds":123456789})";
const std::string kCalibrationJson =
    "{" + kBindingJson +
    R"(,"calibrationID":"A0000000-0000-0000-0000-000000000004",)"
    R"("mapping":{"hostReferenceNanoseconds":1000000,"receiverReferenceNanoseconds":2000000,)"
    R"("offsetAtReferenceNanoseconds":1500.0,"receiverNanosecondsPerHostNanosecond":1.00001,)"
    R"("uncertaintyMilliseconds":0.4,"confidence":0.9}})";

TEST(DeviceClockMessagesJson, CodesAsGolden) {
    test::expectGolden(validProbe(), kProbeJson);
    test::expectGolden(validReply(), "{" + kBindingJson +
                                         R"(,"sequence":7,"hostSentNanoseconds":123456789,)"
                                         R"("receiverReceivedNanoseconds":555000,)"
                                         R"("receiverSentNanoseconds":556000})");
    test::expectGolden(validCalibration(), kCalibrationJson);
    test::expectGolden(
        validAcknowledgement(),
        "{" + kBindingJson + R"(,"calibrationID":"A0000000-0000-0000-0000-000000000004"})");
    // Probe and calibration put their payload one level down under "_0", whereas stop writes its
    // identifiers straight into the case object.
    test::expectGolden(DeviceClockControl::probe(validProbe()),
                       R"({"probe":{"_0":)" + kProbeJson + "}}");
    test::expectGolden(DeviceClockControl::calibration(validCalibration()),
                       R"({"calibration":{"_0":)" + kCalibrationJson + "}}");
    test::expectGolden(DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, uuid(3)),
                       R"({"stop":{)" + kBindingJson + "}}");
}

TEST(DeviceClockMessagesJson, RoundTripsInFieldOrder) {
    const auto reply = validReply();
    const Json replyJson = json::encode(reply);
    std::vector<std::string> keys;
    for (const auto& [key, member] : replyJson.items()) keys.push_back(key);
    // The order is part of the comparison: a JSON type that sorted its keys would put "generation"
    // first and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "receiverID", "generation", "sequence",
                                              "hostSentNanoseconds", "receiverReceivedNanoseconds",
                                              "receiverSentNanoseconds"}));
    EXPECT_EQ(replyJson["receiverID"]["rawValue"], uuid(2).uuidString());
    EXPECT_EQ(json::decode<DeviceClockReply>(replyJson), reply);
    EXPECT_EQ(json::decode<DeviceClockAcknowledgement>(json::encode(validAcknowledgement())),
              validAcknowledgement());

    const DeviceClockControl controls[] = {
        DeviceClockControl::probe(validProbe()),
        DeviceClockControl::calibration(validCalibration()),
        DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, uuid(3)),
    };
    for (const auto& control : controls) {
        // This goes through text, so number formatting and parsing are covered as well; the
        // mapping's doubles must come back equal, not merely close.
        EXPECT_EQ(decodeJsonText<DeviceClockControl>(encodeJsonText(control)), control);
    }
    EXPECT_EQ(json::encode(controls[0]).begin().key(), "probe");
    EXPECT_TRUE(json::encode(controls[0])["probe"].contains("_0"));
    EXPECT_EQ(json::encode(controls[2])["stop"]["generation"], uuid(3).uuidString());
    EXPECT_EQ(json::encode(controls[1])["calibration"]["_0"]["mapping"]["confidence"], 0.9);
}

TEST(DeviceClockMessagesJson, ControlNeedsExactlyOneKnownCase) {
    const std::string stop =
        encodeJsonText(DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, uuid(3)));
    // Cuts the 8 characters of {"stop": from the front and the outer closing brace from the end.
    // What remains is the inner object with its own braces, ready to be placed beside other keys.
    const std::string stopBody = stop.substr(std::string("{\"stop\":").size(),
                                             stop.size() - std::string("{\"stop\":").size() - 1);
    const std::string probeBody = json::dump(json::encode(validProbe()));
    // The known cases present number zero, zero and two. The same reason is expected for too few
    // and too many, and the unknown key in the second text does not count towards the total.
    const std::vector<std::string> texts = {
        "{}", "{\"unknown\":{}}",
        "{\"probe\":{\"_0\":" + probeBody + "},\"stop\":" + stopBody + "}"};
    for (const auto& text : texts) {
        try {
            decodeJsonText<DeviceClockControl>(text);
            // Reached when decoding succeeds, which would otherwise let the loop pass without
            // having checked anything.
            ADD_FAILURE() << text;
        } catch (const JsonCodingError& error) {
            EXPECT_EQ(error.reason(), kInvalidNumberOfKeysMessage) << text;
        }
    }
    // An unknown key beside the case is ignored.
    EXPECT_EQ(decodeJsonText<DeviceClockControl>("{\"extra\":1,\"stop\":" + stopBody + "}"),
              DeviceClockControl::stop(uuid(1), DeviceID{uuid(2)}, uuid(3)));
    // The payload sits directly under "probe" without the "_0" level. The case key is valid, so
    // the failure has to come from decoding its contents, as it does next for an empty payload.
    EXPECT_THROW(decodeJsonText<DeviceClockControl>("{\"probe\":" + probeBody + "}"),
                 JsonCodingError);
    EXPECT_THROW(decodeJsonText<DeviceClockControl>("{\"probe\":{\"_0\":{}}}"), JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
