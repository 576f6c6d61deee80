/*
 * Tests role sets, presets, requests, upgrade results and the connection state that ties them
 * together. A state is built from a validated request, may be narrowed by negotiate, and then
 * moves between phases as roles are marked ready or unavailable. Upgrades widen a session that is
 * already running, reconnecting revives a failed one, and stopping takes a begin and a finish
 * call. Many checks run an operation through errorOf and compare the error case, which also pins
 * which rule is checked first when several are broken. JSON tests compare exact text, so key order
 * is part of the contract.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_role_upgrade_result.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/support/json_coding.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = DeviceSessionErrorCase;
using Phase = DeviceSessionConnectionPhase;
using Failure = DeviceSessionConnectionFailure;

DeviceSessionRoles roles(std::uint8_t raw) {
    return DeviceSessionRoles(raw);
}

// Turns a thrown DeviceSessionError into its case; nullopt means the operation returned normally.
// Other exception types are not caught and fail the test. Errors can thus be compared with
// EXPECT_EQ while the state is inspected afterwards.
std::optional<E> errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const DeviceSessionError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// Nothing is validated here, so invalid requests can be built and handed to the code under test.
// The fixed ID and receiver are the ones spelled out in the JSON texts below.
DeviceSessionRequest request(std::uint8_t raw) {
    return {testing::uuid("11111111-2222-3333-4444-555555555555"), testing::receiverA(),
            roles(raw)};
}

TEST(DeviceSessionRoles, ValidationAcceptsOnlyTheFiveSessionKinds) {
    // Walks all 256 byte values. Those left without an expected error are 1, 2, 3, 4 and 8. The
    // order of the branches matters: 12 holds both the sensor and the input controller and must
    // report the sensor, and 20 has the sensor bit but reports unknown roles first.
    for (int raw = 0; raw < 256; ++raw) {
        auto set = roles(static_cast<std::uint8_t>(raw));
        std::optional<E> expected;
        if (raw == 0)
            expected = E::emptyRoles;
        else if (raw > 15)
            expected = E::unknownRoles;
        else if ((raw & 4) && raw != 4)
            expected = E::calibrationSensorMustBeDedicated;
        else if (raw > 8)
            expected = E::inputControllerMustBeDedicated;
        EXPECT_EQ(errorOf([&] { set.validate(false); }), expected) << raw;
    }
    // Passing true waives only the rule against empty sets; the rules on dedicated roles still
    // apply.
    EXPECT_EQ(errorOf([] { roles(0).validate(true); }), std::nullopt);
    EXPECT_EQ(errorOf([] { roles(5).validate(true); }), E::calibrationSensorMustBeDedicated);
    EXPECT_EQ(errorOf([] { roles(12).validate(true); }), E::calibrationSensorMustBeDedicated);
    EXPECT_EQ(errorOf([] { roles(9).validate(true); }), E::inputControllerMustBeDedicated);
}

TEST(DeviceSessionRoles, SetOperations) {
    auto set = DeviceSessionRoles::display;
    // insert tells whether the set changed, so the second identical call returns false.
    EXPECT_TRUE(set.insert(DeviceSessionRoles::audio));
    EXPECT_FALSE(set.insert(DeviceSessionRoles::audio));
    EXPECT_EQ(set, DeviceSessionRoles::displayAndAudio);
    EXPECT_EQ(set.remove(DeviceSessionRoles::calibrationSensor), std::nullopt);
    // remove returns the members actually taken out, or nullopt if there were none. Here 3 & 6 =
    // 2, so audio is returned and display stays.
    EXPECT_EQ(set.remove(roles(6)), DeviceSessionRoles::audio);
    EXPECT_EQ(set, DeviceSessionRoles::display);
    EXPECT_TRUE(DeviceSessionRoles::display.isSubset(DeviceSessionRoles::displayAndAudio));
    EXPECT_TRUE(DeviceSessionRoles::display.isDisjoint(DeviceSessionRoles::audio));
    EXPECT_EQ(
        (DeviceSessionRoles{DeviceSessionRoles::display, DeviceSessionRoles::inputController}),
        roles(9));
    // 3 ^ 6 = 5, and below it 7 without bit 2 is also 5.
    EXPECT_EQ(roles(3).symmetricDifference(roles(6)), roles(5));
    EXPECT_EQ(roles(7).subtracting(roles(2)), roles(5));
    EXPECT_TRUE(roles(15).containsOnlyKnownRoles());
    EXPECT_FALSE(roles(16).containsOnlyKnownRoles());
    EXPECT_EQ(DeviceSessionRoles::allKnown.rawValue, 15);
}

TEST(DeviceSessionRoles, JsonIsABareNumberOfOneByte) {
    EXPECT_EQ(encodeJsonText(DeviceSessionRoles::displayAndAudio), "3");
    // Decoding checks the range of one byte, not the meaning of the bits: 255 is accepted although
    // it holds unknown roles. Callers that need a usable set must still call validate.
    EXPECT_EQ(decodeJsonText<DeviceSessionRoles>("255"), roles(255));
    EXPECT_THROW(decodeJsonText<DeviceSessionRoles>("256"), JsonCodingError);
    EXPECT_THROW(decodeJsonText<DeviceSessionRoles>("-1"), JsonCodingError);
    EXPECT_THROW(decodeJsonText<DeviceSessionRoles>(R"("3")"), JsonCodingError);
}

TEST(DeviceSessionPreset, RolesAndPresetsFromRoles) {
    EXPECT_EQ(roles(DeviceSessionPreset::displayAndAudio), roles(3));
    EXPECT_EQ(roles(DeviceSessionPreset::inputController), roles(8));
    EXPECT_EQ(presetForRoles(roles(1)), DeviceSessionPreset::displayOnly);
    EXPECT_EQ(presetForRoles(roles(2)), DeviceSessionPreset::audioOnly);
    EXPECT_EQ(presetForRoles(roles(3)), DeviceSessionPreset::displayAndAudio);
    // Sets 4 and 8 are valid roles but give no preset here. The mapping is therefore not an
    // inverse: the inputController preset yields roles 8, and roles 8 yield nothing.
    for (std::uint8_t raw : {0, 4, 8, 7, 19}) EXPECT_EQ(presetForRoles(roles(raw)), std::nullopt);
    // An input controller choice is replaced by displayOnly for connecting, while audioOnly passes
    // through unchanged.
    EXPECT_EQ(connectablePreset(DeviceSessionPreset::inputController),
              DeviceSessionPreset::displayOnly);
    EXPECT_EQ(connectablePreset(DeviceSessionPreset::audioOnly), DeviceSessionPreset::audioOnly);
    EXPECT_EQ(encodeJsonText(DeviceSessionPreset::calibrationSensor), R"("calibrationSensor")");
    // Preset names are matched with regard to case, so a capital first letter is an error.
    EXPECT_THROW(decodeJsonText<DeviceSessionPreset>(R"("DisplayOnly")"), JsonCodingError);
    EXPECT_EQ(DeviceSessionPresets::connectionChoices.size(), 4u);
    EXPECT_EQ(DeviceSessionPresets::primaryChoices.back(), DeviceSessionPreset::audioOnly);
    EXPECT_EQ(DeviceSessionPresets::allPresets.size(), 5u);
}

TEST(DeviceSessionRequest, ValidationAndJson) {
    // Both IDs are zero, and the request ID must be the one reported.
    auto zeroBoth = DeviceSessionRequest{Uuid(), DeviceID{}, roles(1)};
    EXPECT_EQ(errorOf([&] { zeroBoth.validate(); }), E::invalidRequestID);
    auto zeroReceiver = request(1);
    zeroReceiver.receiverID = DeviceID{};
    EXPECT_EQ(errorOf([&] { zeroReceiver.validate(); }), E::invalidReceiverID);
    EXPECT_EQ(errorOf([&] { request(0).validate(); }), E::emptyRoles);
    EXPECT_EQ(errorOf([&] { request(3).validate(); }), std::nullopt);

    const char* text =
        R"({"id":"11111111-2222-3333-4444-555555555555","receiverID":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"},"roles":3})";
    // The receiver is written as an object with rawValue, unlike the plain string used for id and
    // the bare number used for roles.
    EXPECT_EQ(encodeJsonText(request(3)), text);
    EXPECT_EQ(decodeJsonText<DeviceSessionRequest>(text), request(3));
}

TEST(DeviceSessionConnectionState, StartsAuthenticatedWithTheRequestedRoles) {
    DeviceSessionConnectionState state(request(3));
    EXPECT_EQ(state.phase(), Phase::authenticated);
    // All requested roles are active from the start, before any negotiation, but none is ready.
    EXPECT_EQ(state.activeRoles(), roles(3));
    EXPECT_TRUE(state.readyRoles().isEmpty());
    EXPECT_EQ(state.failure(), std::nullopt);
    // The constructor validates the request, so a state with roles 5 cannot come into being.
    EXPECT_EQ(errorOf([] { DeviceSessionConnectionState{request(5)}; }),
              E::calibrationSensorMustBeDedicated);
}

TEST(DeviceSessionConnectionState, NegotiationNarrowsRolesOrFails) {
    DeviceSessionConnectionState state(request(3));
    // Display is marked ready while audio is still active. Negotiation then cuts the active roles
    // to 3 & 1 = 1, so nothing is left to wait for and the phase becomes ready.
    state.markReady(roles(1));
    state.negotiate(roles(1));
    EXPECT_EQ(state.activeRoles(), roles(1));
    EXPECT_EQ(state.phase(), Phase::ready);

    DeviceSessionConnectionState failing(request(3));
    failing.beginConfiguring();
    // This error also changes the state: the phase becomes failed and a failure is recorded, while
    // the active roles stay as requested so that a later attempt can negotiate them again.
    EXPECT_EQ(errorOf([&] { failing.negotiate(roles(0)); }), E::noSupportedRoles);
    EXPECT_EQ(failing.phase(), Phase::failed);
    EXPECT_EQ(failing.failure(), Failure::unsupportedRoles);
    EXPECT_EQ(failing.activeRoles(), roles(3));
    // A failed session cannot go straight back to configuring. It must pass through reconnecting,
    // which replaces the old failure with connectionLost.
    EXPECT_EQ(errorOf([&] { failing.beginConfiguring(); }), E::invalidTransition);
    EXPECT_EQ(errorOf([&] { failing.beginReconnecting(); }), std::nullopt);
    EXPECT_EQ(failing.phase(), Phase::reconnecting);
    EXPECT_EQ(failing.failure(), Failure::connectionLost);
    // Negotiation is refused until beginConfiguring has left the reconnecting phase. After both
    // calls the earlier failure is gone.
    EXPECT_EQ(errorOf([&] { failing.negotiate(roles(3)); }), E::invalidTransition);
    failing.beginConfiguring();
    failing.negotiate(roles(3));
    EXPECT_EQ(failing.phase(), Phase::configuring);
    EXPECT_EQ(failing.failure(), std::nullopt);

    DeviceSessionConnectionState unknown(request(3));
    // Unknown bits in the supported set are rejected before the state is touched, in contrast to
    // the empty set above, which marks the session failed.
    EXPECT_EQ(errorOf([&] { unknown.negotiate(roles(16)); }), E::unknownRoles);
    EXPECT_EQ(unknown, DeviceSessionConnectionState(request(3)));
}

TEST(DeviceSessionConnectionState, ReadyAndUnavailableMarks) {
    DeviceSessionConnectionState state(request(3));
    state.beginConfiguring();
    EXPECT_EQ(errorOf([&] { state.markReady(roles(4)); }), E::roleWasNotNegotiated);
    // One of two active roles is not enough, so the phase stays configuring until audio is ready
    // as well.
    state.markReady(roles(1));
    EXPECT_EQ(state.phase(), Phase::configuring);
    state.markReady(roles(2));
    EXPECT_EQ(state.phase(), Phase::ready);

    // Losing one of two ready roles degrades the session and keeps the other; losing the last one
    // fails it.
    state.markUnavailable(roles(2), Failure::audioTransportUnavailable);
    EXPECT_EQ(state.phase(), Phase::degraded);
    EXPECT_EQ(state.failure(), Failure::audioTransportUnavailable);
    EXPECT_EQ(state.readyRoles(), roles(1));
    state.markUnavailable(roles(1), Failure::videoTransportUnavailable);
    EXPECT_EQ(state.phase(), Phase::failed);

    // In failed, the phase check of markReady comes before the role check.
    EXPECT_EQ(errorOf([&] { state.markReady(roles(4)); }), E::invalidTransition);
    // markUnavailable checks the role first and is allowed in failed.
    EXPECT_EQ(errorOf([&] { state.markUnavailable(roles(4), Failure::invalidState); }),
              E::roleWasNotNegotiated);
    // Display is already unavailable, and marking it again is not an error.
    EXPECT_EQ(errorOf([&] { state.markUnavailable(roles(1), Failure::invalidState); }),
              std::nullopt);
    // The session has already failed, yet the empty set is what gets reported, so the set is
    // validated before the phase.
    EXPECT_EQ(errorOf([&] { state.markReady(roles(0)); }), E::emptyRoles);
}

TEST(DeviceSessionConnectionState, StoppingAndStopped) {
    DeviceSessionConnectionState state(request(1));
    state.beginConfiguring();
    state.markReady(roles(1));
    // Stopping must have begun before it can be finished, even from ready.
    EXPECT_EQ(errorOf([&] { state.finishStopping(); }), E::invalidTransition);
    state.beginStopping();
    // A second call is accepted without effect on the phase. Ready roles are kept while stopping
    // and cleared only by finishStopping.
    state.beginStopping();
    EXPECT_EQ(state.phase(), Phase::stopping);
    EXPECT_EQ(state.readyRoles(), roles(1));
    // Once stopping has begun, late reports from the transports are refused in both directions, so
    // they cannot pull the session out of stopping.
    EXPECT_EQ(errorOf([&] { state.markUnavailable(roles(1), Failure::connectionLost); }),
              E::invalidTransition);
    EXPECT_EQ(errorOf([&] { state.markReady(roles(1)); }), E::invalidTransition);
    state.finishStopping();
    EXPECT_EQ(state.phase(), Phase::stopped);
    EXPECT_TRUE(state.readyRoles().isEmpty());
    // A stopped session can neither stop again nor reconnect.
    EXPECT_EQ(errorOf([&] { state.beginStopping(); }), E::invalidTransition);
    EXPECT_EQ(errorOf([&] { state.beginReconnecting(); }), E::invalidTransition);
}

TEST(DeviceSessionConnectionState, UpgradeOnlyAddsSupportedRoles) {
    // Gives each case its own ready display session, because a successful upgrade changes the
    // state, and supplies the reference for the comparison after a failure.
    auto readyDisplay = [] {
        DeviceSessionConnectionState state(request(1));
        state.beginConfiguring();
        state.markReady(roles(1));
        return state;
    };
    auto state = readyDisplay();
    // The active roles grow to 3 while display stays ready, so the phase drops back to configuring
    // until audio is marked ready. The stored request is replaced by the new one.
    state.upgrade(request(3), roles(3));
    EXPECT_EQ(state.activeRoles(), roles(3));
    EXPECT_EQ(state.readyRoles(), roles(1));
    EXPECT_EQ(state.phase(), Phase::configuring);
    EXPECT_EQ(state.request(), request(3));

    struct Row {
        const char* what;
        DeviceSessionRequest to;
        DeviceSessionRoles supported;
        E expected;
    };
    auto otherSession = request(3);
    otherSession.id = testing::uuid("99999999-2222-3333-4444-555555555555");
    auto otherReceiver = request(3);
    otherReceiver.receiverID = testing::receiverB();
    // Each row breaks one rule. Roles 5 do add to display and are covered by supported set 7, so
    // only the rule on dedicated sensors can refuse them. Supported set 1 lacks the audio bit that
    // 3 adds to 1.
    const Row rows[] = {
        {"unsupported audio", request(3), roles(1), E::noSupportedRoles},
        {"same roles", request(1), roles(3), E::roleUpgradeMustOnlyAddRoles},
        {"sensor before the phase check", request(5), roles(7),
         E::calibrationSensorMustBeDedicated},
        {"unknown supported", request(3), roles(16), E::unknownRoles},
        {"other session", otherSession, roles(3), E::roleUpgradeSessionMismatch},
        {"other receiver", otherReceiver, roles(3), E::roleUpgradeSessionMismatch},
    };
    for (const auto& row : rows) {
        auto s = readyDisplay();
        EXPECT_EQ(errorOf([&] { s.upgrade(row.to, row.supported); }), row.expected) << row.what;
        // A refused upgrade must leave the state exactly as it was, so the running display is not
        // disturbed.
        EXPECT_EQ(s, readyDisplay()) << row.what;
    }

    DeviceSessionConnectionState both(request(3));
    both.beginConfiguring();
    // Going from 3 to 1 would drop audio, which an upgrade may not do.
    EXPECT_EQ(errorOf([&] { both.upgrade(request(1), roles(3)); }), E::roleUpgradeMustOnlyAddRoles);

    // Still authenticated, so an otherwise valid upgrade comes too early.
    DeviceSessionConnectionState fresh(request(1));
    EXPECT_EQ(errorOf([&] { fresh.upgrade(request(3), roles(3)); }), E::invalidTransition);
}

TEST(DeviceSessionConnectionState, JsonRestoresEveryField) {
    DeviceSessionConnectionState state(request(3));
    state.beginConfiguring();
    state.markReady(roles(1));
    // Losing the only ready role gives readyRoles 0 and phase failed, and fills the optional
    // failure so that the text below contains every field.
    state.markUnavailable(roles(1), Failure::videoTransportUnavailable);
    auto text = encodeJsonText(state);
    EXPECT_EQ(
        text,
        R"({"request":{"id":"11111111-2222-3333-4444-555555555555","receiverID":{"rawValue":"5B0C3A1E-9F7D-4C2B-8A61-3E2F1D0C9B8A"},"roles":3},)"
        R"("activeRoles":3,"readyRoles":0,"phase":"failed","failure":"videoTransportUnavailable"})");
    EXPECT_EQ(decodeJsonText<DeviceSessionConnectionState>(text), state);
}

TEST(DeviceSessionRoleUpgradeResult, ValidationOrder) {
    const auto id = request(3).id;
    auto result = [](bool accepted, std::optional<DeviceSessionRoleUpgradeFailure> failure) {
        return DeviceSessionRoleUpgradeResult{request(3), accepted, failure};
    };
    // A result is consistent if it is accepted without a failure or refused with one; the two
    // mixed forms further down are invalidTransition.
    EXPECT_EQ(errorOf([&] { result(true, std::nullopt).validate(id); }), std::nullopt);
    EXPECT_EQ(errorOf([&] {
                  result(false, DeviceSessionRoleUpgradeFailure::unsupportedRoles).validate(id);
              }),
              std::nullopt);
    EXPECT_EQ(errorOf([&] {
                  result(true, DeviceSessionRoleUpgradeFailure::unsupportedRoles).validate(id);
              }),
              E::invalidTransition);
    EXPECT_EQ(errorOf([&] { result(false, std::nullopt).validate(id); }), E::invalidTransition);
    // Both the ID and the accepted/failure pair are wrong, and the ID mismatch is reported first.
    // The receiver's value serves only as a different UUID.
    EXPECT_EQ(errorOf([&] { result(false, std::nullopt).validate(testing::receiverB().rawValue); }),
              E::roleUpgradeSessionMismatch);
    auto badRequest = result(true, std::nullopt);
    // The outcome and ID are fine here, so the error comes from validating the request inside the
    // result.
    badRequest.request.roles = roles(0);
    EXPECT_EQ(errorOf([&] { badRequest.validate(id); }), E::emptyRoles);

    // An absent failure is left out of the JSON altogether, not written as null.
    EXPECT_EQ(encodeJsonText(result(true, std::nullopt)).find("failure"), std::string::npos);
    auto refused = result(false, DeviceSessionRoleUpgradeFailure::invalidTransition);
    EXPECT_EQ(decodeJsonText<DeviceSessionRoleUpgradeResult>(encodeJsonText(refused)), refused);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
