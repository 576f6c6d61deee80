#pragma once

#include <cstdint>
#include <span>

#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

enum class MacLocalSurroundPlaybackErrorCase {
    invalidConfiguration,
    sessionAlreadyRunning,
    sessionMismatch,
    invalidPCM,
    presentationDeadlineMissed,
    outputQueueOverflow,
    audioEngineUnavailable,
    outputRouteChanged,
};

QUORVEL_ENUM_NAMES(MacLocalSurroundPlaybackErrorCase, "invalidConfiguration",
                   "sessionAlreadyRunning", "sessionMismatch", "invalidPCM",
                   "presentationDeadlineMissed", "outputQueueOverflow", "audioEngineUnavailable",
                   "outputRouteChanged");
QUORVEL_ERROR_TEXTS(MacLocalSurroundPlaybackErrorCase,
                    "컴퓨터 로컬 서라운드 채널 설정이 올바르지 않습니다.",
                    "다른 컴퓨터 로컬 서라운드 세션이 이미 실행 중입니다.",
                    "현재 컴퓨터 로컬 서라운드 세션과 일치하지 않는 오디오를 차단했습니다.",
                    "컴퓨터 로컬 채널의 PCM 형식이 올바르지 않습니다.",
                    "컴퓨터 로컬 채널이 공통 재생 시각을 놓쳤습니다.",
                    "컴퓨터 로컬 채널 버퍼가 안전 한도를 넘었습니다.",
                    "컴퓨터 로컬 스피커 재생 엔진을 시작하지 못했습니다.",
                    "컴퓨터 로컬 스피커 출력 경로가 변경되었습니다.");

using MacLocalSurroundPlaybackError = CaseError<MacLocalSurroundPlaybackErrorCase>;

// What the computer's own speakers play as one channel of the group.
struct MacLocalSurroundPlaybackConfiguration {
    Uuid sessionID;
    SurroundChannelRole channelRole = SurroundChannelRole::center;
    DistributedSpeakerChannelMix channelMix;
    double volume = 1;
    std::uint32_t expectedOutputDeviceID = 0;
    double sampleRate = 48000;

    // Throws MacLocalSurroundPlaybackError(invalidConfiguration); the mix
    // must be the role's fixed one, exactly.
    void validate() const;
    bool operator==(const MacLocalSurroundPlaybackConfiguration&) const = default;
};

struct MacLocalSurroundPlaybackHealth {
    Uuid sessionID;
    double outputLatencyMilliseconds = 0;
    std::uint32_t scheduledFrameDepth = 0;
    double maximumScheduleLatenessMilliseconds = 0;
    bool operator==(const MacLocalSurroundPlaybackHealth&) const = default;
};

namespace MacLocalSurroundPlaybackLimits {

inline constexpr std::int64_t startupFadeFrames = 1440;
inline constexpr std::int64_t maximumScheduledFrames = 96'000;
inline constexpr int stopRampSteps = 8;
inline constexpr std::uint64_t stopRampStepNanoseconds = 6'000'000;
// Chunks that land within this much of their time still play back to back
// (the rate follower absorbs the difference); a larger gap is filled with
// silence and a larger overlap is cut, so the channel lands on time again,
// once three chunks in a row say so.
inline constexpr std::int64_t reanchorThresholdNanoseconds = 10'000'000;
// For this long after the first chunk's time, while the server's first
// timing reports replace the guess the start was placed by, 2 ms off
// already re-anchors.
inline constexpr std::uint64_t settlingNanoseconds = 300'000'000;
inline constexpr std::int64_t settlingReanchorThresholdNanoseconds = 2'000'000;
// Readings this far off, this many chunks in a row, re-anchor.
inline constexpr int reanchorAfterReadings = 3;
// The most the follower bends the stream's rate from the nominal one: far
// beyond any crystal's error, far below anything audible.
inline constexpr double maximumRateCorrection = 1000e-6;

}  // namespace MacLocalSurroundPlaybackLimits

// Folds `frameCount` stereo s16le frames into the channel's one signal and
// writes it to both channels of `out` (2 floats a frame), applying the
// startup fade, whose remaining frame count goes down as frames pass.
// `out` must hold 2 x frameCount floats and `pcm` 4 x frameCount bytes.
void foldIntoLocalChannel(ByteView pcm, std::int64_t frameCount, float leftGain, float rightGain,
                          std::int64_t& startupFadeFramesRemaining, std::span<float> out);

// Keeps the local channel on the group's time while the sink plays on a
// crystal of its own: from the measured lateness of each chunk (when it will
// sound minus when it should) it picks the rate at which the stream's frames
// are resampled, a proportional-integral loop on a smoothed error, so a
// constant drift leaves no lasting offset. Plain value.
class MacLocalPlaybackRateFollower {
public:
    explicit MacLocalPlaybackRateFollower(double nominalRate = 48000) : nominal_(nominalRate) {}

    // `latenessNanoseconds` > 0: frames sound after their time. Returns the
    // stream rate to use from now on.
    std::uint32_t update(std::int64_t latenessNanoseconds, std::uint64_t atNanoseconds);
    // After a re-anchor the offset is gone; what was learnt of the drift stays.
    void forgetOffset();
    std::uint32_t rate() const { return rate_; }
    double correction() const { return correction_; }

private:
    double nominal_;
    double smoothed_ = 0;
    double integral_ = 0;
    double correction_ = 0;
    std::uint64_t lastAt_ = 0;
    bool hasLast_ = false;
    std::uint32_t rate_ = static_cast<std::uint32_t>(nominal_);
};

}  // namespace quorvel
