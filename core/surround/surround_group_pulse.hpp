#pragma once

#include <cstdint>
#include <optional>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/acoustic/acoustic_emission_phase.hpp"
#include "core/acoustic/prepare_start_cancel_control.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/receiver_speaker_test_authorization.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

// The payloads of the synchronized surround pulse: every receiver of a group
// plays one quiet burst at one common host-clock instant. The host sends
// `SurroundGroupPulseControl` (prepare, then startAt or cancel) per
// participant; each receiver answers with `SurroundGroupPulseReceipt`s.
// Decoding checks shape only; ranges are judged by the validation afterwards.

struct SurroundGroupPulseLimits {
    static constexpr std::uint8_t minimumParticipantCount = 2;
    static constexpr std::uint8_t maximumParticipantCount = 4;
    static constexpr std::uint64_t minimumStartLeadNanoseconds = 250'000'000;
    static constexpr std::uint64_t maximumStartLeadNanoseconds = 5'000'000'000;
    static constexpr std::uint64_t defaultStartLeadNanoseconds = 1'000'000'000;
    static constexpr std::uint64_t minimumDurationMilliseconds = 20;
    static constexpr std::uint64_t maximumDurationMilliseconds = 300;
    static constexpr double minimumFrequencyHz = 180.0;
    static constexpr double maximumFrequencyHz = 2000.0;

    // Throws SurroundGroupPulseError(invalidSignal) unless the tone lies within
    // 180 to 2000 Hz, 20 to 300 ms and -60 to -18 dBFS.
    static void validateSignal(double frequencyHz, std::uint64_t durationMilliseconds,
                               double targetPeakDBFS);
};

struct SurroundGroupPulsePrepare {
    Uuid groupID;
    Uuid pulseID;
    Uuid challengeID;
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    SurroundChannelRole channelRole = SurroundChannelRole::frontLeft;
    std::uint8_t participantCount = 0;
    ReceiverSpeakerTestAuthorization authorization =
        ReceiverSpeakerTestAuthorization::userInitiated;
    double frequencyHz = 0;
    std::uint64_t durationMilliseconds = 0;
    double targetPeakDBFS = 0;
    bool programAudioMustRemainMuted = false;
    bool microphoneInputMustNeverBeMonitored = false;

    // Throws SurroundGroupPulseError: invalidIdentifier, invalidSessionBinding
    // (token or a privacy flag), invalidClockBinding, invalidParticipantCount,
    // invalidSignal, in that order. Role and authorization are not checked.
    void validate() const;

    bool operator==(const SurroundGroupPulsePrepare&) const = default;
};

struct SurroundGroupPulseStart {
    Uuid groupID;
    Uuid pulseID;
    Uuid challengeID;
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    std::uint64_t targetHostPresentationTimeNanoseconds = 0;

    // The start that answers `prepare`, bound to the same session and clock.
    static SurroundGroupPulseStart answering(const SurroundGroupPulsePrepare& prepare,
                                             std::uint64_t targetHostPresentationTimeNanoseconds) {
        return {prepare.groupID,
                prepare.pulseID,
                prepare.challengeID,
                prepare.sessionID,
                prepare.receiverID,
                prepare.audioSessionToken,
                prepare.clockGeneration,
                prepare.clockCalibrationID,
                targetHostPresentationTimeNanoseconds};
    }

    // Receiver side: whether this start belongs to `prepare`.
    bool matches(const SurroundGroupPulsePrepare& prepare) const {
        return groupID == prepare.groupID && pulseID == prepare.pulseID &&
               challengeID == prepare.challengeID && sessionID == prepare.sessionID &&
               receiverID == prepare.receiverID && audioSessionToken == prepare.audioSessionToken &&
               clockGeneration == prepare.clockGeneration &&
               clockCalibrationID == prepare.clockCalibrationID;
    }

    // Throws SurroundGroupPulseError: invalidIdentifier, invalidSessionBinding,
    // invalidClockBinding, invalidPresentationTime (a target of 0 or one that
    // a signed 64-bit reader would see as negative).
    void validate() const;

    bool operator==(const SurroundGroupPulseStart&) const = default;
};

struct SurroundGroupPulseCancel {
    Uuid groupID;
    Uuid pulseID;
    Uuid challengeID;
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;

    static SurroundGroupPulseCancel cancelling(const SurroundGroupPulsePrepare& prepare) {
        return {prepare.groupID,   prepare.pulseID,    prepare.challengeID,
                prepare.sessionID, prepare.receiverID, prepare.audioSessionToken};
    }

    // Throws SurroundGroupPulseError: invalidIdentifier, invalidSessionBinding.
    void validate() const;

    bool operator==(const SurroundGroupPulseCancel&) const = default;
};

// {"prepare" | "startAt" | "cancel": {"_0": payload}}; validate() runs the
// held payload's own check.
using SurroundGroupPulseControl =
    PrepareStartCancelControl<SurroundGroupPulsePrepare, SurroundGroupPulseStart,
                              SurroundGroupPulseCancel>;

using SurroundGroupPulsePhase = AcousticEmissionPhase;

enum class SurroundGroupPulseFailure {
    authorizationDenied,
    unsupportedRoute,
    outputMuted,
    busy,
    clockSynchronizationFailed,
    startDeadlineMissed,
    playbackFailed,
    interrupted,
};

QUORVEL_ENUM_NAMES(SurroundGroupPulseFailure, "authorizationDenied", "unsupportedRoute",
                   "outputMuted", "busy", "clockSynchronizationFailed", "startDeadlineMissed",
                   "playbackFailed", "interrupted");

struct SurroundGroupPulseReceipt {
    Uuid groupID;
    Uuid pulseID;
    Uuid challengeID;
    Uuid sessionID;
    DeviceID receiverID;
    SurroundChannelRole channelRole = SurroundChannelRole::frontLeft;
    SurroundGroupPulsePhase phase = SurroundGroupPulsePhase::ready;
    AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn;
    double sampleRateHz = 0;
    double outputVolume = 0;
    std::optional<std::uint64_t> targetHostPresentationTimeNanoseconds;
    std::optional<std::uint64_t> targetReceiverPresentationTimeNanoseconds;
    std::optional<std::uint64_t> observedReceiverTimeNanoseconds;
    std::optional<SurroundGroupPulseFailure> failure;

    // Receiver side: a report on `prepare`; the identifiers and the role are
    // copied from it so that the host can bind the receipt to its pulse.
    static SurroundGroupPulseReceipt answering(
        const SurroundGroupPulsePrepare& prepare, SurroundGroupPulsePhase phase,
        AcousticAudioRouteKind route, double sampleRateHz, double outputVolume,
        std::optional<std::uint64_t> targetHostPresentationTimeNanoseconds,
        std::optional<std::uint64_t> targetReceiverPresentationTimeNanoseconds,
        std::optional<std::uint64_t> observedReceiverTimeNanoseconds,
        std::optional<SurroundGroupPulseFailure> failure) {
        return {prepare.groupID,
                prepare.pulseID,
                prepare.challengeID,
                prepare.sessionID,
                prepare.receiverID,
                prepare.channelRole,
                phase,
                route,
                sampleRateHz,
                outputVolume,
                targetHostPresentationTimeNanoseconds,
                targetReceiverPresentationTimeNanoseconds,
                observedReceiverTimeNanoseconds,
                failure};
    }

    // Throws SurroundGroupPulseError(invalidReceipt) for any broken rule. A
    // receipt without a failure must report the built-in route, so a
    // cancelled receipt from any other route never passes. Whether the receipt
    // belongs to a prepare is the coordinator's question, not this one's.
    void validate() const;

    bool operator==(const SurroundGroupPulseReceipt&) const = default;
};

QUORVEL_JSON_DECLARE(SurroundGroupPulsePrepare);
QUORVEL_JSON_DECLARE(SurroundGroupPulseStart);
QUORVEL_JSON_DECLARE(SurroundGroupPulseCancel);
QUORVEL_JSON_DECLARE(SurroundGroupPulseControl);
QUORVEL_JSON_DECLARE(SurroundGroupPulseReceipt);

}  // namespace quorvel
