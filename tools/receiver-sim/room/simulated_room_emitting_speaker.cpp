/*
 * Plays the speaker's side of an emission measurement against the simulated room, holding at most
 * one attempt at a time. handle() passes control messages on: prepare() opens the attempt,
 * startAt() turns it into an emission and two timers, and it ends with the completion timer, a
 * cancel, a missed or out-of-range start, a new prepare or stop(). Receipts go out through send(),
 * which reads the attempt to fill in the targets, so the order of sending and of changing or
 * resetting the attempt matters. Program audio stays muted for as long as an attempt exists.
 */
#include "tools/receiver-sim/room/simulated_room_emitting_speaker.hpp"

#include <algorithm>
#include <cmath>

#include "core/acoustic/acoustic_chirp_signal.hpp"
#include "core/room/room_acoustic_speaker_emission_error.hpp"
#include "core/room/room_acoustic_speaker_emission_limits.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using Phase = RoomAcousticSpeakerEmissionPhase;
using Failure = RoomAcousticSpeakerEmissionFailure;
namespace Limits = RoomAcousticSpeakerEmissionLimits;

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
// because after() relies on weak_from_this().
std::shared_ptr<SimulatedRoomEmittingSpeaker> SimulatedRoomEmittingSpeaker::create(
    std::shared_ptr<TaskRunner> queue, Options options, Sender send) {
    return std::shared_ptr<SimulatedRoomEmittingSpeaker>(
        new SimulatedRoomEmittingSpeaker(std::move(queue), std::move(options), std::move(send)));
}

SimulatedRoomEmittingSpeaker::SimulatedRoomEmittingSpeaker(std::shared_ptr<TaskRunner> queue,
                                                           Options options, Sender send)
    : queue_(std::move(queue)), options_(std::move(options)), send_(std::move(send)) {}

template <class Task>
TaskHandle SimulatedRoomEmittingSpeaker::after(std::chrono::nanoseconds delay, Task task) {
    // The task holds only a weak reference: a pending timer does not keep the speaker alive, and
    // does nothing once it is gone.
    return queue_->postDelayed(delay, [weak = weak_from_this(), task = std::move(task)]() mutable {
        if (auto self = weak.lock()) task(*self);
    });
}

// Calls back only on a change, and stores the new state first so a callback that leads back here
// sees it.
void SimulatedRoomEmittingSpeaker::mute(bool muted) {
    if (muted_ == muted) return;
    muted_ = muted;
    if (onProgramAudioMuted) onProgramAudioMuted(muted);
}

void SimulatedRoomEmittingSpeaker::send(const RoomAcousticSpeakerEmissionPrepare& prepare,
                                        Phase phase, std::optional<Failure> failure,
                                        std::optional<std::uint64_t> observed) {
    const bool refused = phase == Phase::rejected || phase == Phase::failed;
    // Only a refusal or a cancel may name a route other than the built-in one.
    const auto route = options_.faults.bluetoothRoute && (refused || phase == Phase::cancelled)
                           ? AcousticAudioRouteKind::bluetooth
                           : AcousticAudioRouteKind::builtIn;
    std::optional<std::uint64_t> targetHost;
    std::optional<std::uint64_t> targetReceiver;
    // Targets are named only from scheduling on. `started` and `completed` must therefore be sent
    // while the attempt still exists; `ready`, refusals and cancels carry none.
    if (attempt_ && attempt_->step == Step::scheduled && !refused && phase != Phase::cancelled) {
        targetHost = attempt_->targetHost;
        targetReceiver = attempt_->targetReceiver;
    }
    send_(ControlMessage::make<Kind::roomAcousticSpeakerEmissionReceipt>(
        RoomAcousticSpeakerEmissionReceipt::forPrepare(
            prepare, phase, route, options_.room->device(options_.device).nominalSampleRateHz,
            options_.outputVolume, targetHost, targetReceiver, observed, failure)));
}

// Ends the attempt without a receipt; callers that owe one send it themselves, from their own copy
// of the prepare. The room keeps a chirp that has begun, but its remaining receipts stop with the
// timers.
void SimulatedRoomEmittingSpeaker::drop() {
    if (!attempt_) return;
    for (auto& timer : attempt_->timers) timer.cancel();
    // Before scheduling, emissionSample is still its default 0 and names no emission of this
    // attempt.
    if (attempt_->step == Step::scheduled) {
        options_.room->retract(options_.device, attempt_->emissionSample);
    }
    attempt_.reset();
    mute(false);
}

void SimulatedRoomEmittingSpeaker::stop() {
    drop();
}

void SimulatedRoomEmittingSpeaker::handle(const RoomAcousticSpeakerEmissionControl& control) {
    QUORVEL_ASSERT_ON_QUEUE(*queue_);
    if (const auto* p = std::get_if<RoomAcousticSpeakerEmissionControl::Prepare>(&control.value)) {
        prepare(p->prepare);
    } else if (const auto* s =
                   std::get_if<RoomAcousticSpeakerEmissionControl::StartAt>(&control.value)) {
        startAt(s->start);
    } else {
        cancel(std::get<RoomAcousticSpeakerEmissionControl::Cancel>(control.value).cancel);
    }
}

// Checks run from the request itself to the speaker's state. A refusal before drop() leaves an
// earlier ready attempt in place; one after it, from the faults, comes when that attempt is
// already gone and program audio unmuted.
void SimulatedRoomEmittingSpeaker::prepare(const RoomAcousticSpeakerEmissionPrepare& prepare) {
    // A prepare that names no measurement cannot be answered in a valid receipt.
    if (prepare.measurementSessionID.isZero() || prepare.challengeID.isZero() ||
        prepare.speakerSessionID.isZero()) {
        return;
    }
    const auto refuse = [&](Failure failure) { send(prepare, Phase::rejected, failure); };
    // Only a scheduled attempt blocks a new prepare; one that is merely ready can be replaced.
    if (attempt_ && attempt_->step != Step::ready) return refuse(Failure::busy);
    try {
        prepare.validate();
    } catch (const RoomAcousticSpeakerEmissionError&) {
        return refuse(Failure::invalidRequest);
    }
    if (prepare.speakerDeviceID != options_.speaker) return refuse(Failure::invalidRequest);
    // A missing callback and a callback that returns nothing both mean there is no session to bind
    // to, and are refused alike.
    const auto binding = options_.binding ? options_.binding() : std::nullopt;
    if (!binding || binding->speakerSessionID != prepare.speakerSessionID ||
        binding->audioSessionToken != prepare.speakerAudioSessionToken) {
        return refuse(Failure::invalidRequest);
    }
    // The session matches but the clock calibration does not, so the host gets a failure of its
    // own for this case.
    if (binding->clockGeneration != prepare.clockGeneration ||
        binding->clockCalibrationID != prepare.clockCalibrationID) {
        return refuse(Failure::clockSynchronizationFailed);
    }
    // A new prepare replaces one that has not begun.
    drop();
    const auto& faults = options_.faults;
    if (faults.busy) return refuse(Failure::busy);
    if (faults.mutedOutput) return refuse(Failure::outputMuted);
    if (faults.bluetoothRoute) return refuse(Failure::unsupportedRoute);
    attempt_.emplace();
    attempt_->prepare = prepare;
    // Muted before `ready` goes out, so the host does not hear of readiness while program audio
    // may still play.
    mute(true);
    send(prepare, Phase::ready);
}

void SimulatedRoomEmittingSpeaker::startAt(const RoomAcousticSpeakerEmissionStart& start) {
    // Without a matching attempt there is no stored prepare to answer from, so a minimal one is
    // built from the start's own identifiers.
    if (!attempt_ || !start.matches(attempt_->prepare)) {
        // Answered only when it names a prepare a receipt can carry.
        if (start.measurementSessionID.isZero() || start.challengeID.isZero() ||
            start.speakerSessionID.isZero()) {
            return;
        }
        RoomAcousticSpeakerEmissionPrepare named;
        named.protocolVersion = Limits::protocolVersion;
        named.measurementSessionID = start.measurementSessionID;
        named.challengeID = start.challengeID;
        named.speakerDeviceID = options_.speaker;
        named.speakerSessionID = start.speakerSessionID;
        return send(named, Phase::rejected, Failure::invalidRequest);
    }
    // A copy, because drop() destroys the attempt while the receipt after it still needs the
    // prepare.
    const auto prepare = attempt_->prepare;
    try {
        start.validate();
    } catch (const RoomAcousticSpeakerEmissionError&) {
        // The attempt is left as it was, so a ready one can still take a valid start.
        return send(prepare, Phase::rejected, Failure::invalidRequest);
    }
    // A repeated start of the emission already scheduled.
    if (attempt_->step != Step::ready) return;

    auto& room = *options_.room;
    const auto device = options_.device;
    const std::uint64_t now = room.now();
    const std::uint64_t target = start.targetHostEmissionTimeNanoseconds;
    // Must come before the subtraction: the times are unsigned, and a past target would wrap round
    // to a huge lead.
    if (target <= now) {
        drop();
        return send(prepare, Phase::failed, Failure::startDeadlineMissed);
    }
    const std::uint64_t lead = target - now;
    if (lead < Limits::minimumStartLeadNanoseconds || lead > Limits::maximumStartLeadNanoseconds) {
        // Unlike a start that fails validation, a lead outside the limits ends the attempt, and
        // the host must prepare again.
        drop();
        return send(prepare, Phase::rejected, Failure::invalidRequest);
    }
    // The host's instant on this iPad's own clock, and its sample there.
    const std::int64_t receiverTarget = room.hostTime(device, target);
    // Back from the device's clock to room time, which is what the sample clock is counted in; the
    // round trip gives the target again, give or take rounding.
    const auto targetRoom = room.roomTimeOfHostTime(device, receiverTarget);
    const auto rate = room.device(device).nominalSampleRateHz;
    attempt_->step = Step::scheduled;
    attempt_->targetHost = target;
    // Clamped to at least 1, because a device clock far behind the host's could give a negative
    // time, which would wrap in the unsigned field.
    attempt_->targetReceiver =
        static_cast<std::uint64_t>(std::max<std::int64_t>(receiverTarget, 1));
    // Playback starts on a whole sample, so it can miss the target by up to half a sample, about
    // 10 µs at 48 kHz.
    attempt_->emissionSample = std::llround(room.sampleTimeAt(device, targetRoom));
    const auto samples = AcousticChirpSignal::samples(prepare.signal, rate);
    const auto count = static_cast<std::int64_t>(samples.size());
    // With the silent fault only the sound is left out; the receipts and timers below run as
    // usual.
    if (!options_.faults.silent) room.emit(device, attempt_->emissionSample, samples);
    // Sent after the step and both targets are set, since send() reads them from the attempt.
    send(prepare, Phase::scheduled);

    // Taken from the rounded sample rather than the target, so the receipts report when the
    // chirp's samples fall on the device's clock. At exactly 48 kHz, 4800 samples put the end 0.1
    // s after the start.
    const auto firstRoom = room.roomTimeOfSample(device, attempt_->emissionSample);
    const auto endRoom = room.roomTimeOfSample(device, attempt_->emissionSample + count);
    // Counts from the `now` read at the top; an instant already past gives 0 instead of an
    // unsigned wrap.
    const auto delay = [now](std::uint64_t at) {
        return std::chrono::nanoseconds(at > now ? static_cast<std::int64_t>(at - now) : 0);
    };
    const auto observedAt = [device](SimulatedRoom& r, std::uint64_t roomTime) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(r.hostTime(device, roomTime), 1));
    };
    // Reports the computed instant, not the moment the task runs, so a slow queue does not shift
    // the observed time.
    attempt_->timers.push_back(
        after(delay(firstRoom), [firstRoom, observedAt](SimulatedRoomEmittingSpeaker& self) {
            if (!self.attempt_) return;
            self.send(self.attempt_->prepare, Phase::started, std::nullopt,
                      observedAt(*self.options_.room, firstRoom));
        }));
    attempt_->timers.push_back(
        after(delay(endRoom), [endRoom, observedAt](SimulatedRoomEmittingSpeaker& self) {
            if (!self.attempt_) return;
            const auto prepare = self.attempt_->prepare;
            // Goes out before the reset, because afterwards send() would find no attempt and leave
            // out the targets.
            self.send(prepare, Phase::completed, std::nullopt,
                      observedAt(*self.options_.room, endRoom));
            self.attempt_.reset();
            self.mute(false);
        }));
}

// A cancel that differs in any identifier or in the token is ignored without an answer, so a stale
// one cannot end a newer attempt.
void SimulatedRoomEmittingSpeaker::cancel(const RoomAcousticSpeakerEmissionCancel& cancel) {
    if (!attempt_) return;
    const auto prepare = attempt_->prepare;
    if (cancel.measurementSessionID != prepare.measurementSessionID ||
        cancel.challengeID != prepare.challengeID || cancel.speakerDeviceID != options_.speaker ||
        cancel.speakerSessionID != prepare.speakerSessionID ||
        cancel.speakerAudioSessionToken != prepare.speakerAudioSessionToken) {
        return;
    }
    // Dropped before the receipt, so a repeated cancel finds no attempt and gets no second answer.
    drop();
    send(prepare, Phase::cancelled);
}

}  // namespace quorvel
