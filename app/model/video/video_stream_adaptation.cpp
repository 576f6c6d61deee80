// One accepted statistics sample, after the dispatcher's check and throttle:
// the controller step, its explanation, the thermal gate, the bitrate, the
// key frame, the capture tuning and the status line, in that order.
#include "app/model/video/video_stream_adaptation.hpp"

#include "app/model/video/video_stream_context.hpp"
#include "app/model/video/video_stream_first_frame.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

namespace {

// A change refused because the capture is busy switching or restarting, or
// because the session just ended, says nothing about the capture itself: the
// sample is skipped and a later one tries again.
bool isTransient(const Failure& failure) {
    return failure.is(HostStreamSessionErrorCase::captureTransitionInProgress) ||
           failure.is(HostStreamSessionErrorCase::invalidated);
}

}  // namespace

// Looks up without inserting, so the const getters never create an entry for an unknown receiver.
const VideoStreamAdaptation::Entry* VideoStreamAdaptation::find(const DeviceID& receiver) const {
    auto found = entries_.find(receiver);
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<AppliedCaptureTuning> VideoStreamAdaptation::appliedCaptureTuning(
    const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry ? entry->appliedTuning : std::nullopt;
}

std::optional<AdaptiveStreamController> VideoStreamAdaptation::adaptiveController(
    const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry ? entry->controller : std::nullopt;
}

bool VideoStreamAdaptation::isCaptureTuningDisabled(const DeviceID& receiver) const {
    const Entry* entry = find(receiver);
    return entry && entry->captureTuningDisabled;
}

// The entry's task pointer is cleared when a change completes or is cancelled, so a set pointer
// means a capture change is still pending.
bool VideoStreamAdaptation::hasTuningTask() const {
    for (const auto& [id, entry] : entries_) {
        if (entry.tuningTask) return true;
    }
    return false;
}

// Arms adaptation for a new stream and overwrites what an earlier stream of this receiver left,
// apart from a tuning task, which cancelTuning() or the task's own completion clears.
void VideoStreamAdaptation::begin(const DeviceID& receiver, std::int64_t bitrate,
                                  const DisplayMode& mode, StreamQualityProfile profile) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    Entry& s = entries_[receiver];
    const StreamQualityLimits limits = VideoStreamPolicy::limits(profile);
    s.controller.emplace(bitrate, VideoStreamPolicy::kAdaptationBitrateFloor, limits.bitrateCap,
                         VideoStreamPolicy::kAdaptationMinimumFramesPerSecond, mode.refreshRate,
                         VideoStreamPolicy::kStartupGraceSamples);
    s.thermalGate.emplace(VideoStreamPolicy::kThermalGateLimit);
    // The capture starts at the mode's full rate and scale. At 60 frames per second, a first
    // tuning of 60 and 1.0 matches this and makes no capture call.
    s.appliedTuning = AppliedCaptureTuning{mode.refreshRate, 1.0};
    s.captureTuningDisabled = false;
    s.statusGate.reset();
}

void VideoStreamAdaptation::setCaptureTuningPaused(const DeviceID& receiver, bool paused) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = entries_.find(receiver);
    if (found == entries_.end()) return;
    Entry& stream = found->second;
    stream.captureTuningDisabled = paused;
    // Dropping the pointer lets a new change start once tuning resumes. Cancelling only marks the
    // task: a change already handed to the session still completes there.
    if (paused && stream.tuningTask) {
        stream.tuningTask->cancel();
        stream.tuningTask = nullptr;
    }
}

void VideoStreamAdaptation::cancelTuning(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = entries_.find(receiver);
    if (found == entries_.end() || !found->second.tuningTask) return;
    found->second.tuningTask->cancel();
    found->second.tuningTask = nullptr;
}

// Ends adaptation but keeps the entry, because a pending tuning task may still live in it;
// hasTuningTask() goes on reporting it until it completes. Without a controller, adaptStream()
// returns early for this receiver.
void VideoStreamAdaptation::forget(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    Entry& stream = entries_[receiver];
    stream.controller.reset();
    stream.thermalGate.reset();
    stream.appliedTuning.reset();
    stream.captureTuningDisabled = false;
    stream.statusGate.reset();
}

// Cancels before clearing. A completion that arrives later finds no entry and does no more than
// finish its task.
void VideoStreamAdaptation::stop() {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    for (auto& [id, entry] : entries_) {
        if (entry.tuningTask) entry.tuningTask->cancel();
    }
    entries_.clear();
}

// Applies one sample. An empty result means the stream carries on; a text is the reason the sample
// ended early, either lasting heat or a refused bitrate.
std::optional<std::string> VideoStreamAdaptation::adaptStream(
    const DeviceID& receiver, const std::shared_ptr<VideoStreamSession>& session,
    const ReceiverStatistics& statistics, std::uint64_t nowNanoseconds) {
    QUORVEL_ASSERT_ON_QUEUE(context_.mainActor());
    auto found = entries_.find(receiver);
    if (found == entries_.end() || !found->second.controller || !session) {
        return std::nullopt;
    }
    Entry& stream = found->second;
    // Copied before the update, since the explanation compares the old tuning with the new one.
    const StreamTuning previous = stream.controller->tuning();

    const VideoStreamPlatform& platform = context_.services().platform;
    const StreamResourceState host =
        platform.resources ? platform.resources->current() : StreamResourceState::nominal();
    // The receiver's and the host's states are combined, so the thermal gate judges both ends of
    // the stream at once.
    const StreamResourcePressure samplePressure =
        statistics.resourceState.combined(host).pressure();
    // The update works on a copy that is stored afterwards, so an exception on the way leaves the
    // stored controller as it was.
    AdaptiveStreamController controller = *stream.controller;
    const StreamTuning tuning = controller.update(statistics, host, session->takeEncoderLoad());
    const StreamAdaptationExplanation explanation =
        StreamAdaptationExplainer::explain(previous, tuning, statistics);
    stream.controller = controller;

    if (!stream.thermalGate) stream.thermalGate.emplace(VideoStreamPolicy::kThermalGateLimit);
    // Comes before the session is touched: when the gate trips, no bitrate, key frame or capture
    // change goes out for this sample.
    if (stream.thermalGate->update(samplePressure)) {
        return "심각한 발열이 계속되어 기기를 식힐 수 있도록 확장 화면을 안전하게 종료했습니다.";
    }
    // The new controller state is already stored at this point, so a bitrate failure does not roll
    // it back.
    try {
        session->updateBitrate(tuning.targetBitrate);
    } catch (const std::exception& error) {
        return "영상 품질 조정 실패: " + userErrorText(error);
    }
    if (tuning.shouldForceKeyFrame) session->requestKeyFrame();
    applyCaptureTuning(tuning, receiver, session);

    // Looked up again after the calls into the session instead of relying on the reference taken
    // before them.
    Entry& after = entries_[receiver];
    if (!after.statusGate) after.statusGate.emplace(VideoStreamController::kStatusInterval);
    // Only the status line is limited by the interval; the tuning above is applied for each sample
    // that gets this far.
    if (after.statusGate->shouldPublish(nowNanoseconds)) {
        context_.updateConnectedDisplayStatus(
            receiver, explanation.title + " · " + StreamStatusFormatter::text(tuning, statistics));
    }
    return std::nullopt;
}

// The capture half of a statistics sample: frame rate and scale, applied one
// change at a time per receiver.
void VideoStreamAdaptation::applyCaptureTuning(const StreamTuning& tuning, const DeviceID& receiver,
                                               const std::shared_ptr<VideoStreamSession>& session) {
    Entry& stream = entries_[receiver];
    // While a change is pending, the sample's capture tuning is dropped, not queued. A later
    // sample brings a newer tuning, so stale steps do not pile up.
    if (stream.captureTuningDisabled || stream.tuningTask) return;
    // Compares with the last tuning that succeeded, not the last one requested, so a change that
    // failed for a passing reason is tried again.
    if (stream.appliedTuning && stream.appliedTuning->framesPerSecond == tuning.framesPerSecond &&
        stream.appliedTuning->scale == tuning.scale) {
        return;
    }
    auto task = StreamTask::make();
    // Stored before the call, so the pending change already blocks a second one.
    stream.tuningTask = task;
    const auto framesPerSecond = static_cast<int>(tuning.framesPerSecond);
    const double scale = tuning.scale;
    // Held weakly, so a pending change does not keep a replaced session alive.
    std::weak_ptr<VideoStreamSession> weakSession = session;
    session->updateCaptureTuning(
        framesPerSecond, scale,
        [this, owner = context_.owner(), &actor = context_.mainActor(), receiver, weakSession,
         framesPerSecond, scale, task](std::optional<Failure> failure) {
            // The completion may come on the session's worker thread, while entries_ belongs to
            // the main actor. So the outcome is posted there before any of it is read or changed.
            actor.post([this, owner, receiver, weakSession, framesPerSecond, scale, task,
                        failure = std::move(failure)] {
                // Tested before any member is used, because `this` may be gone by now. The task is
                // held by the callback itself and can still be finished, which releases whoever
                // waits for it.
                auto alive = owner.lock();
                if (!alive) return task->finish();
                auto current = weakSession.lock();
                auto found = entries_.find(receiver);
                // A result counts only if the receiver still has the same session; one from a
                // replaced session must not overwrite the new stream's tuning.
                const bool same = current && sessions_.holdsSession(receiver, current);
                if (same && found != entries_.end() && !failure) {
                    found->second.appliedTuning = AppliedCaptureTuning{framesPerSecond, scale};
                } else if (same && found != entries_.end() && !isTransient(*failure)) {
                    // Stays off until begin(), forget() or an unpause clears it. The bitrate goes
                    // on adapting meanwhile.
                    found->second.captureTuningDisabled = true;
                    context_.updateConnectedDisplayStatus(
                        receiver, "비트레이트 자동 조정 · FPS/해상도 조정 중지");
                }
                // A pause or cancelTuning() may have cleared the pointer and a later sample may
                // have started another task; comparing keeps this old completion from clearing the
                // newer one.
                if (found != entries_.end() && found->second.tuningTask == task) {
                    found->second.tuningTask = nullptr;
                }
                // Comes last, because finish() runs the waiting handlers at once and they should
                // find the entry already updated.
                task->finish();
            });
        });
}

}  // namespace quorvel
