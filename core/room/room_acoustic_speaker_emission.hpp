#pragma once

#include <cstdint>
#include <optional>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/acoustic/acoustic_emission_phase.hpp"
#include "core/acoustic/prepare_start_cancel_control.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The speaker's half of a room measurement: the host tells the emitting iPad
// to prepare, start or call off the chirp, and the iPad reports where the
// emission stands. Every message is bound to the speaker's audio session
// token and device-clock calibration. Plain values; any thread.

namespace quorvel {

struct RoomAcousticSpeakerEmissionPrepare {
    std::uint16_t protocolVersion = 0;
    Uuid measurementSessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    DeviceID speakerDeviceID;
    Uuid speakerSessionID;
    Bytes speakerAudioSessionToken;
    std::uint64_t placementRevision = 0;
    Bytes speakerRouteFingerprint;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    AcousticChirpSpecification signal;
    bool programAudioMustRemainMuted = false;
    bool microphoneInputMustNeverBeMonitored = false;

    // The prepare for the speaker of `request`. The request's own binding
    // token is deliberately not carried: the speaker's messages are bound by
    // its audio session token instead.
    static RoomAcousticSpeakerEmissionPrepare forRequest(
        std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
        Uuid speakerSessionID, Bytes speakerAudioSessionToken, Uuid clockGeneration,
        Uuid clockCalibrationID, bool programAudioMustRemainMuted,
        bool microphoneInputMustNeverBeMonitored);

    // Throws RoomAcousticSpeakerEmissionError: unsupportedVersion,
    // invalidIdentifier, invalidSessionBinding, invalidContext,
    // invalidClockBinding or invalidSignal, in that order.
    void validate() const;

    bool operator==(const RoomAcousticSpeakerEmissionPrepare&) const = default;
};

struct RoomAcousticSpeakerEmissionStart {
    std::uint16_t protocolVersion = 0;
    Uuid measurementSessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    DeviceID speakerDeviceID;
    Uuid speakerSessionID;
    Bytes speakerAudioSessionToken;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    std::uint64_t targetHostEmissionTimeNanoseconds = 0;

    static RoomAcousticSpeakerEmissionStart forPrepare(
        const RoomAcousticSpeakerEmissionPrepare& prepare,
        std::uint64_t targetHostEmissionTimeNanoseconds);
    // Whether this start belongs to `prepare`; the target time is not compared.
    bool matches(const RoomAcousticSpeakerEmissionPrepare& prepare) const;
    // invalidContext for every broken rule. A target with the top bit set
    // is refused: the speaker reads it as a signed instant.
    void validate() const;

    bool operator==(const RoomAcousticSpeakerEmissionStart&) const = default;
};

struct RoomAcousticSpeakerEmissionCancel {
    std::uint16_t protocolVersion = 0;
    Uuid measurementSessionID;
    Uuid challengeID;
    DeviceID speakerDeviceID;
    Uuid speakerSessionID;
    Bytes speakerAudioSessionToken;

    static RoomAcousticSpeakerEmissionCancel forPrepare(
        const RoomAcousticSpeakerEmissionPrepare& prepare);

    // invalidContext for every broken rule.
    void validate() const;

    bool operator==(const RoomAcousticSpeakerEmissionCancel&) const = default;
};

// {"prepare" | "startAt" | "cancel": {"_0": payload}}; validate() runs the
// payload's own check, whose error passes unchanged.
using RoomAcousticSpeakerEmissionControl =
    PrepareStartCancelControl<RoomAcousticSpeakerEmissionPrepare, RoomAcousticSpeakerEmissionStart,
                              RoomAcousticSpeakerEmissionCancel>;

using RoomAcousticSpeakerEmissionPhase = AcousticEmissionPhase;

enum class RoomAcousticSpeakerEmissionFailure {
    authorizationDenied,
    unsupportedRoute,
    outputMuted,
    busy,
    clockSynchronizationFailed,
    startDeadlineMissed,
    playbackFailed,
    interrupted,
    invalidRequest,
};

QUORVEL_ENUM_NAMES(RoomAcousticSpeakerEmissionFailure, "authorizationDenied", "unsupportedRoute",
                   "outputMuted", "busy", "clockSynchronizationFailed", "startDeadlineMissed",
                   "playbackFailed", "interrupted", "invalidRequest");

// The speaker's report. Which optional times it carries depends on the phase;
// the validator enforces that, decoding does not.
struct RoomAcousticSpeakerEmissionReceipt {
    std::uint16_t protocolVersion = 0;
    Uuid measurementSessionID;
    Uuid challengeID;
    DeviceID speakerDeviceID;
    Uuid speakerSessionID;
    RoomAcousticSpeakerEmissionPhase phase = RoomAcousticSpeakerEmissionPhase::ready;
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double sampleRateHz = 0;
    double outputVolume = 0;
    std::optional<std::uint64_t> targetHostEmissionTimeNanoseconds;
    std::optional<std::uint64_t> targetReceiverEmissionTimeNanoseconds;
    std::optional<std::uint64_t> observedReceiverTimeNanoseconds;
    std::optional<RoomAcousticSpeakerEmissionFailure> failure;

    static RoomAcousticSpeakerEmissionReceipt forPrepare(
        const RoomAcousticSpeakerEmissionPrepare& prepare, RoomAcousticSpeakerEmissionPhase phase,
        AcousticAudioRouteKind route, double sampleRateHz, double outputVolume,
        std::optional<std::uint64_t> targetHostEmissionTimeNanoseconds,
        std::optional<std::uint64_t> targetReceiverEmissionTimeNanoseconds,
        std::optional<std::uint64_t> observedReceiverTimeNanoseconds,
        std::optional<RoomAcousticSpeakerEmissionFailure> failure);
    // Whether this receipt answers `prepare`. A receipt carries no token or
    // clock identifiers; its binding to them rests on the prepare it answers.
    bool matches(const RoomAcousticSpeakerEmissionPrepare& prepare) const;
    // invalidReceipt for every broken rule, the phase's times included.
    void validate() const;

    bool operator==(const RoomAcousticSpeakerEmissionReceipt&) const = default;
};

QUORVEL_JSON_DECLARE(RoomAcousticSpeakerEmissionPrepare);
QUORVEL_JSON_DECLARE(RoomAcousticSpeakerEmissionStart);
QUORVEL_JSON_DECLARE(RoomAcousticSpeakerEmissionCancel);
QUORVEL_JSON_DECLARE(RoomAcousticSpeakerEmissionControl);
QUORVEL_JSON_DECLARE(RoomAcousticSpeakerEmissionReceipt);

}  // namespace quorvel
