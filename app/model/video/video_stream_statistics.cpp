// One accepted statistics sample, after the dispatcher's check and throttle:
// the controller step, its explanation, the thermal gate, the bitrate, the
// key frame, the capture tuning and the status line, in that order.
#include "app/model/video/video_stream_controller.hpp"
#include "app/model/video/video_stream_policy.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

// Turns one statistics sample into new encoder and capture settings for a running stream. The
// stored controller combines the receiver's figures with the host's resource state and the encoder
// load, and the resulting tuning is then applied to the session. A returned text reports why the
// stream cannot go on as it is; no value means that the sample was handled or that there was no
// active stream to adapt.
std::optional<std::string> VideoStreamController::adaptStream(const DeviceID& receiver,
                                                              const ReceiverStatistics& statistics,
                                                              std::uint64_t nowNanoseconds) {
    auto found = streams_.find(receiver);
    if (found == streams_.end() || !found->second.controller || !found->second.session) {
        return std::nullopt;
    }
    Stream& stream = found->second;
    const std::shared_ptr<VideoStreamSession> session = stream.session;
    const StreamTuning previous = stream.controller->tuning();

    const StreamResourceState host = services_.platform.resources
                                         ? services_.platform.resources->current()
                                         : StreamResourceState::nominal();
    const StreamResourcePressure samplePressure =
        statistics.resourceState.combined(host).pressure();
    // The step runs on a copy that is stored back afterwards, before the gate and the bitrate
    // change, so it is kept even when one of those returns early.
    AdaptiveStreamController controller = *stream.controller;
    const StreamTuning tuning = controller.update(statistics, host, session->takeEncoderLoad());
    const StreamAdaptationExplanation explanation =
        StreamAdaptationExplainer::explain(previous, tuning, statistics);
    stream.controller = controller;

    if (!stream.thermalGate) stream.thermalGate.emplace(VideoStreamPolicy::kThermalGateLimit);
    // The gate sees the pressure of receiver and host combined, so heat on either side can count.
    if (stream.thermalGate->update(samplePressure)) {
        return "심각한 발열이 계속되어 기기를 식힐 수 있도록 확장 화면을 안전하게 종료했습니다.";
    }
    try {
        session->updateBitrate(tuning.targetBitrate);
    } catch (const std::exception& error) {
        return "영상 품질 조정 실패: " + userErrorText(error);
    }
    if (tuning.shouldForceKeyFrame) session->requestKeyFrame();
    applyCaptureTuning(tuning, receiver, session);

    // The entry is looked up again so that the status gate does not depend on `stream` still being
    // valid after the calls above.
    Stream& after = entry(receiver);
    if (!after.statusGate) after.statusGate.emplace(kStatusInterval);
    if (after.statusGate->shouldPublish(nowNanoseconds)) {
        updateConnectedDisplayStatus(
            receiver, explanation.title + " · " + StreamStatusFormatter::text(tuning, statistics));
    }
    return std::nullopt;
}

}  // namespace quorvel
