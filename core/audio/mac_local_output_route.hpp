#pragma once

#include <cstdint>

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class MacLocalSurroundFeasibilityErrorCase {
    defaultOutputUnavailable,
    outputPropertyUnavailable,
    invalidOutputRoute,
    independentChannelNotAuthorized,
    audioEngineUnavailable,
    schedulingProbeTimedOut,
    outputRouteChanged,
};

QUORVEL_ENUM_NAMES(MacLocalSurroundFeasibilityErrorCase, "defaultOutputUnavailable",
                   "outputPropertyUnavailable", "invalidOutputRoute",
                   "independentChannelNotAuthorized", "audioEngineUnavailable",
                   "schedulingProbeTimedOut", "outputRouteChanged");
// The host's own texts: the status line that starts the group or the
// computer's own channel names what went wrong with the output.
QUORVEL_ERROR_TEXTS(MacLocalSurroundFeasibilityErrorCase,
                    "컴퓨터 기본 오디오 출력을 찾지 못했습니다.",
                    "컴퓨터 기본 오디오 출력의 속성을 읽지 못했습니다.",
                    "컴퓨터 기본 오디오 출력의 형식이 올바르지 않습니다.",
                    "컴퓨터 본체 스피커를 독립 채널로 쓸 수 있는지 아직 확인하지 않았습니다.",
                    "컴퓨터 본체 채널의 오디오 엔진을 시작하지 못했습니다.",
                    "컴퓨터 본체 채널의 재생 예약을 제시간에 확인하지 못했습니다.",
                    "컴퓨터 기본 오디오 출력이 바뀌었습니다.");

using MacLocalSurroundFeasibilityError = CaseError<MacLocalSurroundFeasibilityErrorCase>;

// The computer's default output as the local channel and the isolation see
// it. `deviceID` is the sound server's index of the default sink.
struct MacLocalOutputRouteSnapshot {
    std::uint32_t deviceID = 0;
    double sampleRate = 0;
    std::uint32_t outputChannelCount = 0;
    std::uint32_t deviceLatencyFrames = 0;
    std::uint32_t safetyOffsetFrames = 0;
    std::uint32_t bufferFrameSize = 0;
    bool isAlive = false;
    std::uint64_t measuredAtHostTimeNanoseconds = 0;

    // (latency + safety offset + buffer) frames in milliseconds; +infinity
    // when the rate is not above 0.
    double outputLatencyMilliseconds() const;
    // Throws MacLocalSurroundFeasibilityError(invalidOutputRoute).
    void validate() const;

    bool operator==(const MacLocalOutputRouteSnapshot&) const = default;
};

// What the sound server says about its default sink, before it becomes a
// snapshot. Kept current by the server connection's subscription.
struct DefaultSinkDescription {
    std::uint32_t index = 0;
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::uint64_t latencyMicroseconds = 0;
    std::uint64_t configuredLatencyMicroseconds = 0;
    bool isRunning = true;
};

namespace MacLocalOutputRoutePolicy {

// The snapshot of a sink: latency from the sink's reported latency, no
// safety offset (the server folds it into the latency), and a buffer of the
// configured latency (never 0: at least one frame). Throws
// MacLocalSurroundFeasibilityError: `defaultOutputUnavailable` without a
// sink, `invalidOutputRoute` when the snapshot fails its checks.
MacLocalOutputRouteSnapshot snapshot(const DefaultSinkDescription& sink,
                                     std::uint64_t measuredAtHostTimeNanoseconds);

}  // namespace MacLocalOutputRoutePolicy

}  // namespace quorvel
