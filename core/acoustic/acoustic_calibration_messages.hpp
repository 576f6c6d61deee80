#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/acoustic/acoustic_endpoint_latency.hpp"
#include "core/acoustic/acoustic_sample_clock.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The two-device chirp measurement exchanged between the host and each of
// the two receivers: what each device must do, when to start on the common
// clock, how far it got and what it measured. Plain values; any thread.

namespace quorvel {

// Which of the two devices plays first.
enum class AcousticCalibrationRole {
    initiator,
    responder,
};

QUORVEL_ENUM_NAMES(AcousticCalibrationRole, "initiator", "responder");

// What one device must do for one attempt of a measurement session.
struct AcousticCalibrationRequest {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID receiverID;
    DeviceID initiatorID;
    DeviceID responderID;
    Bytes sessionBindingToken;
    AcousticCalibrationRole role = AcousticCalibrationRole::initiator;
    std::uint64_t captureDurationMilliseconds = 0;
    std::uint64_t emissionOffsetMilliseconds = 0;
    std::uint64_t detectedEmissionOffsetMilliseconds = 0;
    AcousticChirpSpecification emittedChirp;
    AcousticChirpSpecification detectedChirp;
    bool requiresLocalUserApproval = false;
    bool rawAudioMustRemainOnDevice = false;

    // Throws AcousticCalibrationError (first failing rule): identifiers,
    // participants, role, token, timing and flags, chirp order, chirps.
    void validate() const;

    bool operator==(const AcousticCalibrationRequest&) const = default;
};

// The order to start a prepared request at a host-clock instant, which the
// receiver converts with the named device-clock calibration.
struct AcousticCalibrationStart {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID receiverID;
    Uuid clockSessionID;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    std::uint64_t targetHostEmissionTimeNanoseconds = 0;

    // The start of `request`, bound to the given clock calibration and target.
    static AcousticCalibrationStart forRequest(const AcousticCalibrationRequest& request,
                                               Uuid clockSessionID, Uuid clockGeneration,
                                               Uuid clockCalibrationID,
                                               std::uint64_t targetHostEmissionTimeNanoseconds);
    // Whether this start addresses the same attempt and device as `request`.
    bool matches(const AcousticCalibrationRequest& request) const;
    // Throws AcousticCalibrationError: invalidClockBinding, invalidStart.
    void validate() const;

    bool operator==(const AcousticCalibrationStart&) const = default;
};

// The host's command to one receiver: prepare, start or call off a measurement.
struct AcousticCalibrationControl {
    struct Prepare {
        AcousticCalibrationRequest request;
        bool operator==(const Prepare&) const = default;
    };
    struct StartAt {
        AcousticCalibrationStart start;
        bool operator==(const StartAt&) const = default;
    };
    struct Cancel {
        Uuid sessionID;
        Uuid challengeID;
        DeviceID receiverID;
        bool operator==(const Cancel&) const = default;
    };

    std::variant<Prepare, StartAt, Cancel> value;

    // Validates the payload of the case (AcousticCalibrationError).
    void validate() const;

    bool operator==(const AcousticCalibrationControl&) const = default;
};

// A receiver's progress with one request.
enum class AcousticCalibrationPhase {
    awaitingLocalApproval,
    ready,
    measuring,
    completed,
    cancelled,
    rejected,
    failed,
};

QUORVEL_ENUM_NAMES(AcousticCalibrationPhase, "awaitingLocalApproval", "ready", "measuring",
                   "completed", "cancelled", "rejected", "failed");

// Why a receiver rejected or failed a measurement.
enum class AcousticCalibrationFailure {
    authorizationDenied,
    microphonePermissionDenied,
    unsupportedRoute,
    outputMuted,
    busy,
    interrupted,
    signalNotFound,
    invalidExchangeOrder,
    lowSignalQuality,
    clockSynchronizationFailed,
    startDeadlineMissed,
    invalidRequest,
    measurementFailed,
};

QUORVEL_ENUM_NAMES(AcousticCalibrationFailure, "authorizationDenied", "microphonePermissionDenied",
                   "unsupportedRoute", "outputMuted", "busy", "interrupted", "signalNotFound",
                   "invalidExchangeOrder", "lowSignalQuality", "clockSynchronizationFailed",
                   "startDeadlineMissed", "invalidRequest", "measurementFailed");

// A receiver's phase report; `failure` belongs to the rejected and failed
// phases only (the validator enforces it, decoding does not).
struct AcousticCalibrationStatus {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID receiverID;
    AcousticCalibrationPhase phase = AcousticCalibrationPhase::awaitingLocalApproval;
    std::optional<AcousticCalibrationFailure> failure;

    // Throws AcousticCalibrationError::invalidObservation.
    void validate() const;

    bool operator==(const AcousticCalibrationStatus&) const = default;
};

// One device's result: the interval between the two chirps as it recorded
// them, with the clock and route that the interval has to be read against.
struct AcousticCalibrationObservation {
    Uuid sessionID;
    Uuid challengeID;
    DeviceID receiverID;
    DeviceID initiatorID;
    DeviceID responderID;
    AcousticCalibrationRole role = AcousticCalibrationRole::initiator;
    std::int64_t intervalSamples = 0;
    AcousticSampleClock sampleClock;
    AcousticEndpointLatency endpointLatency;
    double signalToNoiseRatioDB = 0;
    double multipathQuality = 0;

    bool operator==(const AcousticCalibrationObservation&) const = default;
    // Throws AcousticCalibrationError::invalidObservation, or the clock's or
    // latency's SpatialPositioningError unchanged.
    void validate() const;
};

QUORVEL_JSON_DECLARE(AcousticCalibrationRequest);
QUORVEL_JSON_DECLARE(AcousticCalibrationStart);
QUORVEL_JSON_DECLARE(AcousticCalibrationControl);
QUORVEL_JSON_DECLARE(AcousticCalibrationStatus);
QUORVEL_JSON_DECLARE(AcousticCalibrationObservation);

}  // namespace quorvel
