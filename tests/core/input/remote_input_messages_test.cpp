/*
 * Pins the JSON of the messages that surround input events: capability requests, grants, envelopes
 * and window transfers. Golden texts fix field names, field order and number forms, and the last
 * test feeds damaged variants that must throw. The receiver identifier is shared by the tests, and
 * the same value also stands for the display.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/input/remote_input_envelope.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/input/window_transfer.hpp"
#include "core/support/json_coding.hpp"
#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

const Uuid kID = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const DeviceID kReceiver{*Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")};
// Upper case on purpose: kReceiver is parsed from lower-case text, but identifiers are written in
// capitals.
const std::string kReceiverJson = R"({"rawValue":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"})";

TEST(RemoteInputMessagesJson, GrantAndRequestCarryCapabilitiesAsNumbers) {
    // An empty capability set is written as 0 and not left out, so a request for nothing stays
    // explicit.
    test::expectGolden(RemoteInputCapabilityRequest{kReceiver, kReceiver, {}},
                       R"({"receiverID":)" + kReceiverJson + R"(,"displayID":)" + kReceiverJson +
                           R"(,"capabilities":0})");
    test::expectGolden(RemoteInputGrant{kID, kReceiver, kReceiver,
                                        RemoteInputCapabilities::keyboardAndTrackpad, 300000},
                       R"({"id":"11111111-2222-4333-8444-555555555555","receiverID":)" +
                           kReceiverJson + R"(,"displayID":)" + kReceiverJson +
                           R"(,"capabilities":62,"validForMilliseconds":300000})");
}

TEST(RemoteInputMessagesJson, EnvelopeOmitsAnAbsentSendTime) {
    RemoteInputEnvelope envelope{kID, 1, kReceiver,
                                 RemoteInputEvent{RemoteInputEvent::RelativePointerMove{3.5, -1.5}},
                                 std::nullopt};
    const std::string prefix =
        R"({"grantID":"11111111-2222-4333-8444-555555555555","sequence":1,"displayID":)" +
        kReceiverJson + R"(,"event":{"relativePointerMove":{"deltaX":3.5,"deltaY":-1.5}})";
    test::expectGolden(envelope, prefix + "}");
    // Encoding leaves an absent time out, but decoding must also take an explicit null as absent.
    EXPECT_EQ(decodeJsonText<RemoteInputEnvelope>(prefix + R"(,"sentAtNanoseconds":null})"),
              envelope);

    // The largest unsigned 64-bit value. Passing through a double would round it, so this proves
    // that the number stays an integer all the way.
    envelope.sentAtNanoseconds = 18446744073709551615ull;
    test::expectGolden(envelope, prefix + R"(,"sentAtNanoseconds":18446744073709551615})");
}

TEST(RemoteInputMessagesJson, WindowTransferEnumsTravelAsRawValues) {
    test::expectGolden(
        WindowTransferRequest{kID, kReceiver, WindowTransferDestination::macPrimaryDisplay},
        R"({"id":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson +
            R"(,"destination":1})");
    // The response names its identifier requestID where the request uses id, although both carry
    // the same value here.
    test::expectGolden(
        WindowTransferResponse{kID, kReceiver, WindowTransferDestination::receiverDisplay,
                               WindowTransferOutcome::displayUnavailable},
        R"({"requestID":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson +
            R"(,"destination":0,"outcome":2})");
}

TEST(RemoteInputMessagesJson, RefusesWrongValuesAndMissingFields) {
    // Both prefixes are left without a closing brace, so each case appends its own fields and ends
    // the object.
    const std::string response =
        R"({"requestID":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson;
    const std::string request =
        R"({"id":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson;
    EXPECT_THROW(
        decodeJsonText<WindowTransferResponse>(response + R"(,"destination":0,"outcome":5})"),
        JsonCodingError);
    // Destinations 0 and 1 are in use, so 2 is the first number without a meaning. It must throw
    // and not become an invalid enum value.
    EXPECT_THROW(
        decodeJsonText<WindowTransferResponse>(response + R"(,"destination":2,"outcome":0})"),
        JsonCodingError);
    EXPECT_THROW(decodeJsonText<WindowTransferResponse>(response + R"(,"destination":0})"),
                 JsonCodingError);
    EXPECT_THROW(
        decodeJsonText<WindowTransferRequest>(request + R"(,"destination":"receiverDisplay"})"),
        JsonCodingError);
    EXPECT_THROW(
        decodeJsonText<RemoteInputGrant>(
            R"({"id":"11111111-2222-4333-8444-555555555555","receiverID":)" + kReceiverJson +
            R"(,"displayID":)" + kReceiverJson + R"(,"capabilities":-1,"validForMilliseconds":1})"),
        JsonCodingError);
    // The sequence is missing. Unlike the send time it is required, because the session's replay
    // check depends on it.
    EXPECT_THROW(decodeJsonText<RemoteInputEnvelope>(
                     R"({"grantID":"11111111-2222-4333-8444-555555555555","displayID":)" +
                     kReceiverJson + R"(,"event":{"text":{"_0":"a"}}})"),
                 JsonCodingError);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
