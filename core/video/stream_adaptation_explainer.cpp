/*
 * Turns a tuning step and its statistics into Korean status text. explain() derives a direction
 * from the quality() of both tunings, then returns the first cause that matches, so the order of
 * its tests is the order of priority. StreamStatusFormatter puts the raw figures on one line, and
 * StreamStatusPublishingGate limits how often a caller publishes, remembering only the last
 * accepted instant.
 */
#include "core/video/stream_adaptation_explainer.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A product fit only for comparison: full scale, 20 Mbit/s and 60 fps give 1200. Opposite changes
// can cancel out, as 20 Mbit/s at 30 fps equals 10 at 60. Clamping at zero keeps two negative
// factors from yielding a positive score.
double quality(const StreamTuning& tuning) {
    return std::max(tuning.scale, 0.0) *
           (static_cast<double>(std::max<std::int64_t>(tuning.targetBitrate, 0)) / 1'000'000.0) *
           static_cast<double>(std::max<std::int64_t>(tuning.framesPerSecond, 0));
}

}  // namespace

StreamAdaptationExplanation StreamAdaptationExplainer::explain(
    const StreamTuning& previous, const StreamTuning& current,
    const ReceiverStatistics& statistics) {
    using Cause = StreamAdaptationCause;
    using State = StreamAdaptationUserState;
    const double before = quality(previous);
    const double after = quality(current);
    const auto direction = after < before   ? StreamAdaptationDirection::reducingQuality
                           : after > before ? StreamAdaptationDirection::recoveringQuality
                                            : StreamAdaptationDirection::holding;
    // Direction is captured apart from the cause, so a packet loss text can go with a holding or
    // even recovering direction.
    auto make = [&](Cause cause, State state, const char* title, const char* detail) {
        return StreamAdaptationExplanation{cause, direction, state, title, detail};
    };

    // Reads the pressure stored in the tuning, not the one in the statistics; constrained falls
    // through to the later tests.
    if (current.resourcePressure == StreamResourcePressure::serious ||
        current.resourcePressure == StreamResourcePressure::critical) {
        return make(Cause::resourcePressure, State::protectingDevice, "기기 보호 중",
                    "발열 또는 메모리 압박을 줄이기 위해 화질을 안전하게 조정했습니다.");
    }
    // Uses the controller's own drop rule at the current frame rate; tolerable drops fall through.
    if (AdaptiveStreamController::frameDropHealth(statistics, current.framesPerSecond) ==
        FrameDropHealth::unhealthy) {
        return make(
            Cause::frameDrops, State::degraded, "누락 프레임 복구 중",
            "영상 프레임 누락이 감지되어 순간 화질을 낮추고 새 기준 프레임을 요청했습니다.");
    }
    if (statistics.packetsLost >= 3) {
        return make(Cause::packetLoss, State::degraded, "네트워크 손실 보정 중",
                    "패킷 손실을 줄이기 위해 전송량을 조정했습니다. 연결이 안정되면 자동으로 "
                    "복구합니다.");
    }
    // Strictly above: exactly 14 ms does not match, whereas a loss of exactly 3 packets above
    // does.
    if (statistics.decodeMilliseconds > 14) {
        return make(Cause::decodeDelay, State::adapting, "수신 기기 처리량 조정 중",
                    "영상 디코딩이 늦어져 해상도·프레임률·전송량을 단계적으로 조정했습니다.");
    }
    if (statistics.renderQueueDepth >= 2) {
        return make(Cause::renderBacklog, State::adapting, "표시 대기열 줄이는 중",
                    "화면 표시 대기열이 쌓여 최신 프레임이 늦지 않도록 품질을 조정했습니다.");
    }
    if (statistics.roundTripMilliseconds > 35) {
        return make(Cause::networkLatency, State::adapting, "연결 응답 속도 조정 중",
                    "네트워크 응답 시간이 높아 조작 반응을 유지하도록 전송량을 줄였습니다.");
    }
    // Reached only when none of the causes above matched.
    if (direction == StreamAdaptationDirection::recoveringQuality) {
        return make(Cause::stableRecovery, State::adapting, "화질 자동 복구 중",
                    "연결과 기기 상태가 안정되어 화질을 천천히 높이고 있습니다.");
    }
    auto holding = make(Cause::optimal, State::optimal, "화질 적정",
                        "현재 연결과 기기 상태에 맞는 화질을 유지하고 있습니다.");
    // A quality reduction without a matching cause also ends here, so the captured direction is
    // replaced to agree with the text.
    holding.direction = StreamAdaptationDirection::holding;
    return holding;
}

std::string StreamStatusFormatter::text(const StreamTuning& tuning,
                                        const ReceiverStatistics& statistics) {
    const std::string separator = " · ";
    // Integer division cuts off: 7,900,000 bit/s shows as 7 Mbps. The scale is rounded instead, so
    // 0.625 shows as 63%.
    std::string line = std::to_string(tuning.targetBitrate / 1'000'000) + " Mbps";
    line += separator + std::to_string(tuning.framesPerSecond) + " fps";
    line += separator + std::to_string(std::llround(tuning.scale * 100)) + "%";
    line += " · RTT " + std::to_string(std::llround(statistics.roundTripMilliseconds)) + " ms";
    line += " · 손실 " + std::to_string(statistics.packetsLost);
    line += " · 드롭 " + std::to_string(statistics.framesDropped);
    line += " · 큐 " + std::to_string(statistics.renderQueueDepth);
    if (tuning.resourcePressure != StreamResourcePressure::normal) {
        line += separator + std::string(displayName(tuning.resourcePressure));
    }
    return line;
}

// A negative interval becomes zero; cast to unsigned in shouldPublish() it would turn into an
// enormous wait.
StreamStatusPublishingGate::StreamStatusPublishingGate(std::chrono::nanoseconds minimumInterval)
    : minimumInterval_(std::max(minimumInterval, std::chrono::nanoseconds::zero())) {}

// The first call passes. Instants are nanoseconds of one clock; an earlier one is refused before
// the unsigned subtraction could wrap. Refused calls leave the stored instant alone, so with a 1 s
// interval and a call every 0.4 s, 0 and 1.2 s pass.
bool StreamStatusPublishingGate::shouldPublish(std::uint64_t instant) {
    if (lastPublishedAt_ &&
        (instant < *lastPublishedAt_ ||
         instant - *lastPublishedAt_ < static_cast<std::uint64_t>(minimumInterval_.count()))) {
        return false;
    }
    lastPublishedAt_ = instant;
    return true;
}

}  // namespace quorvel
