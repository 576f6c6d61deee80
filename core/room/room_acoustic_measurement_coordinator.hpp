#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/acoustic/acoustic_chirp_specification.hpp"
#include "core/acoustic/listener_optimization_mode.hpp"
#include "core/acoustic/speaker_node.hpp"
#include "core/clock/device_clock_messages.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

namespace RoomAcousticMeasurementCoordinatorLimits {
inline constexpr std::size_t maximumSpeakerCount = 4;
// The first prepare of a speaker and one retry.
inline constexpr std::int64_t maximumPrepareAttempts = 2;
inline constexpr std::uint64_t prepareTimeoutNanoseconds = 15'000'000'000;
// How long after the end of the capture window the report may take.
inline constexpr std::uint64_t reportGraceNanoseconds = 2'000'000'000;
}  // namespace RoomAcousticMeasurementCoordinatorLimits

enum class RoomAcousticMeasurementCoordinatorPhase {
    idle,
    awaitingReady,
    readyToSchedule,
    awaitingReport,
    completed,
    cancelled,
    failed,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementCoordinatorPhase, "idle", "awaitingReady",
                   "readyToSchedule", "awaitingReport", "completed", "cancelled", "failed");

enum class RoomAcousticMeasurementCoordinatorErrorCase {
    remoteFailure,
    invalidConfiguration,
    invalidTransition,
    unexpectedStatus,
    unexpectedReport,
    clockContextChanged,
    speakerContextChanged,
    retryLimitReached,
    timedOut,
};

QUORVEL_ENUM_NAMES(RoomAcousticMeasurementCoordinatorErrorCase, "remoteFailure",
                   "invalidConfiguration", "invalidTransition", "unexpectedStatus",
                   "unexpectedReport", "clockContextChanged", "speakerContextChanged",
                   "retryLimitReached", "timedOut");

// Why a step of a room measurement run was refused or why the run ended.
// `remoteFailure` carries the measuring device's reason. No text of its own.
class RoomAcousticMeasurementCoordinatorError : public std::exception {
public:
    using Case = RoomAcousticMeasurementCoordinatorErrorCase;

    explicit RoomAcousticMeasurementCoordinatorError(Case c) : case_(c) {}
    static RoomAcousticMeasurementCoordinatorError remoteFailure(
        RoomAcousticMeasurementFailure reason) {
        RoomAcousticMeasurementCoordinatorError error(Case::remoteFailure);
        error.reason_ = reason;
        return error;
    }

    Case errorCase() const { return case_; }
    // Present exactly for remoteFailure.
    std::optional<RoomAcousticMeasurementFailure> remoteReason() const { return reason_; }
    // "RoomAcousticMeasurementCoordinatorError.<case>", for logs.
    const char* what() const noexcept override;

    bool operator==(const RoomAcousticMeasurementCoordinatorError& other) const {
        return case_ == other.case_ && reason_ == other.reason_;
    }

private:
    Case case_;
    std::optional<RoomAcousticMeasurementFailure> reason_;
};

// What the speaker must emit and when: the request's chirp for the request's
// speaker, at the start's host instant on the start's clock binding.
struct RoomAcousticScheduledEmission {
    RoomAcousticMeasurementRequest request;
    RoomAcousticMeasurementStart start;

    const DeviceID& speakerDeviceID() const { return request.speakerDeviceID; }
    const AcousticChirpSpecification& signal() const { return request.signal; }

    bool operator==(const RoomAcousticScheduledEmission&) const = default;
};

// What the owner must do after one step: send `controls` to the measuring
// device in order, schedule the emission, hand on the completed reports, or
// report that the run ended in failure.
struct RoomAcousticMeasurementCoordinatorOutput {
    std::vector<RoomAcousticMeasurementControl> controls;
    std::optional<RoomAcousticScheduledEmission> scheduledEmission;
    std::optional<std::vector<RoomAcousticMeasurementReport>> completedReports;
    std::optional<RoomAcousticMeasurementCoordinatorError> failure;

    bool operator==(const RoomAcousticMeasurementCoordinatorOutput&) const = default;
};

// The host's state machine of one room measurement run over one to four
// speakers, measured one after the other by the one measuring iPhone. It
// never sends, sleeps or reads a clock: each step takes what just happened
// with the caller's monotonic instant, and returns what to send and
// schedule. It times the wait for the phone to become ready and for each
// report; between `ready` and `scheduleStart` it times nothing, since the
// owner waits for the speaker there on its own terms. A refused step throws
// and leaves the run as it was, except where a step names otherwise. A plain
// value; its owner serialises every call (the host's main actor).
class RoomAcousticMeasurementCoordinator {
public:
    using Phase = RoomAcousticMeasurementCoordinatorPhase;
    using Output = RoomAcousticMeasurementCoordinatorOutput;

    // Builds one request per speaker, each with a fresh challenge from
    // `makeIdentifier`. Throws RoomAcousticMeasurementCoordinatorError
    // (invalidConfiguration), or a speaker's capability error unchanged
    // (AdaptiveAcousticSpaceValidationError).
    static RoomAcousticMeasurementCoordinator make(
        Uuid runID, DeviceID measurementDeviceID, Bytes sessionBindingToken,
        ListenerOptimizationMode optimizationMode, std::span<const SpeakerNode> speakers,
        std::uint64_t captureDurationMilliseconds, AcousticChirpSpecification signal,
        const std::function<Uuid()>& makeIdentifier = Uuid::random);

    const Uuid& runID() const { return runID_; }
    const DeviceID& measurementDeviceID() const { return measurementDeviceID_; }
    const std::vector<DeviceID>& orderedSpeakerIDs() const { return orderedSpeakerIDs_; }
    Phase phase() const { return phase_; }
    std::int64_t currentSpeakerIndex() const { return currentSpeakerIndex_; }
    const std::vector<RoomAcousticMeasurementReport>& completedReports() const {
        return completedReports_;
    }
    const std::optional<RoomAcousticMeasurementCoordinatorError>& lastError() const {
        return lastError_;
    }
    const std::vector<RoomAcousticMeasurementRequest>& requests() const { return requests_; }
    const std::optional<RoomAcousticMeasurementStart>& activeStart() const { return activeStart_; }
    std::int64_t currentPrepareAttempts() const { return currentPrepareAttempts_; }
    std::optional<std::uint64_t> deadlineNanoseconds() const { return deadlineNanoseconds_; }

    // The current speaker's request; absent once past the last speaker.
    std::optional<RoomAcousticMeasurementRequest> currentRequest() const;

    Output begin(std::uint64_t nowNanoseconds);
    Output retryPrepare(std::uint64_t nowNanoseconds);
    // The status's own check error passes through unchanged.
    Output handle(const RoomAcousticMeasurementStatus& status);
    // The start's own check error passes through unchanged.
    Output scheduleStart(const DeviceClockCalibration& clockCalibration,
                         std::uint64_t targetHostEmissionTimeNanoseconds,
                         std::uint64_t nowNanoseconds);
    // A report after the deadline ends the run before it is checked.
    Output handle(const RoomAcousticMeasurementReport& report, const SpeakerNode& speaker,
                  std::uint64_t nowNanoseconds);
    // Never fails; an ended run sends nothing.
    Output cancel();
    // A cancel and `timedOut` once the deadline has passed; else nothing.
    std::optional<Output> checkTimeout(std::uint64_t nowNanoseconds);

    bool operator==(const RoomAcousticMeasurementCoordinator&) const = default;

private:
    RoomAcousticMeasurementCoordinator() = default;

    bool hasCurrentSpeaker() const;
    const RoomAcousticMeasurementRequest& current() const;
    RoomAcousticMeasurementControl currentCancel() const;
    Output prepareOutput() const;
    void armPrepareDeadline(std::uint64_t nowNanoseconds);
    void end(Phase phase);

    Uuid runID_;
    DeviceID measurementDeviceID_;
    std::vector<DeviceID> orderedSpeakerIDs_;
    Phase phase_ = Phase::idle;
    std::int64_t currentSpeakerIndex_ = 0;
    std::vector<RoomAcousticMeasurementReport> completedReports_;
    std::optional<RoomAcousticMeasurementCoordinatorError> lastError_;
    std::vector<RoomAcousticMeasurementRequest> requests_;
    std::optional<RoomAcousticMeasurementStart> activeStart_;
    std::int64_t currentPrepareAttempts_ = 0;
    std::optional<std::uint64_t> deadlineNanoseconds_;
};

}  // namespace quorvel
