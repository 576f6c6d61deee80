#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/runtime/clock.hpp"
#include "core/support/case_error.hpp"
#include "core/support/uuid.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"

namespace spdlog {
class logger;
}

namespace quorvel {

enum class ProgramAudioOutputFanoutErrorCase {
    invalidPresentationTiming,
    presentationTimeOverflow
};

QUORVEL_ENUM_NAMES(ProgramAudioOutputFanoutErrorCase, "invalidPresentationTiming",
                   "presentationTimeOverflow");
QUORVEL_ERROR_TEXTS(ProgramAudioOutputFanoutErrorCase,
                    "공통 오디오 재생 지연 값이 안전 범위를 벗어났습니다.",
                    "컴퓨터와 iPad의 공통 재생 시각을 계산하지 못했습니다.");

using ProgramAudioOutputFanoutError = CaseError<ProgramAudioOutputFanoutErrorCase>;

// The host's own speaker as a target of the fanout: plays a chunk at a host
// uptime instant. Returns at once and never throws; its own failures are its
// own to report.
class ProgramAudioLocalPlayback {
public:
    virtual ~ProgramAudioLocalPlayback() = default;
    virtual void schedule(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID,
                          std::uint64_t presentationHostTimeNanoseconds) = 0;
};

// Why a chunk did not leave while broadcasting, for the diagnostics.
struct ProgramAudioFanoutDropCounts {
    std::uint64_t stale = 0;                      // captured more than 120 ms from now
    std::uint64_t underTenMillisecondsAhead = 0;  // too late to be played in step
    std::uint64_t presentationTimeOverflow = 0;   // capture time + lead does not fit

    bool operator==(const ProgramAudioFanoutDropCounts&) const = default;
};

// The one way captured chunks leave the host model. For each chunk it checks
// freshness, fixes the common presentation time (capture time + the group's
// lead, at least 10 ms ahead of now) and hands the chunk to the broadcaster
// and, when the host's speaker plays a channel, to the local playback at that
// time plus the local delay. The chunk's bytes are shared with both, never
// copied. Drops while broadcasting are counted by reason and the first of
// each reason per broadcasting period is logged; a chunk arriving while not
// broadcasting is no loss. deliver() runs on the capture thread, the setters
// on the main actor; a small lock guards the state and is never held across
// a call out.
class ProgramAudioOutputFanout {
public:
    static constexpr std::uint64_t defaultPresentationLeadNanoseconds = 55'000'000;
    static constexpr std::uint64_t freshnessNanoseconds = 120'000'000;
    static constexpr std::uint64_t minimumLeadAheadNanoseconds = 10'000'000;

    // `localPlayback` may be null (no local engine yet); `clock` must outlive the fanout.
    ProgramAudioOutputFanout(std::shared_ptr<ProgramAudioBroadcaster> remoteBroadcaster,
                             std::shared_ptr<ProgramAudioLocalPlayback> localPlayback,
                             const Clock& clock, std::shared_ptr<spdlog::logger> log = nullptr);

    // Called on the delivering thread.
    std::function<void(ProgramAudioOutputFanoutError)> onError;

    // Throws invalidPresentationTiming (lead 10...500 ms, local delay 0...500 ms).
    void setPresentationTiming(double leadMilliseconds,
                               std::optional<double> localAdditionalDelayMilliseconds);
    void setLocalTarget(const Uuid& sessionID, double additionalDelayMilliseconds);
    void clearLocalTarget();
    void setBroadcasting(bool isBroadcasting);
    void deliver(const CapturedProgramAudioChunk& chunk);

    ProgramAudioFanoutDropCounts dropCounts() const;
    // Milliseconds to nanoseconds, rounded up.
    static std::uint64_t ceilingNanoseconds(double milliseconds);

private:
    struct LocalTarget {
        Uuid sessionID;
        std::uint64_t additionalDelayNanoseconds = 0;
    };
    struct State {
        bool isBroadcasting = false;
        std::uint64_t presentationLeadNanoseconds = defaultPresentationLeadNanoseconds;
        std::optional<LocalTarget> localTarget;
        std::uint64_t broadcastingPeriod = 0;
    };
    enum class DropReason { stale, underTenMillisecondsAhead, presentationTimeOverflow };

    void drop(DropReason reason, std::uint64_t period);

    const std::shared_ptr<ProgramAudioBroadcaster> remoteBroadcaster_;
    const std::shared_ptr<ProgramAudioLocalPlayback> localPlayback_;
    const Clock& clock_;
    const std::shared_ptr<spdlog::logger> log_;
    mutable std::mutex stateLock_;
    State state_;
    // Per reason: count, and the broadcasting period whose first drop was logged.
    std::atomic<std::uint64_t> drops_[3] = {};
    std::atomic<std::uint64_t> loggedPeriod_[3] = {};
};

}  // namespace quorvel
