/*
 * Takes a list of speakers through prepare, ready, start and report, one speaker at a time, with
 * each step returning the messages and emission the caller must carry out. `make` fixes the
 * requests up front, and an index into them says whose turn it is. The path for one speaker is
 * `begin`, a ready status, `scheduleStart`, then the report, which either moves the index on and
 * prepares the next speaker or completes the run. Phase, deadline and active start are shared by
 * the steps and change together, so a step that does not fit the phase is refused by an exception.
 */
#include "core/room/room_acoustic_measurement_coordinator.hpp"

#include <array>
#include <string>

#include "core/clock/device_clock_message_error.hpp"
#include "core/clock/distributed_audio_synchronization_error.hpp"
#include "core/room/room_acoustic_measurement_limits.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"

namespace quorvel {

namespace {

using Case = RoomAcousticMeasurementCoordinatorErrorCase;
using Phase = RoomAcousticMeasurementCoordinatorPhase;
using StatusPhase = RoomAcousticMeasurementPhase;
using Output = RoomAcousticMeasurementCoordinatorOutput;
namespace Limits = RoomAcousticMeasurementCoordinatorLimits;

[[noreturn]] void fail(Case c) {
    throw RoomAcousticMeasurementCoordinatorError(c);
}

// An instant that does not fit in 64 bits is a configuration fault, never a
// wrapped-around deadline in the past.
std::uint64_t addOrFail(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) fail(Case::invalidConfiguration);
    return sum;
}

// Used to turn milliseconds into nanoseconds, where any count above 18'446'744'073'709 ms no
// longer fits in 64 bits.
std::uint64_t multiplyOrFail(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) fail(Case::invalidConfiguration);
    return product;
}

// The deadline instant itself is still in time: with a deadline of 100, now 100 has not passed and
// 101 has. Without a deadline nothing ever passes.
bool hasPassed(const std::optional<std::uint64_t>& deadline, std::uint64_t now) {
    return deadline.has_value() && *deadline < now;
}

bool isOneOf(Phase phase, std::initializer_list<Phase> phases) {
    for (Phase candidate : phases) {
        if (candidate == phase) return true;
    }
    return false;
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so the returned
// pointer outlives the error object. It is indexed by the enumerator's value, so the names must
// stay in the order of the enumerators.
const char* RoomAcousticMeasurementCoordinatorError::what() const noexcept {
    static const auto names = [] {
        constexpr auto& cases = EnumCaseNames<Case>::names;
        std::array<std::string, cases.size()> result;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            result[i] = "RoomAcousticMeasurementCoordinatorError.";
            result[i].append(cases[i]);
        }
        return result;
    }();
    return names[static_cast<std::size_t>(case_)].c_str();
}

// Checks the whole set-up before it builds anything, then freezes one request per speaker in the
// order given. The coordinator stays local until every request has passed, so a failure at a later
// speaker leaves nothing half-built with the caller.
RoomAcousticMeasurementCoordinator RoomAcousticMeasurementCoordinator::make(
    Uuid runID, DeviceID measurementDeviceID, Bytes sessionBindingToken,
    ListenerOptimizationMode optimizationMode, std::span<const SpeakerNode> speakers,
    std::uint64_t captureDurationMilliseconds, AcousticChirpSpecification signal,
    const std::function<Uuid()>& makeIdentifier) {
    if (runID.isZero() || measurementDeviceID.isZero()) fail(Case::invalidConfiguration);
    if (sessionBindingToken.size() != RoomAcousticMeasurementLimits::sessionBindingTokenByteCount) {
        fail(Case::invalidConfiguration);
    }
    if (speakers.empty() || speakers.size() > Limits::maximumSpeakerCount) {
        fail(Case::invalidConfiguration);
    }
    // The phone cannot measure itself, and no speaker may appear twice. Comparing each entry with
    // the earlier ones covers every pair; four speakers need six comparisons.
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        if (speakers[i].deviceID == measurementDeviceID) fail(Case::invalidConfiguration);
        for (std::size_t j = 0; j < i; ++j) {
            if (speakers[j].deviceID == speakers[i].deviceID) fail(Case::invalidConfiguration);
        }
    }

    RoomAcousticMeasurementCoordinator coordinator;
    coordinator.runID_ = runID;
    coordinator.measurementDeviceID_ = measurementDeviceID;
    for (const auto& speaker : speakers) {
        speaker.capabilities.validate();
        // The run's identifier serves as the session of every request, so the fresh challenge is
        // what tells one speaker's messages from another's. The three flags at the end demand the
        // user's approval, keep raw audio on the device and forbid automatic correction.
        RoomAcousticMeasurementRequest request{RoomAcousticMeasurementLimits::protocolVersion,
                                               runID,
                                               makeIdentifier(),
                                               measurementDeviceID,
                                               speaker.deviceID,
                                               sessionBindingToken,
                                               speaker.placementRevision,
                                               speaker.routeFingerprint,
                                               optimizationMode,
                                               captureDurationMilliseconds,
                                               signal,
                                               true,
                                               true,
                                               false};
        try {
            request.validate();
        } catch (const RoomAcousticMeasurementProtocolError&) {
            fail(Case::invalidConfiguration);
        }
        coordinator.orderedSpeakerIDs_.push_back(speaker.deviceID);
        coordinator.requests_.push_back(std::move(request));
    }
    return coordinator;
}

std::optional<RoomAcousticMeasurementRequest> RoomAcousticMeasurementCoordinator::currentRequest()
    const {
    if (!hasCurrentSpeaker()) return std::nullopt;
    return current();
}

// The index stays on the last speaker when the run completes, so this is still true then; the
// phase, not this check, tells whether the run is over.
bool RoomAcousticMeasurementCoordinator::hasCurrentSpeaker() const {
    return currentSpeakerIndex_ >= 0 &&
           static_cast<std::size_t>(currentSpeakerIndex_) < requests_.size();
}

// Indexes without a check of its own, so callers must have seen `hasCurrentSpeaker` return true
// first.
const RoomAcousticMeasurementRequest& RoomAcousticMeasurementCoordinator::current() const {
    return requests_[static_cast<std::size_t>(currentSpeakerIndex_)];
}

RoomAcousticMeasurementControl RoomAcousticMeasurementCoordinator::currentCancel() const {
    return {RoomAcousticMeasurementControl::Cancel{RoomAcousticMeasurementLimits::protocolVersion,
                                                   current().sessionID, current().challengeID,
                                                   measurementDeviceID_}};
}

// Sends the stored request as it is, so a retry repeats the same challenge and a status answering
// either prepare is accepted.
Output RoomAcousticMeasurementCoordinator::prepareOutput() const {
    Output output;
    output.controls.push_back({RoomAcousticMeasurementControl::Prepare{current()}});
    return output;
}

// Replaces any earlier deadline, so a retry gets the full 15 seconds again: armed at 20 s, the
// wait ends after 35 s.
void RoomAcousticMeasurementCoordinator::armPrepareDeadline(std::uint64_t nowNanoseconds) {
    deadlineNanoseconds_ = addOrFail(nowNanoseconds, Limits::prepareTimeoutNanoseconds);
}

// Clearing the deadline keeps `checkTimeout` from firing on a run that is already over. The index
// and the reports collected so far are kept for the owner to read.
void RoomAcousticMeasurementCoordinator::end(Phase phase) {
    phase_ = phase;
    activeStart_.reset();
    deadlineNanoseconds_.reset();
}

// Works once per run, since no step leads back to idle. The first prepare counts as attempt one.
Output RoomAcousticMeasurementCoordinator::begin(std::uint64_t nowNanoseconds) {
    if (phase_ != Phase::idle || nowNanoseconds == 0) fail(Case::invalidTransition);
    if (!hasCurrentSpeaker()) fail(Case::invalidTransition);
    phase_ = Phase::awaitingReady;
    currentPrepareAttempts_ = 1;
    armPrepareDeadline(nowNanoseconds);
    return prepareOutput();
}

Output RoomAcousticMeasurementCoordinator::retryPrepare(std::uint64_t nowNanoseconds) {
    if (phase_ != Phase::awaitingReady || !hasCurrentSpeaker()) fail(Case::invalidTransition);
    // After `begin` the count is 1, so one retry raises it to 2 and the next is refused. That
    // refusal does not end the run; the deadline already set goes on running.
    if (currentPrepareAttempts_ >= Limits::maximumPrepareAttempts) fail(Case::retryLimitReached);
    // The attempt counts even when the step then fails: it was asked for.
    ++currentPrepareAttempts_;
    if (nowNanoseconds == 0) fail(Case::invalidTransition);
    armPrepareDeadline(nowNanoseconds);
    return prepareOutput();
}

// Matches the status to the current speaker by session, challenge and device before looking at the
// phase, so a late message about an earlier speaker is refused and changes nothing. The output
// stays empty unless the device reports a rejection or failure.
Output RoomAcousticMeasurementCoordinator::handle(const RoomAcousticMeasurementStatus& status) {
    status.validate();
    if (!hasCurrentSpeaker() || status.sessionID != current().sessionID ||
        status.challengeID != current().challengeID ||
        status.measurementDeviceID != measurementDeviceID_) {
        fail(Case::unexpectedStatus);
    }
    Output output;
    switch (status.phase) {
        // Waiting for approval does not extend the prepare deadline, so the user's answer has to
        // come within it.
        case StatusPhase::awaitingLocalApproval:
            if (phase_ != Phase::awaitingReady) fail(Case::unexpectedStatus);
            break;
        case StatusPhase::ready:
            // A second ready is accepted without effect, as can happen when both the first prepare
            // and its retry are answered.
            if (!isOneOf(phase_, {Phase::awaitingReady, Phase::readyToSchedule})) {
                fail(Case::unexpectedStatus);
            }
            phase_ = Phase::readyToSchedule;
            deadlineNanoseconds_.reset();
            break;
        case StatusPhase::measuring:
        case StatusPhase::analyzing:
        case StatusPhase::completed:
            // These are progress news and change nothing. Even `completed` does not finish the
            // speaker; that takes the report, and its deadline keeps running.
            if (phase_ != Phase::awaitingReport) fail(Case::unexpectedStatus);
            break;
        case StatusPhase::cancelled:
            // A cancelled run accepts this too, so the device may confirm a cancel that the host
            // sent itself.
            if (!isOneOf(phase_, {Phase::awaitingReady, Phase::readyToSchedule,
                                  Phase::awaitingReport, Phase::cancelled})) {
                fail(Case::unexpectedStatus);
            }
            end(Phase::cancelled);
            break;
        case StatusPhase::rejected:
        case StatusPhase::failed: {
            if (!isOneOf(phase_,
                         {Phase::awaitingReady, Phase::readyToSchedule, Phase::awaitingReport}) ||
                !status.failure) {
                fail(Case::unexpectedStatus);
            }
            auto error = RoomAcousticMeasurementCoordinatorError::remoteFailure(*status.failure);
            end(Phase::failed);
            lastError_ = error;
            output.failure = error;
            break;
        }
    }
    return output;
}

// Binds the emission to the phone's clock calibration and opens the wait for the report. Each
// check and sum that can refuse comes before the first change to the run, so after a refusal it is
// still ready to schedule and the caller can try again with a new calibration or target.
Output RoomAcousticMeasurementCoordinator::scheduleStart(
    const DeviceClockCalibration& clockCalibration, std::uint64_t targetHostEmissionTimeNanoseconds,
    std::uint64_t nowNanoseconds) {
    if (phase_ != Phase::readyToSchedule || !hasCurrentSpeaker()) fail(Case::invalidTransition);
    try {
        clockCalibration.validate();
    } catch (const DeviceClockMessageError&) {
        fail(Case::clockContextChanged);
    } catch (const DistributedAudioSynchronizationError&) {
        fail(Case::clockContextChanged);
    }
    // The calibration must belong to the measuring phone, and the target must lie strictly ahead;
    // a target equal to now is refused.
    if (clockCalibration.receiverID != measurementDeviceID_ ||
        !(nowNanoseconds < targetHostEmissionTimeNanoseconds)) {
        fail(Case::clockContextChanged);
    }
    const auto& request = current();
    auto start = RoomAcousticMeasurementStart::forRequest(
        RoomAcousticMeasurementLimits::protocolVersion, request, clockCalibration.sessionID,
        clockCalibration.generation, clockCalibration.calibrationID,
        targetHostEmissionTimeNanoseconds);
    start.validate(request);
    // The wait counts from the emission, not from now. With a target at 10 s and a capture of 1500
    // ms, the deadline is 10 + 1.5 + 2 = 13.5 s.
    const auto capture = multiplyOrFail(request.captureDurationMilliseconds, 1'000'000);
    const auto deadline = addOrFail(addOrFail(capture, Limits::reportGraceNanoseconds),
                                    targetHostEmissionTimeNanoseconds);

    deadlineNanoseconds_ = deadline;
    activeStart_ = start;
    phase_ = Phase::awaitingReport;
    Output output;
    output.controls.push_back({RoomAcousticMeasurementControl::StartAt{start}});
    output.scheduledEmission = RoomAcousticScheduledEmission{request, start};
    return output;
}

Output RoomAcousticMeasurementCoordinator::handle(const RoomAcousticMeasurementReport& report,
                                                  const SpeakerNode& speaker,
                                                  std::uint64_t nowNanoseconds) {
    if (phase_ != Phase::awaitingReport || !hasCurrentSpeaker()) fail(Case::unexpectedReport);
    if (!activeStart_ || nowNanoseconds == 0) fail(Case::unexpectedReport);
    // A late report ends the run and is thrown as an error instead of returned as an output, so no
    // cancel goes to the phone here.
    if (hasPassed(deadlineNanoseconds_, nowNanoseconds)) {
        end(Phase::failed);
        lastError_ = RoomAcousticMeasurementCoordinatorError(Case::timedOut);
        fail(Case::timedOut);
    }
    const auto& request = current();
    // A report that does not answer the request is refused while the run keeps waiting, so a
    // correct one can still arrive before the deadline.
    try {
        report.validate(request);
    } catch (const RoomAcousticMeasurementProtocolError&) {
        fail(Case::unexpectedReport);
    }
    // `speaker` is the caller's present view, compared with what the request froze in `make`. If
    // the placement or route has changed since, the numbers describe a set-up that no longer
    // exists.
    if (speaker.deviceID != request.speakerDeviceID ||
        speaker.placementRevision != request.placementRevision ||
        speaker.routeFingerprint != request.speakerRouteFingerprint) {
        fail(Case::speakerContextChanged);
    }

    completedReports_.push_back(report);
    activeStart_.reset();
    deadlineNanoseconds_.reset();
    // With two speakers, index 0 gives 1, which is not 2, so the run moves on; index 1 gives 2 and
    // completes it. The output then carries the reports of all speakers in measuring order.
    if (static_cast<std::size_t>(currentSpeakerIndex_) + 1 == requests_.size()) {
        phase_ = Phase::completed;
        Output output;
        output.completedReports = completedReports_;
        return output;
    }
    ++currentSpeakerIndex_;
    currentPrepareAttempts_ = 1;
    phase_ = Phase::awaitingReady;
    armPrepareDeadline(nowNanoseconds);
    return prepareOutput();
}

// Also sends a cancel from idle, before any prepare has gone out. A second call finds the run
// ended and returns an empty output.
Output RoomAcousticMeasurementCoordinator::cancel() {
    Output output;
    if (isOneOf(phase_, {Phase::idle, Phase::awaitingReady, Phase::readyToSchedule,
                         Phase::awaitingReport}) &&
        hasCurrentSpeaker()) {
        output.controls.push_back(currentCancel());
        end(Phase::cancelled);
    }
    return output;
}

// Meant to be called repeatedly: the expiry is reported once, because ending the run clears the
// deadline. While idle or ready to schedule there is no deadline, so nothing is returned however
// late it is.
std::optional<Output> RoomAcousticMeasurementCoordinator::checkTimeout(
    std::uint64_t nowNanoseconds) {
    if (!hasPassed(deadlineNanoseconds_, nowNanoseconds) || !hasCurrentSpeaker()) {
        return std::nullopt;
    }
    Output output;
    output.controls.push_back(currentCancel());
    output.failure = RoomAcousticMeasurementCoordinatorError(Case::timedOut);
    end(Phase::failed);
    lastError_ = output.failure;
    return output;
}

}  // namespace quorvel
