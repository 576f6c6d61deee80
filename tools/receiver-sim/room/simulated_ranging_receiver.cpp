/*
 * Acts as one device in a two-way chirp measurement inside a simulated room. Control messages
 * carry a single attempt from a checked request, through a scheduled chirp and recording, to the
 * detected arrival of the other device's chirp, and the distance between the two chirps in samples
 * is sent back. The start deadline, the beginning of the recording and its end are delayed tasks
 * held by the attempt, so dropping it cancels them. A start is accepted only for the request the
 * attempt holds. Injected faults change chosen steps on the way, and refusals and failures go out
 * as status messages.
 */
#include "tools/receiver-sim/room/simulated_ranging_receiver.hpp"

#include <cmath>
#include <cstdio>

#include "core/acoustic/acoustic_calibration_error.hpp"
#include "core/acoustic/acoustic_calibration_limits.hpp"
#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/acoustic/acoustic_detection_window_policy.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = AcousticCalibrationPhase;
using Failure = AcousticCalibrationFailure;
using FaultKind = SimulatedRangingFault::Kind;

// Rounds to the nearest whole sample: 12.5 ms at 44100 Hz is 551.25, which gives 551.
std::int64_t samplesOf(double rate, double milliseconds) {
    return static_cast<std::int64_t>(std::round(rate * milliseconds / 1000));
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr before any timer is set, because `after` relies on weak_from_this.
std::shared_ptr<SimulatedRangingReceiver> SimulatedRangingReceiver::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedRangingReceiver>(
        new SimulatedRangingReceiver(std::move(queue), std::move(options), std::move(send)));
}

SimulatedRangingReceiver::SimulatedRangingReceiver(std::shared_ptr<TaskRunner> queue,
                                                   Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

// The task holds only a weak reference, so a pending timer neither keeps the receiver alive nor
// runs once it is gone.
template <class Task>
TaskHandle SimulatedRangingReceiver::after(std::chrono::nanoseconds delay, Task task) {
    return queue_->postDelayed(delay, [weak = weak_from_this(), task = std::move(task)]() mutable {
        if (auto self = weak.lock()) task(*self);
    });
}

bool SimulatedRangingReceiver::has(FaultKind kind) const {
    for (const auto& fault : options_.faults) {
        if (fault.kind == kind) return true;
    }
    return false;
}

// The first fault of the kind wins. Zero can mean either an absent fault or one given as 0, so a
// caller that must tell them apart also asks `has`.
double SimulatedRangingReceiver::faultMilliseconds(FaultKind kind) const {
    for (const auto& fault : options_.faults) {
        if (fault.kind == kind) return fault.milliseconds;
    }
    return 0;
}

void SimulatedRangingReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedRangingReceiver::report(const Uuid& session, const Uuid& challenge, Phase phase,
                                      std::optional<Failure> failure) {
    say(std::string("ranging: ") + std::string(caseName(phase)) +
        (failure ? " (" + std::string(caseName(*failure)) + ")" : ""));
    send_(ControlMessage::make<Kind::acousticCalibrationStatus>(
        AcousticCalibrationStatus{session, challenge, options_.receiver, phase, failure}));
}

// Ends the attempt without sending a status; callers that owe the host an answer report it
// themselves.
void SimulatedRangingReceiver::drop() {
    if (!attempt_) return;
    for (auto& timer : attempt_->timers) timer.cancel();
    // A ready attempt has placed nothing in the room and its sample fields are still zero. From
    // `scheduled` on, the chirp is named by the same sample index that startAt gave to `emit`.
    if (attempt_->step != Step::ready) {
        options_.room->retract(options_.device,
                               attempt_->captureStartSample + attempt_->emissionIndex);
    }
    attempt_.reset();
}

void SimulatedRangingReceiver::fail(Phase phase, Failure failure) {
    if (!attempt_) return;
    // Copied because drop() destroys the attempt, while the report still needs its two
    // identifiers.
    const auto request = attempt_->request;
    drop();
    report(request.sessionID, request.challengeID, phase, failure);
}

void SimulatedRangingReceiver::stop() {
    drop();
}

void SimulatedRangingReceiver::handle(const AcousticCalibrationControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* prepare = std::get_if<AcousticCalibrationControl::Prepare>(&control.value)) {
        this->prepare(prepare->request);
    } else if (const auto* start =
                   std::get_if<AcousticCalibrationControl::StartAt>(&control.value)) {
        // Milliseconds become nanoseconds, so the default 2000 waits 2,000,000,000 ns. The attempt
        // stays `ready` meanwhile and can still be cancelled or replaced; startAt makes all its
        // checks when the delay is over, against the attempt held by then.
        const auto late = faultMilliseconds(FaultKind::late);
        if (has(FaultKind::late)) {
            after(std::chrono::nanoseconds(static_cast<std::int64_t>(late * 1e6)),
                  [start = start->start](SimulatedRangingReceiver& self) { self.startAt(start); });
        } else {
            startAt(start->start);
        }
    } else {
        cancel(std::get<AcousticCalibrationControl::Cancel>(control.value));
    }
}

void SimulatedRangingReceiver::prepare(const AcousticCalibrationRequest& request) {
    // A request that names no attempt cannot be answered in a valid status.
    if (request.sessionID.isZero() || request.challengeID.isZero()) return;
    const auto refuse = [&](Failure failure) {
        report(request.sessionID, request.challengeID, Phase::rejected, failure);
    };
    // A scheduled or measuring attempt is never displaced: a second request is turned away before
    // its contents are even checked.
    if (attempt_ && attempt_->step != Step::ready) return refuse(Failure::busy);
    try {
        request.validate();
    } catch (const AcousticCalibrationError&) {
        return refuse(Failure::invalidRequest);
    }
    if (request.receiverID != options_.receiver) return refuse(Failure::invalidRequest);
    // With no token source, or no current session, there is nothing to be bound to and the request
    // is refused.
    const auto token = options_.sessionToken ? options_.sessionToken() : std::nullopt;
    if (!token || *token != request.sessionBindingToken) return refuse(Failure::invalidRequest);
    // The chirps are checked apart from the request because their validity depends on this
    // device's sample rate.
    const auto rate = options_.room->device(options_.device).nominalSampleRateHz;
    try {
        request.emittedChirp.validate(rate);
        request.detectedChirp.validate(rate);
    } catch (const AcousticCalibrationError&) {
        return refuse(Failure::invalidRequest);
    }
    // A new attempt replaces one that has not begun.
    drop();
    // These refusals come after drop(), so an earlier ready attempt is gone even though the new
    // request is rejected. The checks above it leave that attempt in place.
    if (has(FaultKind::busy)) return refuse(Failure::busy);
    if (has(FaultKind::mute)) return refuse(Failure::outputMuted);
    if (has(FaultKind::bluetooth)) return refuse(Failure::unsupportedRoute);
    report(request.sessionID, request.challengeID, Phase::awaitingLocalApproval);
    // Approval is announced before it is denied, so the host sees `awaitingLocalApproval` and then
    // either `rejected` or `ready`.
    if (has(FaultKind::deny)) return refuse(Failure::authorizationDenied);
    attempt_.emplace();
    attempt_->request = request;
    // startAt cancels this timer once it has scheduled the attempt; the step check keeps it from
    // failing one that has already moved on.
    attempt_->timers.push_back(after(kStartDeadline, [](SimulatedRangingReceiver& self) {
        if (self.attempt_ && self.attempt_->step == Step::ready) {
            self.fail(Phase::failed, Failure::startDeadlineMissed);
        }
    }));
    report(request.sessionID, request.challengeID, Phase::ready);
}

void SimulatedRangingReceiver::startAt(const AcousticCalibrationStart& start) {
    if (start.sessionID.isZero() || start.challengeID.isZero()) return;
    const auto refuse = [&](Failure failure) {
        report(start.sessionID, start.challengeID, Phase::rejected, failure);
    };
    try {
        start.validate();
    } catch (const AcousticCalibrationError&) {
        return refuse(Failure::invalidRequest);
    }
    if (start.receiverID != options_.receiver) return refuse(Failure::invalidRequest);
    // A start that matches no held request is rejected, and an attempt held for another request
    // stays as it was.
    if (!attempt_ || !start.matches(attempt_->request)) return refuse(Failure::invalidRequest);
    // A repeated start of the attempt already scheduled.
    if (attempt_->step != Step::ready) return;

    const auto& request = attempt_->request;
    auto& room = *options_.room;
    const auto device = options_.device;
    const std::uint64_t now = room.now();
    // The first comparison protects the unsigned subtraction: a target already past would wrap to
    // a huge lead. Past targets are caught further down, on the device's own clock.
    if (start.targetHostEmissionTimeNanoseconds > now &&
        start.targetHostEmissionTimeNanoseconds - now >
            AcousticCalibrationLimits::maximumStartLeadNanoseconds) {
        drop();
        return refuse(Failure::invalidRequest);
    }
    if (has(FaultKind::clockError)) return fail(Phase::failed, Failure::clockSynchronizationFailed);
    // Without a binding source the default state stands in, and it still has to admit the start's
    // identifiers.
    const auto clock = options_.clockBinding ? options_.clockBinding() : SimulatedClockState{};
    if (!clock.admits(start.clockSessionID, start.clockGeneration, start.clockCalibrationID)) {
        return fail(Phase::failed, Failure::clockSynchronizationFailed);
    }
    // The host's instant on this device's own clock, then the capture's
    // first sample: the target less the emission offset.
    const auto converted =
        deviceTimeOfHostInstant(room, device, clock, start.targetHostEmissionTimeNanoseconds);
    if (!converted) return fail(Phase::failed, Failure::clockSynchronizationFailed);
    const std::int64_t target = *converted;
    // The offset is in milliseconds and the clock in nanoseconds: a target at 10 s with an offset
    // of 300 ms starts the recording at 9.7 s.
    const std::int64_t captureStart =
        target - static_cast<std::int64_t>(request.emissionOffsetMilliseconds) * 1'000'000;
    // The recording's beginning must lie ahead, not just the chirp. With a 300 ms offset, a start
    // handled 200 ms before its target is already too late.
    if (captureStart <= room.hostTime(device, now)) {
        return fail(Phase::failed, Failure::startDeadlineMissed);
    }
    const auto rate = room.device(device).nominalSampleRateHz;
    // Rounds up to the first whole sample at or after the wanted instant, so the recording never
    // begins before it: 465600.2 becomes 465601.
    attempt_->captureStartSample = static_cast<std::int64_t>(
        std::ceil(room.sampleTimeAt(device, room.roomTimeOfHostTime(device, captureStart))));
    attempt_->captureSamples = static_cast<std::size_t>(
        samplesOf(rate, static_cast<double>(request.captureDurationMilliseconds)));
    // Counted from the recording's first sample, not from the device's sample zero: 300 ms at
    // 48000 Hz is index 14400.
    attempt_->emissionIndex =
        samplesOf(rate, static_cast<double>(request.emissionOffsetMilliseconds));
    // From here drop() also retracts the chirp, so the sample fields it uses must be set first.
    attempt_->step = Step::scheduled;
    attempt_->clock = clock;
    for (auto& timer : attempt_->timers) timer.cancel();
    attempt_->timers.clear();
    // A silent device still records and measures; only its own chirp is left out.
    if (!has(FaultKind::silent)) {
        room.emit(device, attempt_->captureStartSample + attempt_->emissionIndex,
                  AcousticChirpSignal::samples(request.emittedChirp, rate));
    }
    const auto firstSample = room.roomTimeOfSample(device, attempt_->captureStartSample);
    const auto end = room.roomTimeOfSample(
        device, attempt_->captureStartSample + static_cast<std::int64_t>(attempt_->captureSamples));
    // An instant at or before `now` gives a zero delay instead of wrapping the unsigned
    // difference.
    const auto delay = [now](std::uint64_t at) {
        return std::chrono::nanoseconds(at > now ? static_cast<std::int64_t>(at - now) : 0);
    };
    attempt_->timers.push_back(after(delay(firstSample), [](SimulatedRangingReceiver& self) {
        if (!self.attempt_) return;
        self.attempt_->step = Step::measuring;
        self.report(self.attempt_->request.sessionID, self.attempt_->request.challengeID,
                    Phase::measuring);
    }));
    // One millisecond past the last sample: the room renders only what has
    // happened.
    attempt_->timers.push_back(after(delay(end) + std::chrono::milliseconds(1),
                                     [](SimulatedRangingReceiver& self) { self.finishCapture(); }));
}

// drop() clears the attempt, so a repeat of the same cancel finds nothing to match and gets no
// second answer.
void SimulatedRangingReceiver::cancel(const AcousticCalibrationControl::Cancel& cancel) {
    if (!attempt_ || cancel.receiverID != options_.receiver ||
        cancel.sessionID != attempt_->request.sessionID ||
        cancel.challengeID != attempt_->request.challengeID) {
        return;
    }
    drop();
    report(cancel.sessionID, cancel.challengeID, Phase::cancelled);
}

void SimulatedRangingReceiver::finishCapture() {
    if (!attempt_) return;
    auto& room = *options_.room;
    const auto device = options_.device;
    const auto deviceState = room.device(device);
    const auto& request = attempt_->request;
    const double rate = deviceState.nominalSampleRateHz;
    const auto capture =
        room.capture(device, attempt_->captureStartSample, attempt_->captureSamples);
    // Runs after the recording has been read, and lets the room discard what is older than ten
    // seconds. The comparison avoids unsigned wrap in a young room: at 4 s the limit is 0.
    room.forgetBefore(room.now() > 10'000'000'000 ? room.now() - 10'000'000'000 : 0);

    // The fault shifts only the latency this device claims. It may push the sum below zero, which
    // is why the observation raises it to at least 0.
    const double reportedOutput = deviceState.reportedOutputLatencySeconds +
                                  faultMilliseconds(FaultKind::wrongLatency) / 1000;
    // The own chirp is heard over its length and this device's own lag.
    const std::int64_t ownCount =
        static_cast<std::int64_t>(AcousticChirpSignal::sampleCount(request.emittedChirp, rate)) +
        static_cast<std::int64_t>(
            std::ceil(rate * (deviceState.reportedInputLatencySeconds + reportedOutput)));
    AcousticChirpDetection detection;
    try {
        const auto window = AcousticDetectionWindowPolicy::searchWindow(
            request.role, static_cast<std::int64_t>(capture.size()), attempt_->emissionIndex,
            request.emissionOffsetMilliseconds, request.detectedEmissionOffsetMilliseconds,
            request.detectedChirp.durationMilliseconds, rate, ownCount);
        detection = detector_.reliableDetection(capture, request.detectedChirp, rate, window);
    } catch (const AcousticCalibrationError& error) {
        // A chirp that was not heard is told apart from every other calibration error, which all
        // become `measurementFailed`.
        return fail(Phase::failed, error.errorCase() == AcousticCalibrationErrorCase::signalNotFound
                                       ? Failure::signalNotFound
                                       : Failure::measurementFailed);
    }
    // The initiator chirps first and then hears the answer, while the responder hears first and
    // then chirps, so the subtraction is turned round to be positive for both. An own index of
    // 14400 and an arrival at 38400 give the initiator 24000.
    const std::int64_t interval = request.role == AcousticCalibrationRole::initiator
                                      ? detection.arrivalSampleIndex - attempt_->emissionIndex
                                      : attempt_->emissionIndex - detection.arrivalSampleIndex;
    // Zero or less means the two chirps came in the wrong order for this role.
    if (interval < 1) return fail(Phase::failed, Failure::invalidExchangeOrder);

    const std::int64_t first = attempt_->captureStartSample;
    // One past the final recorded sample, so `last - first` is the recording's length.
    const std::int64_t last = first + static_cast<std::int64_t>(capture.size());
    // A sample's instant on the host's clock, as this device reads it: its
    // own clock mapped back through the calibration it was started with.
    const auto hostAt = [&, clock = attempt_->clock](std::int64_t sample) -> std::uint64_t {
        // The mapping takes an unsigned time, so a negative reading is raised to 0 first. With no
        // acknowledged calibration the device's own reading is given unchanged, and an instant the
        // mapping cannot convert becomes 0.
        const auto own =
            std::max<std::int64_t>(room.hostTime(device, room.roomTimeOfSample(device, sample)), 0);
        if (!clock.acknowledged) return static_cast<std::uint64_t>(own);
        return clock.acknowledged->mapping.hostTime(static_cast<std::uint64_t>(own)).value_or(0);
    };
    // The signal-to-noise ratio is held between -20 and 120 dB, so a detection at 135 dB is sent
    // as 120; the screen line below shows the unclamped value.
    const AcousticCalibrationObservation observation{
        request.sessionID,
        request.challengeID,
        options_.receiver,
        request.initiatorID,
        request.responderID,
        request.role,
        interval,
        {rate, first, last, hostAt(first), hostAt(last)},
        {AcousticAudioRouteKind::builtIn, deviceState.reportedInputLatencySeconds,
         std::max(reportedOutput, 0.0)},
        std::clamp(detection.signalToNoiseRatioDB, -20.0, 120.0),
        detection.multipathQuality};
    char line[160];
    // snprintf cuts the text to the buffer's size, so an overlong line is shortened and still
    // terminated.
    std::snprintf(line, sizeof line,
                  "ranging: heard the other chirp at sample %lld (correlation %.3f, %.1f dB, "
                  "multipath %.2f); interval %lld samples",
                  static_cast<long long>(detection.arrivalSampleIndex),
                  detection.normalizedCorrelation, detection.signalToNoiseRatioDB,
                  detection.multipathQuality, static_cast<long long>(interval));
    say(line);
    attempt_.reset();
    send_(ControlMessage::make<Kind::acousticCalibrationObservation>(observation));
    report(request.sessionID, request.challengeID, Phase::completed);
}

}  // namespace quorvel
