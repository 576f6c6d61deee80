// The capture half of a statistics sample: frame rate and scale, applied one
// change at a time per receiver.
#include "app/model/video/video_stream_controller.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

namespace {

// A change refused because the capture is busy switching or restarting, or
// because the session just ended, says nothing about the capture itself: the
// sample is skipped and a later one tries again.
bool isTransient(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostStreamSessionError& refused) {
        return refused.errorCase() == HostStreamSessionErrorCase::captureTransitionInProgress ||
               refused.errorCase() == HostStreamSessionErrorCase::invalidated;
    } catch (...) {
        return false;
    }
}

}  // namespace

void VideoStreamController::applyCaptureTuning(const StreamTuning& tuning, const DeviceID& receiver,
                                               const std::shared_ptr<VideoStreamSession>& session) {
    Stream& stream = entry(receiver);
    if (stream.captureTuningDisabled || stream.tuningTask) return;
    if (stream.appliedTuning && stream.appliedTuning->framesPerSecond == tuning.framesPerSecond &&
        stream.appliedTuning->scale == tuning.scale) {
        return;
    }
    auto task = StreamTask::make();
    stream.tuningTask = task;
    const auto framesPerSecond = static_cast<int>(tuning.framesPerSecond);
    const double scale = tuning.scale;
    WeakSession weakSession = session;
    std::weak_ptr<VideoStreamController> weak = weak_from_this();
    session->updateCaptureTuning(
        framesPerSecond, scale,
        [weak, &actor = services_.mainActor, receiver, weakSession, framesPerSecond, scale,
         task](std::exception_ptr error) {
            actor.post([weak, receiver, weakSession, framesPerSecond, scale, task, error] {
                auto self = weak.lock();
                if (!self) return task->finish();
                auto current = weakSession.lock();
                auto found = self->streams_.find(receiver);
                const bool same =
                    current && found != self->streams_.end() && found->second.session == current;
                if (same && !error) {
                    found->second.appliedTuning = AppliedCaptureTuning{framesPerSecond, scale};
                } else if (same && !isTransient(error)) {
                    found->second.captureTuningDisabled = true;
                    self->updateConnectedDisplayStatus(
                        receiver, "비트레이트 자동 조정 · FPS/해상도 조정 중지");
                }
                if (found != self->streams_.end() && found->second.tuningTask == task) {
                    found->second.tuningTask = nullptr;
                }
                task->finish();
            });
        });
}

}  // namespace quorvel
