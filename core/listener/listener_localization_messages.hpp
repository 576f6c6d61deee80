#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/acoustic/acoustic_audio_route_kind.hpp"
#include "core/listener/listener_search_region_2d.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// Listener localization between the host and each participating receiver:
// the attempt, the per-receiver capture request, the host's commands, the
// receivers' progress and the arrival time each microphone heard. Plain
// values; any thread.

namespace quorvel {

// The sound the listener makes.
enum class ListenerAcousticCue {
    handClap,
    spokenPlosive,
};

QUORVEL_ENUM_NAMES(ListenerAcousticCue, "handClap", "spokenPlosive");

// One localization attempt, shared unchanged by every participant.
struct ListenerLocalizationRequest {
    Uuid sessionID;
    Uuid challengeID;
    ListenerAcousticCue cue = ListenerAcousticCue::handClap;
    ListenerSearchRegion2D searchRegion;
    bool allowsAutomaticGeometryCompensation = false;

    // Throws ListenerAcousticLocalizationError: invalidIdentifier for a
    // missing session or challenge, then the region's invalidSearchRegion.
    void validate() const;

    bool operator==(const ListenerLocalizationRequest&) const = default;
};

// The attempt as asked of one receiver, bound to its device session, clock
// calibration and placement revision.
struct ListenerMicrophoneCaptureRequest {
    ListenerLocalizationRequest localization;
    Uuid deviceSessionID;
    DeviceID receiverID;
    Uuid clockCalibrationID;
    std::uint64_t placementRevision = 0;
    std::uint64_t captureDurationMilliseconds = 0;
    bool requiresLocalUserApproval = false;
    bool rawAudioMustRemainOnDevice = false;

    // Throws the attempt's own error, then invalidSessionBinding for a
    // missing device session, receiver, calibration or revision, then
    // invalidTiming for a window outside 1,200...3,000 ms or a request that
    // does not ask the local user and keep the recording on the receiver.
    void validate() const;

    bool operator==(const ListenerMicrophoneCaptureRequest&) const = default;
};

struct ListenerLocalizationControl {
    struct Prepare {
        ListenerMicrophoneCaptureRequest request;
        bool operator==(const Prepare&) const = default;
    };
    struct Begin {
        Uuid sessionID;
        Uuid challengeID;
        Uuid deviceSessionID;
        DeviceID receiverID;
        Uuid clockCalibrationID;
        bool operator==(const Begin&) const = default;
    };
    struct Cancel {
        Uuid sessionID;
        Uuid challengeID;
        Uuid deviceSessionID;
        DeviceID receiverID;
        bool operator==(const Cancel&) const = default;
    };

    std::variant<Prepare, Begin, Cancel> value;

    // The receiver's admission of a decoded command: a prepare throws what
    // its capture request's check throws; a begin or a cancel throws
    // invalidSessionBinding unless it names a complete attempt. Whether it is
    // the attempt the receiver holds is the receiver's to judge.
    void validate() const;

    bool operator==(const ListenerLocalizationControl&) const = default;
};

enum class ListenerLocalizationPhase {
    awaitingLocalApproval,
    ready,
    listening,
    completed,
    cancelled,
    rejected,
    failed,
};

QUORVEL_ENUM_NAMES(ListenerLocalizationPhase, "awaitingLocalApproval", "ready", "listening",
                   "completed", "cancelled", "rejected", "failed");

enum class ListenerLocalizationFailure {
    authorizationDenied,
    microphonePermissionDenied,
    unsupportedRoute,
    clockSynchronizationUnavailable,
    busy,
    interrupted,
    signalNotFound,
    lowSignalQuality,
    invalidRequest,
    measurementFailed,
};

QUORVEL_ENUM_NAMES(ListenerLocalizationFailure, "authorizationDenied", "microphonePermissionDenied",
                   "unsupportedRoute", "clockSynchronizationUnavailable", "busy", "interrupted",
                   "signalNotFound", "lowSignalQuality", "invalidRequest", "measurementFailed");

// A receiver's progress; `failure` belongs to the rejected and failed phases
// only (the validator enforces it, decoding does not).
struct ListenerLocalizationStatus {
    Uuid sessionID;
    Uuid challengeID;
    Uuid deviceSessionID;
    DeviceID receiverID;
    ListenerLocalizationPhase phase = ListenerLocalizationPhase::awaitingLocalApproval;
    std::optional<ListenerLocalizationFailure> failure;

    // Throws ListenerAcousticLocalizationError(invalidObservation) for every
    // fault: a missing identifier, or a failure where the phase has none (or
    // none where it needs one).
    void validate() const;

    bool operator==(const ListenerLocalizationStatus&) const = default;
};

// When one microphone heard the cue, on the common clock, with the quality of
// the onset and of the clock it was timed on.
struct ListenerArrivalObservation {
    Uuid sessionID;
    Uuid challengeID;
    Uuid deviceSessionID;
    Uuid clockCalibrationID;
    DeviceID microphoneID;
    std::uint64_t arrivalMasterTimeNanoseconds = 0;
    AcousticAudioRouteKind inputRoute = AcousticAudioRouteKind::builtIn;
    std::uint64_t placementRevision = 0;
    double inputLatencyMilliseconds = 0;
    double signalToNoiseRatioDB = 0;
    double onsetConfidence = 0;
    double peakDBFS = 0;
    double clockConfidence = 0;
    double clockUncertaintyMilliseconds = 0;

    // Throws invalidObservation for a missing identifier, a zero arrival or
    // revision, or a measurement out of its range; unsupportedAudioRoute,
    // tested last, for any input other than the built-in microphone.
    void validate() const;

    bool operator==(const ListenerArrivalObservation&) const = default;
};

QUORVEL_JSON_DECLARE(ListenerLocalizationRequest);
QUORVEL_JSON_DECLARE(ListenerMicrophoneCaptureRequest);
QUORVEL_JSON_DECLARE(ListenerLocalizationControl);
QUORVEL_JSON_DECLARE(ListenerLocalizationStatus);
QUORVEL_JSON_DECLARE(ListenerArrivalObservation);

}  // namespace quorvel
