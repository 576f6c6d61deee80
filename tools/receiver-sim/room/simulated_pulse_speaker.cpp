/*
 * Plays one test tone at a time into the simulated room on a host's command and answers with
 * receipts. A prepare bound to the current session and clock makes an attempt ready; a start turns
 * the host's target time into a sample of this device, emits the tone there and sets timers for
 * its start and end. Those timers report started and completed, and a finished tone may be written
 * to a recording. Cancelling, failing or stopping goes through `drop`, which also takes a
 * scheduled tone back out of the room. All of it shares `attempt_`, which holds one pulse from
 * prepare to completion.
 */
#include "tools/receiver-sim/room/simulated_pulse_speaker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/surround/surround_group_pulse_error.hpp"
#include "tools/receiver-sim/room/simulated_tone_recording.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = SurroundGroupPulsePhase;
using Failure = SurroundGroupPulseFailure;
using FaultKind = SimulatedRangingFault::Kind;

// The tone at its level, with short raised-cosine edges so that it starts
// and ends without a click.
std::vector<float> tone(double frequencyHz, std::uint64_t durationMilliseconds, double peakDBFS,
                        double rate) {
    // A tone of 200 ms at 48000 Hz is 9600 samples.
    const auto count = static_cast<std::size_t>(
        std::llround(rate * static_cast<double>(durationMilliseconds) / 1000));
    // Decibels to linear amplitude: −20 dBFS gives 0.1 of full scale.
    const double amplitude = std::pow(10.0, peakDBFS / 20);
    // Each edge lasts 2 ms, or 96 samples at 48000 Hz, but at most half the tone, so the two never
    // overlap. A tone of one sample gets no edge, which also avoids dividing by zero.
    const auto edge = std::min<std::size_t>(static_cast<std::size_t>(rate * 0.002), count / 2);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        double gain = 1;
        const std::size_t fromEnd = count - 1 - i;
        // The distance to the nearer end drives both edges. With an edge of 96 samples the gain is
        // 0 at the very first and last sample and 0.5 at the 48th step in.
        if (edge > 0 && std::min(i, fromEnd) < edge) {
            gain =
                0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(std::min(i, fromEnd)) /
                                     static_cast<double>(edge));
        }
        samples[i] = static_cast<float>(
            amplitude * gain *
            std::sin(2 * std::numbers::pi * frequencyHz * static_cast<double>(i) / rate));
    }
    return samples;
}

}  // namespace

std::shared_ptr<SimulatedPulseSpeaker> SimulatedPulseSpeaker::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedPulseSpeaker>(
        new SimulatedPulseSpeaker(std::move(queue), std::move(options), std::move(send)));
}

SimulatedPulseSpeaker::SimulatedPulseSpeaker(std::shared_ptr<TaskRunner> queue, Options options,
                                             Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

// Runs a task on the queue after a delay, passing it the speaker. The speaker is held weakly while
// waiting, so a pending task doesn't keep it alive, and is locked for the length of the call.
template <class Task>
TaskHandle SimulatedPulseSpeaker::after(std::chrono::nanoseconds delay, Task task) {
    return queue_->postDelayed(delay, [weak = weak_from_this(), task = std::move(task)]() mutable {
        if (auto self = weak.lock()) task(*self);
    });
}

bool SimulatedPulseSpeaker::has(FaultKind kind) const {
    return std::any_of(options_.faults.begin(), options_.faults.end(),
                       [kind](const auto& fault) { return fault.kind == kind; });
}

void SimulatedPulseSpeaker::say(const std::string& line) const {
    if (onLine) onLine(line);
}

// Takes the prepare as an argument because refusals and failures are reported when `attempt_` is
// empty or holds another pulse.
void SimulatedPulseSpeaker::report(const SurroundGroupPulsePrepare& prepare, Phase phase,
                                   std::optional<Failure> failure,
                                   std::optional<std::uint64_t> observed) {
    say(std::string("pulse: ") + std::string(caseName(phase)) +
        (failure ? " (" + std::string(caseName(*failure)) + ")" : ""));
    const bool refused = phase == Phase::rejected || phase == Phase::failed;
    // Only a refusal may name a route other than the built-in speaker.
    const auto route = refused && has(FaultKind::bluetooth) ? AcousticAudioRouteKind::bluetooth
                                                            : AcousticAudioRouteKind::builtIn;
    std::optional<std::uint64_t> targetHost;
    std::optional<std::uint64_t> targetReceiver;
    // Target times are given only for a pulse that is scheduled. The attempt must therefore still
    // exist, with its step already set, when scheduled, started or completed is reported.
    if (attempt_ && attempt_->step == Step::scheduled &&
        (phase == Phase::scheduled || phase == Phase::started || phase == Phase::completed)) {
        targetHost = attempt_->targetHost;
        targetReceiver = attempt_->targetReceiver;
    }
    const double volume = has(FaultKind::mute) ? 0 : options_.outputVolume;
    send_(
        ControlMessage::make<Kind::surroundGroupPulseReceipt>(SurroundGroupPulseReceipt::answering(
            prepare, phase, route, options_.room->device(options_.device).nominalSampleRateHz,
            volume, targetHost, targetReceiver, observed, failure)));
}

// Cancels the timers so that no started or completed receipt follows, and retracts the tone if the
// pulse had been scheduled. Calling it without an attempt does nothing.
void SimulatedPulseSpeaker::drop() {
    if (!attempt_) return;
    for (auto& timer : attempt_->timers) timer.cancel();
    if (attempt_->step == Step::scheduled) {
        options_.room->retract(options_.device, attempt_->startSample);
    }
    attempt_.reset();
}

void SimulatedPulseSpeaker::fail(Phase phase, Failure failure) {
    if (!attempt_) return;
    // A copy, since `drop` destroys the attempt's prepare before the receipt is built from it.
    const auto prepare = attempt_->prepare;
    drop();
    report(prepare, phase, failure);
}

void SimulatedPulseSpeaker::stop() {
    drop();
}

// Asked for on each call, so a changed calibration is noticed between prepare and start. Without a
// callback the state is a default one.
SimulatedClockState SimulatedPulseSpeaker::clock() const {
    return options_.clockBinding ? options_.clockBinding() : SimulatedClockState{};
}

bool SimulatedPulseSpeaker::boundToCurrentClock(const SurroundGroupPulsePrepare& prepare) const {
    return clock().admits(prepare.sessionID, prepare.clockGeneration, prepare.clockCalibrationID);
}

void SimulatedPulseSpeaker::handle(const SurroundGroupPulseControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* p = std::get_if<SurroundGroupPulseControl::Prepare>(&control.value)) {
        prepare(p->prepare);
    } else if (const auto* s = std::get_if<SurroundGroupPulseControl::StartAt>(&control.value)) {
        // A late receiver handles the start after the fault's delay, and `startAt` then judges the
        // deadline by the clock at that moment. If several late faults are given, the last one's
        // delay is used; 12.5 ms becomes 12500000 ns.
        if (has(FaultKind::late)) {
            double late = 0;
            for (const auto& fault : options_.faults) {
                if (fault.kind == FaultKind::late) late = fault.milliseconds;
            }
            // The start is captured by value because the control message may be gone by the time
            // the task runs.
            after(std::chrono::nanoseconds(static_cast<std::int64_t>(late * 1e6)),
                  [start = s->start](SimulatedPulseSpeaker& self) { self.startAt(start); });
        } else {
            startAt(s->start);
        }
    } else {
        cancel(std::get<SurroundGroupPulseControl::Cancel>(control.value).cancel);
    }
}

void SimulatedPulseSpeaker::prepare(const SurroundGroupPulsePrepare& prepare) {
    // A prepare that names no pulse cannot be answered in a valid receipt.
    if (prepare.groupID.isZero() || prepare.pulseID.isZero() || prepare.challengeID.isZero() ||
        prepare.sessionID.isZero() || prepare.receiverID.rawValue.isZero()) {
        return;
    }
    const auto refuse = [&](Failure failure) { report(prepare, Phase::rejected, failure); };
    // Checked before validity, so while a pulse is scheduled any other prepare is answered with
    // busy and the pulse plays on.
    if (attempt_ && attempt_->step != Step::ready) return refuse(Failure::busy);
    try {
        prepare.validate();
    } catch (const SurroundGroupPulseError&) {
        return refuse(Failure::authorizationDenied);
    }
    // Only a prepare for this receiver's own session and audio channel is
    // one its user started.
    const auto session = options_.session ? options_.session() : std::nullopt;
    if (prepare.receiverID != options_.receiver || !session ||
        session->deviceSessionID != prepare.sessionID ||
        session->audioSessionToken != prepare.audioSessionToken) {
        return refuse(Failure::authorizationDenied);
    }
    // A wrong clock gets its own failure, apart from authorizationDenied. Up to here a refusal
    // leaves an earlier ready pulse untouched.
    if (!boundToCurrentClock(prepare)) return refuse(Failure::clockSynchronizationFailed);
    // A new prepare replaces one that has not begun.
    drop();
    // By now the earlier ready pulse is dropped, so a receiver simulating these faults ends up
    // with no pulse at all.
    if (has(FaultKind::busy)) return refuse(Failure::busy);
    if (has(FaultKind::mute)) return refuse(Failure::outputMuted);
    if (has(FaultKind::bluetooth)) return refuse(Failure::unsupportedRoute);
    attempt_.emplace();
    attempt_->prepare = prepare;
    report(prepare, Phase::ready);
}

// Takes a ready pulse to scheduled. A start for some other pulse is only noted on screen, while
// one that names this pulse but cannot be honoured fails it and ends the attempt.
void SimulatedPulseSpeaker::startAt(const SurroundGroupPulseStart& start) {
    if (!attempt_ || start.groupID != attempt_->prepare.groupID ||
        start.pulseID != attempt_->prepare.pulseID ||
        start.challengeID != attempt_->prepare.challengeID) {
        return say("pulse: a start for no prepared pulse ignored");
    }
    // The same pulse, but bound to another session, token or clock.
    if (!start.matches(attempt_->prepare)) {
        return fail(Phase::failed, Failure::clockSynchronizationFailed);
    }
    try {
        start.validate();
    } catch (const SurroundGroupPulseError&) {
        return fail(Phase::failed, Failure::startDeadlineMissed);
    }
    // A repeated start of the pulse already scheduled.
    if (attempt_->step != Step::ready) return;
    // The calibration it was bound to must still be the acknowledged one.
    if (!boundToCurrentClock(attempt_->prepare)) {
        return fail(Phase::failed, Failure::clockSynchronizationFailed);
    }
    auto& room = *options_.room;
    const auto device = options_.device;
    // Turns the host's instant into this device's own clock, using the current clock state; the
    // result is absent when that cannot be done.
    const auto target =
        deviceTimeOfHostInstant(room, device, clock(), start.targetHostPresentationTimeNanoseconds);
    const std::uint64_t now = room.now();
    // Both sides are on the device's clock. A target equal to now already counts as missed, so the
    // tone is never scheduled in the past.
    if (!target || *target <= room.hostTime(device, now)) {
        return fail(Phase::failed, Failure::startDeadlineMissed);
    }
    const auto& prepare = attempt_->prepare;
    const double rate = room.device(device).nominalSampleRateHz;
    // Set before the scheduled receipt, which takes the target times from the attempt only in this
    // step.
    attempt_->step = Step::scheduled;
    attempt_->targetHost = start.targetHostPresentationTimeNanoseconds;
    attempt_->targetReceiver = static_cast<std::uint64_t>(std::max<std::int64_t>(*target, 1));
    // The target goes from device clock to room time to sample time, then to the nearest whole
    // sample. At 48000 Hz that moves the start by at most about 10 µs.
    attempt_->startSample =
        std::llround(room.sampleTimeAt(device, room.roomTimeOfHostTime(device, *target)));
    const auto samples =
        tone(prepare.frequencyHz, prepare.durationMilliseconds, prepare.targetPeakDBFS, rate);
    const auto count = static_cast<std::int64_t>(samples.size());
    const bool silent = has(FaultKind::silent);
    // A silent receiver emits nothing but still reports scheduled, so the host cannot tell from
    // that receipt that no sound will come.
    if (!silent) room.emit(device, attempt_->startSample, samples);
    report(prepare, Phase::scheduled);

    // Computed back from the rounded start sample, so the timers and reported times follow the
    // sound as placed rather than the requested target.
    const auto renderStart = room.roomTimeOfSample(device, attempt_->startSample);
    const auto renderEnd = room.roomTimeOfSample(device, attempt_->startSample + count);
    // Measured from the `now` read before scheduling. An instant already reached gives a delay of
    // 0 instead of wrapping round in unsigned subtraction.
    const auto delay = [now](std::uint64_t at) {
        return std::chrono::nanoseconds(at > now ? static_cast<std::int64_t>(at - now) : 0);
    };
    // What its own clock read at an instant of the room.
    const auto ownClock = [device](const SimulatedRoom& r, std::uint64_t roomTime) {
        // Kept at 1 or more, because a negative clock reading would become a huge unsigned time.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(r.hostTime(device, roomTime), 1));
    };
    // Without sound there is no start to observe, so a silent receiver skips started and goes
    // straight from scheduled to completed.
    if (!silent) {
        attempt_->timers.push_back(
            after(delay(renderStart), [renderStart, ownClock](SimulatedPulseSpeaker& self) {
                if (!self.attempt_) return;
                if (self.onRendered) {
                    self.onRendered(
                        {self.attempt_->prepare.pulseID, self.attempt_->startSample, renderStart});
                }
                // Reports the planned render instant on the device's clock, not the moment the
                // timer ran, so a delayed queue doesn't shift the observed time.
                self.report(self.attempt_->prepare, Phase::started, std::nullopt,
                            ownClock(*self.options_.room, renderStart));
            }));
    }
    attempt_->timers.push_back(after(
        delay(renderEnd), [renderStart, renderEnd, ownClock, silent](SimulatedPulseSpeaker& self) {
            if (!self.attempt_) return;
            const auto prepare = self.attempt_->prepare;
            // Must come before the reset, since the receipt still reads the target times from the
            // attempt.
            self.report(prepare, Phase::completed, std::nullopt,
                        ownClock(*self.options_.room, renderEnd));
            // A plain reset rather than `drop`, which would retract the tone that has just been
            // played.
            self.attempt_.reset();
            if (!silent) self.record(prepare, renderStart);
        }));
}

// Writes the tone as computed from the prepare at the recording's own rate; it is not a capture of
// the room. Does nothing when no path was given.
void SimulatedPulseSpeaker::record(const SurroundGroupPulsePrepare& prepare,
                                   std::uint64_t renderStart) const {
    if (!options_.wavPath) return;
    const auto& room = *options_.room;
    // The render instant goes through the device's clock and then to the host's, so the recorded
    // host time carries what the current clock state says, beside the true room time.
    const auto own = room.hostTime(options_.device, renderStart);
    const RecordedTone played{std::string(caseName(prepare.channelRole)),
                              true,
                              true,
                              prepare.frequencyHz,
                              prepare.durationMilliseconds,
                              prepare.targetPeakDBFS,
                              hostInstantOfDeviceTime(&room, options_.device, clock(), own),
                              renderStart,
                              tone(prepare.frequencyHz, prepare.durationMilliseconds,
                                   prepare.targetPeakDBFS, kToneRecordingRateHz)};
    // A failed write is only said on screen; the pulse has already been reported as completed.
    if (const auto error = writeRecordedTones(*options_.wavPath, {played})) {
        say("pulse: could not write " + options_.wavPath->string() + ": " + error.message());
    }
}

// Every identifier must match the stored prepare, otherwise the cancel is ignored without a
// receipt. The same happens once the pulse has completed, as the attempt is gone.
void SimulatedPulseSpeaker::cancel(const SurroundGroupPulseCancel& cancel) {
    if (!attempt_) return;
    const auto prepare = attempt_->prepare;
    if (cancel.groupID != prepare.groupID || cancel.pulseID != prepare.pulseID ||
        cancel.challengeID != prepare.challengeID || cancel.sessionID != prepare.sessionID ||
        cancel.receiverID != prepare.receiverID ||
        cancel.audioSessionToken != prepare.audioSessionToken) {
        return;
    }
    // The tone is retracted and the timers stopped before the host hears cancelled, so no started
    // or completed receipt can follow it for this pulse.
    drop();
    report(prepare, Phase::cancelled);
}

}  // namespace quorvel
