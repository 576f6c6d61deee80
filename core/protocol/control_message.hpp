#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/audio/program_audio_clock_messages.hpp"
#include "core/audio/program_audio_control.hpp"
#include "core/audio/program_audio_remote_command.hpp"
#include "core/audio/program_audio_status.hpp"
#include "core/clock/device_clock_messages.hpp"
#include "core/display/display_appearance_configuration.hpp"
#include "core/display/display_calibration_round.hpp"
#include "core/display/display_layout.hpp"
#include "core/input/remote_input_envelope.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/input/window_transfer.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/protocol/calibration_surface_validation.hpp"
#include "core/protocol/control_message_kind.hpp"
#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_role_upgrade_result.hpp"
#include "core/protocol/display_calibration_command.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/skin/speaker_skin_group.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/unlabelled_case.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test.hpp"
#include "core/surround/surround_group_pulse.hpp"
#include "core/video/cursor_overlay_configuration.hpp"
#include "core/video/receiver_statistics.hpp"
#include "core/video/stream_configuration.hpp"

namespace quorvel {

// The one message type of the control connection: every command, report,
// readiness notice, heartbeat, goodbye and pairing step either end sends.
// In JSON an object with exactly one case key. Nothing is range-checked at
// construction or decoding: consumers validate the payload they act on.
// An immutable value, safe to hand between threads.
struct ControlMessage {
    using Kind = ControlMessageKind;
    // A case whose payload is one unlabelled value, {"case": {"_0": …}}.
    template <Kind K, class P>
    using Unlabelled = UnlabelledCase<K, P>;

    // Cases with labelled values, members in their wire order.
    struct ReceiverReady {
        DeviceID receiver;
        std::uint16_t videoPort = 0;
        Bytes videoSessionToken;
        bool operator==(const ReceiverReady&) const = default;
    };
    struct CursorChannelReady {
        DeviceID receiver;
        std::uint16_t cursorPort = 0;
        Bytes videoSessionToken;  // the video session's token, repeated
        bool operator==(const CursorChannelReady&) const = default;
    };
    struct ProgramAudioReady {
        DeviceID receiver;
        std::uint16_t audioPort = 0;
        Bytes audioSessionToken;
        bool operator==(const ProgramAudioReady&) const = default;
    };
    struct InputControllerReady {
        DeviceID receiver;
        bool operator==(const InputControllerReady&) const = default;
    };
    struct BeginStream {
        DeviceID receiver;
        bool operator==(const BeginStream&) const = default;
    };
    struct StreamConfigurationReady {
        DeviceID receiver;
        Uuid configurationID;
        bool operator==(const StreamConfigurationReady&) const = default;
    };
    struct InputGrantAcknowledgement {
        Uuid grantID;
        bool operator==(const InputGrantAcknowledgement&) const = default;
    };
    struct InputGrantRevoked {
        Uuid grantID;
        bool operator==(const InputGrantRevoked&) const = default;
    };
    struct ReleaseAllInputs {
        Uuid grantID;
        bool operator==(const ReleaseAllInputs&) const = default;
    };
    struct RequestKeyFrame {
        DeviceID receiver;
        bool operator==(const RequestKeyFrame&) const = default;
    };
    struct CalibrationDeclined {
        Uuid sessionID;
        Uuid roundID;
        DeviceID cameraID;
        bool operator==(const CalibrationDeclined&) const = default;
    };
    // "_0" beside a label: the request's validation, echoed, and the verdict.
    struct CalibrationSurfaceValidationResponse {
        CalibrationSurfaceValidation validation;
        bool accepted = false;
        bool operator==(const CalibrationSurfaceValidationResponse&) const = default;
    };
    struct Ping {
        std::uint64_t sequence = 0;
        std::uint64_t sentNanoseconds = 0;  // sender's uptime clock
        bool operator==(const Ping&) const = default;
    };
    struct Pong {
        std::uint64_t sequence = 0;
        std::uint64_t sentNanoseconds = 0;  // the answered ping's value
        bool operator==(const Pong&) const = default;
    };
    struct Disconnect {
        std::string reason;
        bool operator==(const Disconnect&) const = default;
    };

    // One alternative per case, in the declared order of ControlMessageKind.
    using Value = std::variant<
        Unlabelled<Kind::pairingCommitment, PairingCommitment>,
        Unlabelled<Kind::pairingHello, PairingHello>,
        Unlabelled<Kind::trustedResumptionRequest, TrustedResumptionRequest>,
        Unlabelled<Kind::trustedResumptionResponse, TrustedResumptionResponse>,
        Unlabelled<Kind::pairingPINProof, PairingPINProof>,
        Unlabelled<Kind::pairingPINResponse, PairingPINResponse>,
        Unlabelled<Kind::pairingConfirmation, PairingConfirmation>,
        Unlabelled<Kind::identityClaim, IdentityClaim>,
        Unlabelled<Kind::receiverDescriptor, ReceiverDescriptor>, ReceiverReady, CursorChannelReady,
        ProgramAudioReady, Unlabelled<Kind::beginDeviceSession, DeviceSessionRequest>,
        Unlabelled<Kind::deviceSessionRoleUpgradeResult, DeviceSessionRoleUpgradeResult>,
        Unlabelled<Kind::referenceCalibrationSensorReady, ReferenceCalibrationSensorReadiness>,
        InputControllerReady, BeginStream,
        Unlabelled<Kind::streamConfiguration, StreamConfiguration>, StreamConfigurationReady,
        Unlabelled<Kind::cursorOverlayConfiguration, CursorOverlayConfiguration>,
        Unlabelled<Kind::displayAppearance, DisplayAppearanceConfiguration>,
        Unlabelled<Kind::speakerSkinGroupContext, SpeakerSkinGroupContext>,
        Unlabelled<Kind::speakerSkinGroupSelectionRequest, SpeakerSkinGroupSelectionRequest>,
        Unlabelled<Kind::speakerSkinGroupSelection, SpeakerSkinGroupSelectionCommand>,
        Unlabelled<Kind::speakerTest, ReceiverSpeakerTestControl>,
        Unlabelled<Kind::speakerTestReceipt, ReceiverSpeakerTestReceipt>,
        Unlabelled<Kind::surroundGroupPulse, SurroundGroupPulseControl>,
        Unlabelled<Kind::surroundGroupPulseReceipt, SurroundGroupPulseReceipt>,
        Unlabelled<Kind::acousticCalibration, AcousticCalibrationControl>,
        Unlabelled<Kind::acousticCalibrationStatus, AcousticCalibrationStatus>,
        Unlabelled<Kind::acousticCalibrationObservation, AcousticCalibrationObservation>,
        Unlabelled<Kind::listenerLocalization, ListenerLocalizationControl>,
        Unlabelled<Kind::listenerLocalizationStatus, ListenerLocalizationStatus>,
        Unlabelled<Kind::listenerArrivalObservation, ListenerArrivalObservation>,
        Unlabelled<Kind::speakerPlacementMotion, SpeakerPlacementMotionReport>,
        Unlabelled<Kind::roomAcousticMeasurement, RoomAcousticMeasurementControl>,
        Unlabelled<Kind::roomAcousticMeasurementStatus, RoomAcousticMeasurementStatus>,
        Unlabelled<Kind::roomAcousticMeasurementReport, RoomAcousticMeasurementReport>,
        Unlabelled<Kind::roomAcousticSpeakerEmission, RoomAcousticSpeakerEmissionControl>,
        Unlabelled<Kind::roomAcousticSpeakerEmissionReceipt, RoomAcousticSpeakerEmissionReceipt>,
        Unlabelled<Kind::programAudio, ProgramAudioControl>,
        Unlabelled<Kind::programAudioClockReply, ProgramAudioClockReply>,
        Unlabelled<Kind::programAudioStatus, ProgramAudioStatus>,
        Unlabelled<Kind::programAudioRemoteCommand, ProgramAudioRemoteCommand>,
        Unlabelled<Kind::deviceClock, DeviceClockControl>,
        Unlabelled<Kind::deviceClockReply, DeviceClockReply>,
        Unlabelled<Kind::deviceClockAcknowledgement, DeviceClockAcknowledgement>,
        Unlabelled<Kind::displayLayout, DisplayLayout>,
        Unlabelled<Kind::windowTransferRequest, WindowTransferRequest>,
        Unlabelled<Kind::windowTransferResponse, WindowTransferResponse>,
        Unlabelled<Kind::inputCapabilityRequest, RemoteInputCapabilityRequest>,
        Unlabelled<Kind::inputGrant, RemoteInputGrant>, InputGrantAcknowledgement,
        InputGrantRevoked, Unlabelled<Kind::input, RemoteInputEnvelope>, ReleaseAllInputs,
        Unlabelled<Kind::statistics, ReceiverStatistics>, RequestKeyFrame,
        Unlabelled<Kind::calibrationCommand, DisplayCalibrationCommand>,
        Unlabelled<Kind::calibrationObservation, DisplayCalibrationRound>, CalibrationDeclined,
        Unlabelled<Kind::calibrationSurfaceValidationRequest, CalibrationSurfaceValidation>,
        CalibrationSurfaceValidationResponse, Ping, Pong, Disconnect>;
    static_assert(std::variant_size_v<Value> == 66);

    // The case object type of a kind: an Unlabelled<K, P> or a labelled struct.
    template <Kind K>
    using Case = std::variant_alternative_t<static_cast<std::size_t>(K), Value>;

    Value value;

    // The copies, moves, destruction and comparison of the 66 cases are
    // compiled once, in control_message.cpp and control_message_copy.cpp,
    // not in every file that passes a message on.
    ControlMessage();  // the first case, with its payload's defaults
    explicit ControlMessage(Value v);
    ControlMessage(const ControlMessage&);
    ControlMessage(ControlMessage&&) noexcept;
    ControlMessage& operator=(const ControlMessage&);
    ControlMessage& operator=(ControlMessage&&) noexcept;
    ~ControlMessage();

    // One constructor per case: the unlabelled payload, or the labelled values
    // in wire order. Nothing is checked.
    template <Kind K, class... Args>
    static ControlMessage make(Args&&... args) {
        return ControlMessage(std::in_place_index<static_cast<std::size_t>(K)>,
                              Case<K>{std::forward<Args>(args)...});
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    std::string_view caseKey() const { return caseName(kind()); }

    template <Kind K>
    const Case<K>* getIf() const {
        return std::get_if<static_cast<std::size_t>(K)>(&value);
    }

    // The calibration cases' payload checks; every other case passes.
    // Throws ProtocolValidationError.
    void validateCalibrationPayload() const;

    // Same case and equal payloads; doubles compare numerically, so a NaN
    // anywhere makes a message unequal to itself.
    bool operator==(const ControlMessage&) const;

private:
    // Builds the case in place; compiled for every case in
    // control_message.cpp.
    template <std::size_t I>
    ControlMessage(std::in_place_index_t<I>, std::variant_alternative_t<I, Value>&& c);
};

// {"caseKey": {...}}. Encoding fails with JsonCodingError where a payload has
// no JSON form (a non-finite double); decoding fails with JsonCodingError,
// "Invalid number of keys found, expected one." unless exactly one member
// names a case.
QUORVEL_JSON_DECLARE(ControlMessage);

QUORVEL_JSON_DECLARE(ControlMessage::ReceiverReady);
QUORVEL_JSON_DECLARE(ControlMessage::CursorChannelReady);
QUORVEL_JSON_DECLARE(ControlMessage::ProgramAudioReady);
QUORVEL_JSON_DECLARE(ControlMessage::InputControllerReady);
QUORVEL_JSON_DECLARE(ControlMessage::BeginStream);
QUORVEL_JSON_DECLARE(ControlMessage::StreamConfigurationReady);
QUORVEL_JSON_DECLARE(ControlMessage::InputGrantAcknowledgement);
QUORVEL_JSON_DECLARE(ControlMessage::InputGrantRevoked);
QUORVEL_JSON_DECLARE(ControlMessage::ReleaseAllInputs);
QUORVEL_JSON_DECLARE(ControlMessage::RequestKeyFrame);
QUORVEL_JSON_DECLARE(ControlMessage::CalibrationDeclined);
QUORVEL_JSON_DECLARE(ControlMessage::CalibrationSurfaceValidationResponse);
QUORVEL_JSON_DECLARE(ControlMessage::Ping);
QUORVEL_JSON_DECLARE(ControlMessage::Pong);
QUORVEL_JSON_DECLARE(ControlMessage::Disconnect);

}  // namespace quorvel
