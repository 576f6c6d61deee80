/*
 * Returns normally when a room-measurement message may be used, and otherwise throws a single
 * error case. admit checks the participant and its capabilities first, then picks a path by
 * direction and message kind: reports and statuses come from the measuring device, controls go to
 * it. Each path ties the message to the participant and to the active request; only a prepare may
 * arrive without one. Nothing is remembered between calls, so the caller has to pass the current
 * request each time.
 */
#include "core/protocol/room_acoustic_measurement_wire_admission.hpp"

#include "core/room/room_acoustic_measurement_protocol_error.hpp"

namespace quorvel {

namespace {

using Case = RoomAcousticMeasurementWireAdmissionErrorCase;
using Direction = RoomAcousticMeasurementWireDirection;
using Kind = ControlMessageKind;

[[noreturn]] void fail(Case c) {
    throw RoomAcousticMeasurementWireAdmissionError(c);
}

// The result refers into the caller's optional, so it must not be kept after that optional is
// reset or destroyed.
const RoomAcousticMeasurementRequest& requireActive(
    const std::optional<RoomAcousticMeasurementRequest>& activeRequest) {
    // fail never returns, so the dereference below is reached only when a request is there.
    if (!activeRequest) fail(Case::missingActiveRequest);
    return *activeRequest;
}

void requireParticipant(const DeviceID& named, const DeviceID& participant) {
    if (named != participant) fail(Case::unauthenticatedParticipant);
}

// Runs a payload check; its protocol error becomes invalidPayload.
template <class Check>
void checkPayload(Check&& check) {
    try {
        check();
    } catch (const RoomAcousticMeasurementProtocolError&) {
        // Only the protocol error is translated; any other exception from the check passes through
        // unchanged.
        fail(Case::invalidPayload);
    }
}

void admitReport(const RoomAcousticMeasurementReport& report, const DeviceID& participant,
                 const std::optional<RoomAcousticMeasurementRequest>& activeRequest) {
    const auto& request = requireActive(activeRequest);
    requireParticipant(report.measurementDeviceID, participant);
    // Compared before validate, so a sound report from another run is told as mismatchedChallenge
    // and not as invalidPayload. One differing field is enough, even when the session and
    // challenge match.
    if (report.sessionID != request.sessionID || report.challengeID != request.challengeID ||
        report.measurementDeviceID != request.measurementDeviceID ||
        report.speakerDeviceID != request.speakerDeviceID ||
        report.placementRevision != request.placementRevision ||
        report.speakerRouteFingerprint != request.speakerRouteFingerprint ||
        report.optimizationMode != request.optimizationMode) {
        fail(Case::mismatchedChallenge);
    }
    checkPayload([&] { report.validate(request); });
}

void admitStatus(const RoomAcousticMeasurementStatus& status, const DeviceID& participant,
                 const std::optional<RoomAcousticMeasurementRequest>& activeRequest) {
    const auto& request = requireActive(activeRequest);
    // The status check needs no request, so it runs ahead of the identity tests: a malformed
    // status that also names another device is reported as invalidPayload. admitReport has the
    // opposite order.
    checkPayload([&] { status.validate(); });
    requireParticipant(status.measurementDeviceID, participant);
    if (status.sessionID != request.sessionID || status.challengeID != request.challengeID ||
        status.measurementDeviceID != request.measurementDeviceID) {
        fail(Case::mismatchedChallenge);
    }
}

}  // namespace

void RoomAcousticMeasurementWireAdmission::admit(
    const ControlMessage& message, Direction direction, const DeviceID& participant,
    const ReceiverCapabilities& capabilities,
    const std::optional<RoomAcousticMeasurementRequest>& activeRequest) {
    // A zero ID would equal a zero ID in a payload and pass requireParticipant, so it is refused
    // before any comparison.
    if (participant.isZero()) fail(Case::unauthenticatedParticipant);
    if (!capabilities.supportsRoomAcousticMeasurement()) fail(Case::unsupportedCapability);

    if (direction == Direction::measurementDeviceToHost) {
        if (const auto* report = message.getIf<Kind::roomAcousticMeasurementReport>()) {
            return admitReport(report->payload, participant, activeRequest);
        }
        if (const auto* status = message.getIf<Kind::roomAcousticMeasurementStatus>()) {
            return admitStatus(status->payload, participant, activeRequest);
        }
    } else if (const auto* control = message.getIf<Kind::roomAcousticMeasurement>()) {
        checkPayload([&] { control->payload.validate(); });
        return admitHostControl(control->payload, participant, activeRequest);
    }
    // Reached when the kind does not fit the direction, for instance a status going from the host
    // to the measuring device.
    fail(Case::invalidDirection);
}

void RoomAcousticMeasurementWireAdmission::admitHostControl(
    const RoomAcousticMeasurementControl& control, const DeviceID& participant,
    const std::optional<RoomAcousticMeasurementRequest>& activeRequest) {
    using Control = RoomAcousticMeasurementControl;
    if (const auto* prepare = std::get_if<Control::Prepare>(&control.value)) {
        requireParticipant(prepare->request.measurementDeviceID, participant);
        if (!activeRequest) return;
        // A repeat of the running request passes; a prepare that differs in any compared field is
        // refused while another run is active.
        if (!(prepare->request == *activeRequest)) fail(Case::mismatchedChallenge);
        return;
    }
    const auto& request = requireActive(activeRequest);
    if (const auto* startAt = std::get_if<Control::StartAt>(&control.value)) {
        requireParticipant(startAt->start.measurementDeviceID, participant);
        try {
            startAt->start.validate(request);
        } catch (const RoomAcousticMeasurementProtocolError&) {
            // The control's own check already ran in admit, so a failure here is about the request
            // and does not go through checkPayload.
            fail(Case::mismatchedChallenge);
        }
        return;
    }
    // Prepare and StartAt have returned by now. A further alternative would need its own branch
    // above, or std::get throws std::bad_variant_access instead of an admission error.
    const auto& cancel = std::get<Control::Cancel>(control.value);
    requireParticipant(cancel.measurementDeviceID, participant);
    if (cancel.sessionID != request.sessionID || cancel.challengeID != request.challengeID ||
        cancel.measurementDeviceID != request.measurementDeviceID) {
        fail(Case::mismatchedChallenge);
    }
}

}  // namespace quorvel
