/*
 * Plays the phone's side of a room measurement as a state machine driven by control messages and
 * queue timers. A prepare that passes its checks creates the attempt, a start turns the host's
 * instant into a range of capture samples and sets two timers, and the second timer takes the
 * capture, analyses it and sends the result. The attempt is the shared state: its presence and
 * step decide how a message is answered, and dropping it cancels its timers as well.
 */
#include "tools/receiver-sim/room/simulated_room_measuring_receiver.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/room/room_acoustic_measurement_analysis_error.hpp"
#include "core/room/room_acoustic_measurement_limits.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = RoomAcousticMeasurementPhase;
using Failure = RoomAcousticMeasurementFailure;

constexpr std::uint16_t kVersion = RoomAcousticMeasurementLimits::protocolVersion;

// Rounds to the nearest whole sample: at 48000 Hz, 500 ms gives 24000.
std::int64_t samplesOf(double rate, double milliseconds) {
    return static_cast<std::int64_t>(std::round(rate * milliseconds / 1000));
}

}  // namespace

// The constructor is private, so std::make_shared could not reach it. Shared ownership is required
// because after() relies on weak_from_this().
std::shared_ptr<SimulatedRoomMeasuringReceiver> SimulatedRoomMeasuringReceiver::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedRoomMeasuringReceiver>(
        new SimulatedRoomMeasuringReceiver(std::move(queue), std::move(options), std::move(send)));
}

SimulatedRoomMeasuringReceiver::SimulatedRoomMeasuringReceiver(std::shared_ptr<TaskRunner> queue,
                                                               Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

// The queued closure holds only a weak pointer, so a pending timer does not keep the receiver
// alive. If the receiver is gone when the timer fires, the task is skipped.
template <class Task>
TaskHandle SimulatedRoomMeasuringReceiver::after(std::chrono::nanoseconds delay, Task task) {
    return queue_->postDelayed(delay, [weak = weak_from_this(), task = std::move(task)]() mutable {
        if (auto self = weak.lock()) task(*self);
    });
}

void SimulatedRoomMeasuringReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedRoomMeasuringReceiver::report(const Uuid& session, const Uuid& challenge, Phase phase,
                                            std::optional<Failure> failure) {
    say(std::string("room measurement: ") + std::string(caseName(phase)) +
        (failure ? " (" + std::string(caseName(*failure)) + ")" : ""));
    send_(ControlMessage::make<Kind::roomAcousticMeasurementStatus>(RoomAcousticMeasurementStatus{
        kVersion, session, challenge, options_.receiver, phase, failure}));
}

// Cancels the timers before the attempt goes, so none of them can act on a later attempt. Calling
// it with no attempt does nothing.
void SimulatedRoomMeasuringReceiver::drop() {
    if (!attempt_) return;
    for (auto& timer : attempt_->timers) timer.cancel();
    attempt_.reset();
}

void SimulatedRoomMeasuringReceiver::fail(Phase phase, Failure failure) {
    if (!attempt_) return;
    // Copied because drop() destroys the attempt that holds the request, and the report still
    // needs its two IDs.
    const auto request = attempt_->request;
    drop();
    report(request.sessionID, request.challengeID, phase, failure);
}

void SimulatedRoomMeasuringReceiver::stop() {
    drop();
}

void SimulatedRoomMeasuringReceiver::handle(const RoomAcousticMeasurementControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* prepare =
            std::get_if<RoomAcousticMeasurementControl::Prepare>(&control.value)) {
        this->prepare(prepare->request);
    } else if (const auto* start =
                   std::get_if<RoomAcousticMeasurementControl::StartAt>(&control.value)) {
        startAt(start->start);
    } else {
        cancel(std::get<RoomAcousticMeasurementControl::Cancel>(control.value));
    }
}

void SimulatedRoomMeasuringReceiver::prepare(const RoomAcousticMeasurementRequest& request) {
    // A request that names no measurement cannot be answered in a valid status.
    if (request.sessionID.isZero() || request.challengeID.isZero()) return;
    const auto refuse = [&](Failure failure) {
        report(request.sessionID, request.challengeID, Phase::rejected, failure);
    };
    // Only a scheduled or measuring attempt blocks a new request; one that is merely ready can be
    // replaced. Refusals from here down to the token check leave a ready attempt in place.
    if (attempt_ && attempt_->step != Step::ready) return refuse(Failure::busy);
    try {
        request.validate();
    } catch (const RoomAcousticMeasurementProtocolError&) {
        return refuse(Failure::invalidRequest);
    }
    if (request.measurementDeviceID != options_.receiver) return refuse(Failure::invalidRequest);
    if (!options_.inSession || !options_.inSession()) return refuse(Failure::invalidRequest);
    // The token is compared only within the same session ID. A request with another session ID
    // passes and becomes the remembered run below.
    if (run_ && run_->first == request.sessionID && run_->second != request.sessionBindingToken) {
        return refuse(Failure::invalidRequest);
    }
    // Recorded before the simulated faults are looked at, so a request refused by one of them
    // still fixes the token for its run.
    run_.emplace(request.sessionID, request.sessionBindingToken);
    // A new request replaces one that has not begun.
    drop();
    const auto& faults = options_.faults;
    if (faults.busy) return refuse(Failure::busy);
    if (faults.bluetoothRoute) return refuse(Failure::unsupportedRoute);
    // Sent before the two permission faults, so the host sees the approval phase first and the
    // rejection after it.
    report(request.sessionID, request.challengeID, Phase::awaitingLocalApproval);
    if (faults.deny) return refuse(Failure::authorizationDenied);
    if (faults.noMicrophonePermission) return refuse(Failure::microphonePermissionDenied);
    attempt_.emplace();
    attempt_->request = request;
    report(request.sessionID, request.challengeID, Phase::ready);
}

void SimulatedRoomMeasuringReceiver::startAt(const RoomAcousticMeasurementStart& start) {
    if (start.sessionID.isZero() || start.challengeID.isZero()) return;
    const auto refuse = [&](Failure failure) {
        report(start.sessionID, start.challengeID, Phase::rejected, failure);
    };
    // Refusing here and below leaves any ready attempt standing, so a valid start can still
    // follow. The later calls to fail() end the attempt instead.
    if (!attempt_) return refuse(Failure::invalidRequest);
    try {
        start.validate(attempt_->request);
    } catch (const RoomAcousticMeasurementProtocolError&) {
        return refuse(Failure::invalidRequest);
    }
    // A repeated start of the measurement already scheduled.
    if (attempt_->step != Step::ready) return;

    const auto& request = attempt_->request;
    auto& room = *options_.room;
    const auto device = options_.device;
    const std::uint64_t now = room.now();
    // The host's time is unsigned, while the clock arithmetic below is signed, so a value above
    // the signed maximum is turned away first.
    if (start.targetHostEmissionTimeNanoseconds >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(Phase::rejected, Failure::invalidRequest);
    }
    // The host's instant on this phone's own clock, then the capture's
    // first sample half a second before it.
    const std::int64_t target = room.hostTime(device, start.targetHostEmissionTimeNanoseconds);
    const std::int64_t captureStart =
        target - std::chrono::duration_cast<std::chrono::nanoseconds>(kLeadIn).count();
    // Both sides are on the device's clock. A target exactly 500 ms ahead puts the capture start
    // at the present instant and already counts as missed; 501 ms ahead leaves 1 ms.
    if (captureStart <= room.hostTime(device, now)) {
        return fail(Phase::failed, Failure::startDeadlineMissed);
    }
    const auto rate = room.device(device).nominalSampleRateHz;
    // Rounded up so that the first sample does not fall before the intended start: a position of
    // 1000.2 becomes sample 1001.
    attempt_->captureStartSample = static_cast<std::int64_t>(
        std::ceil(room.sampleTimeAt(device, room.roomTimeOfHostTime(device, captureStart))));
    attempt_->captureSamples = static_cast<std::size_t>(
        samplesOf(rate, static_cast<double>(request.captureDurationMilliseconds)));
    // The emission's place within the capture, counted from its first sample; the analyzer
    // receives it with the recording. At 48000 Hz the 500 ms lead-in makes it 24000.
    attempt_->emissionIndex =
        samplesOf(rate, static_cast<double>(std::chrono::milliseconds(kLeadIn).count()));
    attempt_->step = Step::scheduled;
    // Converted back from whole samples to room time, because the timers are measured against
    // room.now(). The end is the instant of the sample just after the last one captured.
    const auto firstSample = room.roomTimeOfSample(device, attempt_->captureStartSample);
    const auto end = room.roomTimeOfSample(
        device, attempt_->captureStartSample + static_cast<std::int64_t>(attempt_->captureSamples));
    // An instant already past gives a zero delay; the unsigned subtraction would otherwise wrap to
    // a huge value.
    const auto delay = [now](std::uint64_t at) {
        return std::chrono::nanoseconds(at > now ? static_cast<std::int64_t>(at - now) : 0);
    };
    attempt_->timers.push_back(after(delay(firstSample), [](SimulatedRoomMeasuringReceiver& self) {
        if (!self.attempt_) return;
        self.attempt_->step = Step::measuring;
        self.report(self.attempt_->request.sessionID, self.attempt_->request.challengeID,
                    Phase::measuring);
    }));
    // One millisecond past the last sample: the room renders only what has
    // happened.
    attempt_->timers.push_back(
        after(delay(end) + std::chrono::milliseconds(1),
              [](SimulatedRoomMeasuringReceiver& self) { self.finishCapture(); }));
}

// The device, session and challenge must all match the current attempt. Anything else is ignored
// without an answer, including a second cancel, since the first has already removed the attempt.
void SimulatedRoomMeasuringReceiver::cancel(const RoomAcousticMeasurementControl::Cancel& cancel) {
    if (!attempt_ || cancel.measurementDeviceID != options_.receiver ||
        cancel.sessionID != attempt_->request.sessionID ||
        cancel.challengeID != attempt_->request.challengeID) {
        return;
    }
    drop();
    report(cancel.sessionID, cancel.challengeID, Phase::cancelled);
}

void SimulatedRoomMeasuringReceiver::finishCapture() {
    if (!attempt_) return;
    auto& room = *options_.room;
    const auto device = options_.device;
    // A copy, because the completed status is sent after drop() and perhaps much later.
    const auto request = attempt_->request;
    const double rate = room.device(device).nominalSampleRateHz;
    auto capture = room.capture(device, attempt_->captureStartSample, attempt_->captureSamples);
    // Done once the capture has been taken. The cutoff trails the present by ten seconds and stays
    // at zero until that much time has passed.
    room.forgetBefore(room.now() > 10'000'000'000 ? room.now() - 10'000'000'000 : 0);
    report(request.sessionID, request.challengeID, Phase::analyzing);

    RoomAcousticMeasurementReport result;
    try {
        // Wipes the recording on every way out.
        result = analyzer_.analyze(capture, rate, attempt_->emissionIndex, request);
    } catch (const RoomAcousticMeasurementAnalysisError& error) {
        return fail(Phase::failed,
                    error.errorCase() == RoomAcousticMeasurementAnalysisErrorCase::signalNotFound
                        ? Failure::signalNotFound
                        : Failure::measurementFailed);
    }
    // The report faults are applied after a successful analysis, so they alter only the values
    // sent and not the course of the measurement.
    if (options_.faults.nanReport) {
        result.directPathDelayMilliseconds = std::numeric_limits<double>::quiet_NaN();
    }
    if (options_.faults.otherPlacementRevision) ++result.placementRevision;
    char line[160];
    std::snprintf(
        line, sizeof line, "room measurement: direct path after %.3f ms at %.1f dBFS, %.1f dB SNR",
        result.directPathDelayMilliseconds, result.relativeLevelDBFS, result.signalToNoiseRatioDB);
    say(line);
    // The attempt ends before delivery, so a new prepare is not refused as busy while a late
    // report is waiting.
    drop();
    // Works from its own copies of the request and result. The completed status goes out first,
    // then the report.
    const auto deliver = [request, result](SimulatedRoomMeasuringReceiver& self) {
        self.report(request.sessionID, request.challengeID, Phase::completed);
        self.send_(ControlMessage::make<Kind::roomAcousticMeasurementReport>(result));
    };
    if (options_.faults.lateReport.count() > 0) {
        (void)after(options_.faults.lateReport, deliver);
    } else {
        deliver(*this);
    }
}

}  // namespace quorvel
