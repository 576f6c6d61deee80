#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/acoustic/listener_optimization_mode.hpp"
#include "core/room/acoustic_band_response_measurement.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The room measurement between the host and the measuring iPhone at the
// listening position: one request per speaker, the common-clock start, the
// phone's phase reports and its numbers-only result. Plain values; any thread.

namespace quorvel {

// What the measuring device must record for one speaker. The privacy flags
// travel with every request so the device can refuse one that breaks them.
struct RoomAcousticMeasurementRequest {
    std::uint16_t protocolVersion = 0;
    Uuid sessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    DeviceID speakerDeviceID;
    Bytes sessionBindingToken;
    std::uint64_t placementRevision = 0;
    Bytes speakerRouteFingerprint;
    ListenerOptimizationMode optimizationMode = ListenerOptimizationMode::personal;
    std::uint64_t captureDurationMilliseconds = 0;
    AcousticChirpSpecification signal;
    bool requiresLocalUserApproval = false;
    bool rawAudioMustRemainOnDevice = false;
    bool automaticCorrectionApplicationAllowed = false;

    // Throws RoomAcousticMeasurementProtocolError at the first broken rule.
    void validate() const;

    bool operator==(const RoomAcousticMeasurementRequest&) const = default;
};

// When to listen: the host-clock instant at which the speaker emits, read on
// the named device-clock calibration.
struct RoomAcousticMeasurementStart {
    std::uint16_t protocolVersion = 0;
    Uuid sessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    DeviceID speakerDeviceID;
    Uuid clockSessionID;
    Uuid clockGeneration;
    Uuid clockCalibrationID;
    std::uint64_t targetHostEmissionTimeNanoseconds = 0;

    // The start of `request`; checks nothing.
    static RoomAcousticMeasurementStart forRequest(std::uint16_t protocolVersion,
                                                   const RoomAcousticMeasurementRequest& request,
                                                   Uuid clockSessionID, Uuid clockGeneration,
                                                   Uuid clockCalibrationID,
                                                   std::uint64_t targetHostEmissionTimeNanoseconds);

    // The request's own check first, then whether this start answers it.
    // Whether the target lies ahead is the coordinator's to decide.
    void validate(const RoomAcousticMeasurementRequest& request) const;

    bool operator==(const RoomAcousticMeasurementStart&) const = default;
};

struct RoomAcousticMeasurementControl {
    struct Prepare {
        RoomAcousticMeasurementRequest request;
        bool operator==(const Prepare&) const = default;
    };
    struct StartAt {
        RoomAcousticMeasurementStart start;
        bool operator==(const StartAt&) const = default;
    };
    struct Cancel {
        std::uint16_t protocolVersion = 0;
        Uuid sessionID;
        Uuid challengeID;
        DeviceID measurementDeviceID;
        bool operator==(const Cancel&) const = default;
    };

    std::variant<Prepare, StartAt, Cancel> value;

    // A control on its own, without the request it belongs to: a prepare's
    // request check, else invalidContext for every broken rule.
    void validate() const;

    bool operator==(const RoomAcousticMeasurementControl&) const = default;
};

enum class RoomAcousticMeasurementPhase {
    awaitingLocalApproval,
    ready,
    measuring,
    analyzing,
    completed,
    cancelled,
    rejected,
    failed,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementPhase, "awaitingLocalApproval", "ready", "measuring",
                   "analyzing", "completed", "cancelled", "rejected", "failed");

enum class RoomAcousticMeasurementFailure {
    authorizationDenied,
    microphonePermissionDenied,
    unsupportedRoute,
    clockSynchronizationUnavailable,
    busy,
    interrupted,
    signalNotFound,
    lowSignalQuality,
    invalidRequest,
    startDeadlineMissed,
    measurementFailed,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementFailure, "authorizationDenied",
                   "microphonePermissionDenied", "unsupportedRoute",
                   "clockSynchronizationUnavailable", "busy", "interrupted", "signalNotFound",
                   "lowSignalQuality", "invalidRequest", "startDeadlineMissed",
                   "measurementFailed");

// The measuring device's phase report; `failure` belongs to the rejected and
// failed phases only (the validator enforces it, decoding does not).
struct RoomAcousticMeasurementStatus {
    std::uint16_t protocolVersion = 0;
    Uuid sessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    RoomAcousticMeasurementPhase phase = RoomAcousticMeasurementPhase::awaitingLocalApproval;
    std::optional<RoomAcousticMeasurementFailure> failure;

    // A status about `request`; checks nothing.
    static RoomAcousticMeasurementStatus forRequest(
        std::uint16_t protocolVersion, const RoomAcousticMeasurementRequest& request,
        RoomAcousticMeasurementPhase phase,
        std::optional<RoomAcousticMeasurementFailure> failure = std::nullopt);

    // invalidContext for every broken rule, a wrong version included.
    void validate() const;

    bool operator==(const RoomAcousticMeasurementStatus&) const = default;
};

// The measuring device's result for one speaker: the request's context echoed
// back, the analysed numbers and six bands; never any audio.
struct RoomAcousticMeasurementReport {
    std::uint16_t protocolVersion = 0;
    Uuid sessionID;
    Uuid challengeID;
    DeviceID measurementDeviceID;
    DeviceID speakerDeviceID;
    std::uint64_t placementRevision = 0;
    Bytes speakerRouteFingerprint;
    ListenerOptimizationMode optimizationMode = ListenerOptimizationMode::personal;
    double directPathDelayMilliseconds = 0;
    double relativeLevelDBFS = 0;
    double signalToNoiseRatioDB = 0;
    double confidence = 0;
    std::vector<AcousticBandResponseMeasurement> bandMeasurements;
    bool rawAudioWasDiscarded = false;
    bool requiresUserReview = false;
    bool automaticCorrectionApplicationAllowed = false;

    // The request's own check first, then whether this report answers it
    // and carries six sound bands under the privacy flags.
    void validate(const RoomAcousticMeasurementRequest& request) const;

    bool operator==(const RoomAcousticMeasurementReport&) const = default;
};

QUORVEL_JSON_DECLARE(RoomAcousticMeasurementRequest);
QUORVEL_JSON_DECLARE(RoomAcousticMeasurementStart);
QUORVEL_JSON_DECLARE(RoomAcousticMeasurementControl);
QUORVEL_JSON_DECLARE(RoomAcousticMeasurementStatus);
QUORVEL_JSON_DECLARE(RoomAcousticMeasurementReport);

}  // namespace quorvel
