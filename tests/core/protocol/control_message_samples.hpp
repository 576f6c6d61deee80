/*
 * Builds fixed sample messages that the control-message tests share as fuzz seeds and as the
 * values behind handwritten JSON. The main function first makes a default message for each variant
 * position and then overwrites chosen slots with real payloads, using the message's own kind as
 * the index. That works only while the kinds and the variant's alternatives stay in the same
 * order. The handwritten JSON spells out many of these values, so changing one here means changing
 * the text there as well.
 */
#pragma once

#include <utility>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "tests/core/protocol/protocol_fixtures.hpp"

namespace quorvel::testing {

// Sixteen distinct bytes, so a reordered or shortened token shows up in a comparison. Sixteen is
// not a multiple of three, so the base64 form also needs padding.
inline Bytes token16() {
    return Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}

// receiverB is both the only camera and one of the two displays, in keeping with the
// participatingDisplays policy. The displays are listed A then B, and the JSON keeps that order.
inline DisplayCalibrationSession calibrationSession() {
    return DisplayCalibrationSession{uuid("C0C0C0C0-0000-4000-8000-000000000001"),
                                     {receiverB()},
                                     {receiverA(), receiverB()},
                                     DisplayCalibrationCameraPolicy::participatingDisplays};
}

// Uses the same session ID as calibrationSession() but its own challenge ID, so mixing up the two
// IDs would be noticed.
inline CalibrationSurfaceValidation surfaceValidation() {
    return CalibrationSurfaceValidation{uuid("C0C0C0C0-0000-4000-8000-000000000001"),
                                        uuid("C0C0C0C0-0000-4000-8000-000000000002"), receiverA(),
                                        DisplayMode{2048, 1536, 2.0, 60}, validCapabilities()};
}

// The envelope's grant ID equals the one in the input grant samples, and its display appears
// twice, in the envelope and in the event. The coordinates 0.25 and 0.75 are exact in binary, so
// they print without rounding digits.
inline RemoteInputEnvelope pointerMoveEnvelope() {
    return RemoteInputEnvelope{
        uuid("6A6A6A6A-0000-4000-8000-000000000001"), 42, receiverA(),
        RemoteInputEvent{RemoteInputEvent::PointerMove{receiverA(), 0.25, 0.75}}, 1234567890};
}

namespace samples_detail {
// Selects the alternative by position and not by type, which stays unambiguous when several cases
// share a payload type.
template <std::size_t I>
ControlMessage defaultCase() {
    return ControlMessage{ControlMessage::Value(std::in_place_index<I>)};
}
template <std::size_t... I>
std::vector<ControlMessage> defaults(std::index_sequence<I...>) {
    return {defaultCase<I>()...};
}
}  // namespace samples_detail

// One message of every case in declared order: the cases whose payloads this
// area defines carry real values, the others their payload's default value.
inline std::vector<ControlMessage> sampleOfEveryCase() {
    using K = ControlMessageKind;
    using M = ControlMessage;
    // The count must equal the number of cases. A larger one does not compile, as there is no such
    // alternative; a smaller one leaves the last kinds without a slot, and set would then write
    // past the end of the vector.
    auto messages = samples_detail::defaults(std::make_index_sequence<66>{});
    auto set = [&](ControlMessage message) {
        // std::move is only a cast, so kind() still reads an intact message; the move happens in
        // the assignment itself. Setting a kind twice keeps the later message.
        messages[static_cast<std::size_t>(message.kind())] = std::move(message);
    };
    // The two 32-byte fields have different fill values, so swapping them would change the
    // message.
    PairingHello hello{33,           SessionRole::host, receiverA(), "Brelvane Host · 5B0C",
                       Bytes(32, 7), Bytes(32, 9)};
    set(M::make<K::pairingHello>(hello));
    set(M::make<K::receiverDescriptor>(validDescriptor()));
    set(M::make<K::receiverReady>(receiverA(), std::uint16_t{50000}, token16()));
    set(M::make<K::cursorChannelReady>(receiverA(), std::uint16_t{50001}, token16()));
    set(M::make<K::programAudioReady>(receiverA(), std::uint16_t{50002}, token16()));
    // Used for both the session request and the role upgrade result, which is why the JSON test
    // can reuse a single text for the two.
    DeviceSessionRequest request{uuid("11111111-2222-3333-4444-555555555555"), receiverA(),
                                 DeviceSessionRoles::displayAndAudio};
    set(M::make<K::beginDeviceSession>(request));
    set(M::make<K::deviceSessionRoleUpgradeResult>(DeviceSessionRoleUpgradeResult{
        request, false, DeviceSessionRoleUpgradeFailure::unsupportedRoles}));
    set(M::make<K::inputControllerReady>(receiverA()));
    set(M::make<K::beginStream>(receiverA()));
    set(M::make<K::streamConfiguration>(
        StreamConfiguration{uuid("5C5C5C5C-0000-4000-8000-000000000001"), receiverA(),
                            DisplayMode{2732, 2048, 2.0, 120}, VideoCodec::hevc, 40000000, 50000,
                            token16(), VideoColorMode::hdr10}));
    set(M::make<K::streamConfigurationReady>(receiverA(),
                                             uuid("5C5C5C5C-0000-4000-8000-000000000001")));
    set(M::make<K::cursorOverlayConfiguration>(
        CursorOverlayConfiguration{receiverA(), token16(), 1366.0, 1024.0, true}));
    set(M::make<K::displayAppearance>(
        DisplayAppearanceConfiguration{receiverA(), -0.25, 1.1, 0.9, 5000, 0.75}));
    set(M::make<K::inputCapabilityRequest>(
        RemoteInputCapabilityRequest{receiverA(), receiverA(), RemoteInputCapabilities(6)}));
    set(M::make<K::inputGrant>(RemoteInputGrant{uuid("6A6A6A6A-0000-4000-8000-000000000001"),
                                                receiverA(), receiverA(),
                                                RemoteInputCapabilities(6), 60000}));
    set(M::make<K::inputGrantAcknowledgement>(uuid("6A6A6A6A-0000-4000-8000-000000000001")));
    set(M::make<K::inputGrantRevoked>(uuid("6A6A6A6A-0000-4000-8000-000000000001")));
    set(M::make<K::input>(pointerMoveEnvelope()));
    set(M::make<K::releaseAllInputs>(uuid("6A6A6A6A-0000-4000-8000-000000000001")));
    set(M::make<K::windowTransferRequest>(
        WindowTransferRequest{uuid("77777777-0000-4000-8000-000000000001"), receiverA(),
                              WindowTransferDestination::macPrimaryDisplay}));
    set(M::make<K::windowTransferResponse>(WindowTransferResponse{
        uuid("77777777-0000-4000-8000-000000000001"), receiverA(),
        WindowTransferDestination::macPrimaryDisplay, WindowTransferOutcome::displayUnavailable}));
    set(M::make<K::statistics>(ReceiverStatistics{12.5, 3, 2, 600, 4.25, 1, {}}));
    set(M::make<K::requestKeyFrame>(receiverA()));
    set(M::make<K::calibrationCommand>(DisplayCalibrationCommand::beginRound(
        calibrationSession(), uuid("C0C0C0C0-0000-4000-8000-000000000003"), receiverB())));
    set(M::make<K::calibrationDeclined>(uuid("C0C0C0C0-0000-4000-8000-000000000001"),
                                        uuid("C0C0C0C0-0000-4000-8000-000000000003"), receiverB()));
    set(M::make<K::calibrationSurfaceValidationRequest>(surfaceValidation()));
    set(M::make<K::calibrationSurfaceValidationResponse>(surfaceValidation(), true));
    set(M::make<K::ping>(std::uint64_t{7}, std::uint64_t{5000000000}));
    set(M::make<K::pong>(std::uint64_t{7}, std::uint64_t{5000000000}));
    set(M::make<K::disconnect>(std::string("사용자가 연결을 종료했습니다.")));
    // Kinds that were not set above keep their default payload, so a test that needs meaningful
    // values for one of them has to add a set call here.
    return messages;
}

}  // namespace quorvel::testing
