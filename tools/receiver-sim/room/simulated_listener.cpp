/*
 * Plays a person who makes one sound per attempt in the simulated room, then compares the position
 * worked out from the receivers' observations with where that person stands. An attempt, keyed by
 * session and challenge, gathers participants in `ready`, schedules its cue once none of them is
 * still to begin, sounds it in `makeCue`, and is solved when `done` has come for the last one.
 * Attempts and outcomes share one mutex; `find`, `scheduleCueOnceAllBegan` and `solve` run with it
 * held. `tell` runs after its release, on copies, so `onLine` may call back into the listener.
 */
#include "tools/receiver-sim/room/simulated_listener.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_acoustic_localizer.hpp"
#include "tools/receiver-sim/room/simulated_listener_cue.hpp"

namespace quorvel {

namespace {

// Used both for the source added to the room and for the samples made for it; if the two differed,
// the cue would play at the wrong speed and pitch.
constexpr double kMouthSampleRateHz = 48000;

// The values go straight to `snprintf`, so strings must be passed as `c_str()`. A line longer than
// 255 bytes is cut.
std::string format(const char* pattern, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

}  // namespace

// The cue timer relies on `weak_from_this`, which gives an empty pointer unless a `shared_ptr`
// owns the listener; without that ownership the cue would not sound.
std::shared_ptr<SimulatedListener> SimulatedListener::create(std::shared_ptr<SimulatedRoom> room,
                                                             SimulatedListenerScript script) {
    return std::shared_ptr<SimulatedListener>(
        new SimulatedListener(std::move(room), std::move(script)));
}

SimulatedListener::SimulatedListener(std::shared_ptr<SimulatedRoom> room,
                                     SimulatedListenerScript script)
    : room_(std::move(room)), script_(std::move(script)) {
    // The listener's mouth or hands: a source without latency, and silent
    // as a microphone.
    RoomDevice mouth;
    mouth.place = script_.place;
    mouth.outputLatencySeconds = mouth.reportedOutputLatencySeconds = 0;
    mouth.nominalSampleRateHz = kMouthSampleRateHz;
    mouth.noiseRMS = 0;
    mouth_ = room_->addDevice(mouth);
}

// The result points into the attempt's own list, so use it before that list changes and while the
// mutex is held.
SimulatedListener::Participant* SimulatedListener::find(Attempt& attempt,
                                                        const DeviceID& receiver) {
    for (auto& [id, participant] : attempt.participants) {
        if (id == receiver) return &participant;
    }
    return nullptr;
}

void SimulatedListener::ready(const ListenerMicrophoneCaptureRequest& request,
                              SimulatedRoom::DeviceIndex device, const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& attempt = attempts_[{request.localization.sessionID, request.localization.challengeID}];
    attempt.request = request.localization;
    // Once the cue is scheduled the group is fixed. A receiver that comes later is left out, so
    // the attempt does not wait for its `done`.
    if (attempt.finished || attempt.cueScheduled) return;
    Participant joined;
    joined.device = device;
    joined.name = name;
    // A receiver that gets ready twice starts afresh in its old place and is not counted twice.
    if (auto* participant = find(attempt, request.receiverID)) {
        *participant = joined;
        return;
    }
    attempt.participants.emplace_back(request.receiverID, joined);
}

void SimulatedListener::began(const ListenerMicrophoneCaptureRequest& request,
                              const std::shared_ptr<TaskRunner>& queue) {
    std::lock_guard lock(mutex_);
    const Key key{request.localization.sessionID, request.localization.challengeID};
    const auto found = attempts_.find(key);
    if (found == attempts_.end()) return;
    auto& attempt = found->second;
    auto* participant = find(attempt, request.receiverID);
    if (!participant || attempt.cueScheduled) return;
    participant->began = true;
    // The cue timer will run on the queue of whichever receiver began last. It is held weakly, so
    // an attempt does not keep that queue alive.
    attempt.lastBeginQueue = queue;
    scheduleCueOnceAllBegan(attempt, key);
}

void SimulatedListener::scheduleCueOnceAllBegan(Attempt& attempt, const Key& key) {
    if (attempt.cueScheduled || attempt.finished) return;
    // A receiver holds the cue back only while it has neither begun nor finished. With A begun and
    // B just ready, the cue waits; if B then fails, `done` calls here again and the cue is
    // scheduled for A alone.
    const bool waiting =
        std::any_of(attempt.participants.begin(), attempt.participants.end(),
                    [](const auto& p) { return !p.second.began && !p.second.done; });
    if (waiting) return;
    // Nobody listens when every receiver failed before it began.
    auto queue = attempt.lastBeginQueue.lock();
    if (!queue) return;
    attempt.cueScheduled = true;
    // The task carries a weak pointer and the key, not a reference to the attempt: the listener
    // may be gone when the delay ends, and `makeCue` looks the attempt up again under the lock.
    attempt.cueTimer = queue->postDelayed(script_.afterLastBegin, [weak = weak_from_this(), key] {
        if (auto self = weak.lock()) self->makeCue(key);
    });
}

void SimulatedListener::makeCue(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = attempts_.find(key);
    // The attempt may have finished while this task was waiting for the mutex; a cue sounded now
    // would have no one left to hear it.
    if (found == attempts_.end() || found->second.finished) return;
    auto& attempt = found->second;
    // Rounded up so that the cue starts on a whole sample that is not already past: at sample time
    // 1000.2 it starts at 1001, less than 21 microseconds later.
    const auto sample =
        static_cast<std::int64_t>(std::ceil(room_->sampleTimeAt(mouth_, room_->now())));
    const auto cue = script_.cue.value_or(attempt.request.cue);
    // Taken back from the rounded sample, so the recorded instant is that of the sound's first
    // sample, not of the timer.
    attempt.cueRoomTime = room_->roomTimeOfSample(mouth_, sample);
    // Each cue of the run sounds a little different.
    room_->emit(mouth_, sample,
                SimulatedListenerCue::samples(cue, kMouthSampleRateHz, script_.levelAtOneMetre,
                                              script_.seed + cuesMade_++));
}

void SimulatedListener::done(const ListenerMicrophoneCaptureRequest& request,
                             const std::optional<ListenerArrivalObservation>& observation) {
    std::optional<Outcome> outcome;
    std::optional<Attempt> finished;
    {
        std::lock_guard lock(mutex_);
        const auto found =
            attempts_.find({request.localization.sessionID, request.localization.challengeID});
        if (found == attempts_.end()) return;
        auto& attempt = found->second;
        auto* participant = find(attempt, request.receiverID);
        // A second report from the same receiver changes nothing, so an attempt is solved once and
        // adds one outcome.
        if (!participant || participant->done || attempt.finished) return;
        participant->done = true;
        participant->observation = observation;
        const bool all = std::all_of(attempt.participants.begin(), attempt.participants.end(),
                                     [](const auto& p) { return p.second.done; });
        // A receiver that fails as it begins, after the others began, was
        // the last one the cue waited for.
        if (!all) return scheduleCueOnceAllBegan(attempt, found->first);
        attempt.finished = true;
        // When every receiver ends before the delay is over, the pending cue is dropped.
        attempt.cueTimer.cancel();
        outcome = solve(attempt);
        outcomes_.push_back(*outcome);
        // Copied so that `tell` can read names and participants after the lock is released.
        finished = attempt;
    }
    tell(*outcome, *finished);
}

std::optional<std::uint64_t> SimulatedListener::cueRoomTime(const Uuid& challengeID) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, attempt] : attempts_) {
        // Matches on the challenge alone, whatever the session, and takes the first attempt found.
        if (key.second == challengeID) return attempt.cueRoomTime;
    }
    return std::nullopt;
}

std::vector<SimulatedListener::Outcome> SimulatedListener::outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
}

SimulatedListener::Outcome SimulatedListener::solve(const Attempt& attempt) const {
    Outcome outcome;
    outcome.request = attempt.request;
    outcome.cueRoomTime = attempt.cueRoomTime;
    // Every microphone that heard the cue, where it truly stands, with the
    // latency it reports and the revision it was asked for.
    std::vector<ListenerMicrophonePlacement> placements;
    for (const auto& [id, participant] : attempt.participants) {
        // A microphone without an observation adds neither a placement nor an observation, so the
        // two lists stay in step, but it still counts in the refusal's total, as in "1 of 3
        // microphones heard the cue".
        if (!participant.observation) continue;
        const auto device = room_->device(participant.device);
        placements.push_back({id,
                              {device.place.x, device.place.y},
                              participant.observation->inputLatencyMilliseconds,
                              participant.observation->placementRevision});
        outcome.observations.push_back(*participant.observation);
    }
    // Locating by arrival times needs a difference between at least two microphones, so a single
    // one is refused before the localizer is asked.
    if (placements.size() < 2) {
        outcome.refusal = format("%zu of %zu microphones heard the cue", placements.size(),
                                 attempt.participants.size());
        return outcome;
    }
    try {
        outcome.estimate =
            ListenerAcousticLocalizer::estimate(attempt.request, placements, outcome.observations);
    } catch (const ListenerAcousticLocalizationError& error) {
        outcome.refusal = std::string(caseName(error.errorCase()));
        return outcome;
    }
    // The true delays come from the same builder and placements as the measured ones, with only
    // the position and disposition replaced, so a difference between the two sets comes from the
    // estimate and not from the method.
    auto truth = *outcome.estimate;
    truth.disposition = ListenerLocalizationDisposition::readyForGeometryReview;
    truth.position = truePosition();
    outcome.trueAdjustments =
        ListenerGeometryCompensationBuilder::makeAdjustments(truth, placements);
    // A failure here costs only the measured delays: the estimate and the true delays stay in the
    // outcome, and `tell` prints "no delay" beside each.
    try {
        outcome.adjustments =
            ListenerGeometryCompensationBuilder::makeAdjustments(*outcome.estimate, placements);
    } catch (const ListenerAcousticLocalizationError&) {
        // No reviewed position: no delays.
    }
    return outcome;
}

void SimulatedListener::tell(const Outcome& outcome, const Attempt& attempt) const {
    if (!onLine) return;
    const auto truth = truePosition();
    if (!outcome.estimate) {
        onLine("no estimate: " + outcome.refusal +
               format("; the listener stands at (%.2f, %.2f) m", truth.xMeters, truth.yMeters));
        return;
    }
    const auto& estimate = *outcome.estimate;
    const std::string disposition(caseName(estimate.disposition));
    // A position takes precedence over a direction hint. With neither, no summary line is printed,
    // though the delays below still are.
    if (estimate.position) {
        onLine(
            format("position (%.2f, %.2f) m, residual %.3f m, confidence %.2f, %s; the "
                   "listener stands at (%.2f, %.2f) m, %.2f m away",
                   estimate.position->xMeters, estimate.position->yMeters, estimate.residualMeters,
                   estimate.confidence, disposition.c_str(), truth.xMeters, truth.yMeters,
                   estimate.position->distance(truth)));
    } else if (estimate.directionHint) {
        const auto& hint = *estimate.directionHint;
        // Stays "neither" when the hint names no microphone or one that is not among the
        // participants.
        std::string closer = "neither";
        for (const auto& [id, participant] : attempt.participants) {
            if (hint.closerMicrophoneID && id == *hint.closerMicrophoneID)
                closer = participant.name;
        }
        onLine(
            format("closer to %s, path difference %.2f m, confidence %.2f, %s; the listener "
                   "stands at (%.2f, %.2f) m",
                   closer.c_str(), hint.pathDifferenceMeters, estimate.confidence,
                   disposition.c_str(), truth.xMeters, truth.yMeters));
    }
    for (std::size_t i = 0; i < outcome.trueAdjustments.size(); ++i) {
        const auto& real = outcome.trueAdjustments[i];
        std::string name = real.deviceID.description();
        for (const auto& [id, participant] : attempt.participants) {
            if (id == real.deviceID) name = participant.name;
        }
        // Measured and true delays are paired by index, which works because both were built from
        // the same placements in the same order. The bound check covers an empty measured list.
        const std::string measured =
            i < outcome.adjustments.size()
                ? format("delay %.3f ms, %.2f m at %.1f°",
                         outcome.adjustments[i].additionalDelayMilliseconds,
                         outcome.adjustments[i].distanceToListenerMeters,
                         outcome.adjustments[i].azimuthDegrees)
                : std::string("no delay");
        onLine(format("  %s: %s; truly delay %.3f ms, %.2f m at %.1f°", name.c_str(),
                      measured.c_str(), real.additionalDelayMilliseconds,
                      real.distanceToListenerMeters, real.azimuthDegrees));
    }
}

}  // namespace quorvel
