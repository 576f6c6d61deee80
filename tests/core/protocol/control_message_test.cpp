/*
 * Checks how ControlMessage maps to JSON, compares, exposes its payload and validates calibration
 * payloads. Messages come from M::make, with the case as a template argument, or from
 * sampleOfEveryCase, whose order must follow the numeric values of ControlMessageKind. The round
 * trip goes through encodeJsonText, a raw parse to inspect the outer shape, and decodeJsonText
 * back to an equal message. The calibration tests start from valid payloads and zero one field at
 * a time, so that a single rule is responsible for each expected error.
 */
#include "core/protocol/control_message.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "core/support/json_coding.hpp"
#include "tests/core/protocol/control_message_samples.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using K = ControlMessageKind;
using M = ControlMessage;

// The sample at index i must have kind i, so a new case has to be added to the samples at its
// declared position and both counts of 66 raised.
TEST(ControlMessage, EveryCaseRoundTripsInDeclaredOrder) {
    auto messages = testing::sampleOfEveryCase();
    ASSERT_EQ(messages.size(), 66u);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& message = messages[i];
        EXPECT_EQ(static_cast<std::size_t>(message.kind()), i);
        auto text = encodeJsonText(message);
        auto object = json::parse(text);
        // These two checks are fatal because begin() is dereferenced below, which needs a
        // non-empty object. Exactly one key is allowed: the case name wrapping the payload object.
        ASSERT_TRUE(object.is_object()) << text;
        ASSERT_EQ(object.size(), 1u) << text;
        EXPECT_EQ(object.begin().key(), message.caseKey());
        EXPECT_TRUE(object.begin().value().is_object()) << text;
        keys.insert(object.begin().key());
        EXPECT_EQ(decodeJsonText<ControlMessage>(text), message) << text;
    }
    // Two cases sharing a key would collapse in the set and leave fewer than 66 entries.
    EXPECT_EQ(keys.size(), 66u);
}

TEST(ControlMessage, EqualityNeedsTheSameCaseAndEqualPayloads) {
    // Both messages carry identical numbers, so only the case can make them unequal.
    auto ping = M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5000000000});
    auto pong = M::make<K::pong>(std::uint64_t{7}, std::uint64_t{5000000000});
    EXPECT_NE(ping, pong);
    EXPECT_EQ(ping, M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5000000000}));
    EXPECT_NE(ping, M::make<K::ping>(std::uint64_t{8}, std::uint64_t{5000000000}));
    EXPECT_EQ(M::make<K::input>(testing::pointerMoveEnvelope()),
              M::make<K::input>(testing::pointerMoveEnvelope()));
    auto messages = testing::sampleOfEveryCase();
    // Visits both (i, k) and (k, i), 66 * 65 = 4290 comparisons, so an asymmetric operator would
    // show up too.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (std::size_t k = 0; k < messages.size(); ++k) {
            if (i != k) {
                EXPECT_NE(messages[i], messages[k]) << i << " vs " << k;
            }
        }
    }
}

TEST(ControlMessage, NotANumberIsUnequalToItselfAndCannotBeWritten) {
    auto envelope = testing::pointerMoveEnvelope();
    envelope.event = RemoteInputEvent{
        RemoteInputEvent::RelativePointerMove{std::numeric_limits<double>::quiet_NaN(), 0.0}};
    auto message = M::make<K::input>(envelope);
    // NaN differs from itself under IEEE rules and message equality must pass that on, so a
    // shortcut that treats the same object as equal would break this.
    EXPECT_NE(message, message);
    EXPECT_THROW(encodeJsonText(message), JsonCodingError);
    auto infinite = M::make<K::calibrationSurfaceValidationRequest>(testing::surfaceValidation());
    // The variant index is the enumerator value, so the alternatives must stay in enum order.
    // Infinity is planted in a nested double to show that the writer rejects non-finite numbers at
    // depth; JSON has no literal for them.
    std::get<static_cast<std::size_t>(K::calibrationSurfaceValidationRequest)>(infinite.value)
        .payload.displayMode.logicalScale = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeJsonText(infinite), JsonCodingError);
}

TEST(ControlMessage, AccessorsReachThePayload) {
    auto message = M::make<K::statistics>(ReceiverStatistics{12.5, 3, 2, 600, 4.25, 1, {}});
    // Fatal, since the next line dereferences the pointer. Asking for a case the message does not
    // hold yields null instead of throwing.
    ASSERT_NE(message.getIf<K::statistics>(), nullptr);
    EXPECT_EQ(message.getIf<K::statistics>()->payload.packetsLost, 3u);
    EXPECT_EQ(message.getIf<K::ping>(), nullptr);
    EXPECT_EQ(message.caseKey(), "statistics");
}

TEST(ControlMessageCalibrationPayload, ChecksOnlyTheCalibrationCases) {
    using Case = ProtocolValidationErrorCase;
    EXPECT_NO_THROW(
        M::make<K::ping>(std::uint64_t{1}, std::uint64_t{2}).validateCalibrationPayload());
    // A lone newline as the text still passes, because payloads outside the calibration cases are
    // not examined.
    EXPECT_NO_THROW(M::make<K::disconnect>(std::string("\n")).validateCalibrationPayload());
    for (const auto& message : testing::sampleOfEveryCase()) {
        if (message.kind() == K::calibrationObservation) continue;  // an empty default round
        EXPECT_NO_THROW(message.validateCalibrationPayload()) << message.caseKey();
    }
    // Only the last ID is zero here and only the second one in the next message, so each check is
    // triggered by itself.
    auto declinedZeroCamera = M::make<K::calibrationDeclined>(
        testing::uuid("C0C0C0C0-0000-4000-8000-000000000001"),
        testing::uuid("C0C0C0C0-0000-4000-8000-000000000003"), DeviceID{});
    EXPECT_VALIDATION_ERROR(declinedZeroCamera.validateCalibrationPayload(),
                            Case::invalidCalibrationCommand);
    auto declinedZeroRound = M::make<K::calibrationDeclined>(
        testing::uuid("C0C0C0C0-0000-4000-8000-000000000001"), Uuid(), testing::receiverB());
    EXPECT_VALIDATION_ERROR(declinedZeroRound.validateCalibrationPayload(),
                            Case::invalidCalibrationCommand);
    EXPECT_VALIDATION_ERROR(
        M::make<K::calibrationCommand>(DisplayCalibrationCommand::finish(Uuid()))
            .validateCalibrationPayload(),
        Case::invalidCalibrationCommand);
    auto badSurface = testing::surfaceValidation();
    badSurface.challengeID = Uuid();
    EXPECT_VALIDATION_ERROR(
        M::make<K::calibrationSurfaceValidationRequest>(badSurface).validateCalibrationPayload(),
        Case::invalidCalibrationSurface);
    // The verdict is not checked, the echoed validation is.
    EXPECT_VALIDATION_ERROR(M::make<K::calibrationSurfaceValidationResponse>(badSurface, true)
                                .validateCalibrationPayload(),
                            Case::invalidCalibrationSurface);
    EXPECT_NO_THROW(
        M::make<K::calibrationSurfaceValidationResponse>(testing::surfaceValidation(), false)
            .validateCalibrationPayload());
    EXPECT_VALIDATION_ERROR(
        M::make<K::calibrationObservation>(DisplayCalibrationRound{}).validateCalibrationPayload(),
        Case::invalidCalibrationRound);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
