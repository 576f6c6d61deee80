#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/skin/program_audio_visual_level.hpp"
#include "core/skin/speaker_visual_signal_meter.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Measures how loud the program audio is, band by band, and reports one
// smoothed level per report interval of audio time. Sits beside the audio
// road: `analyze` runs on the capture's delivery thread and only tries its
// lock, skipping a chunk rather than holding up the audio; the other calls
// run on the main actor and wait for it. The handler runs outside the lock.
class HostProgramAudioMaterialSkinAnalyzer {
public:
    using LevelHandler = std::function<void(const Uuid&, const ProgramAudioVisualLevel&)>;

    static constexpr std::uint64_t minimumReportIntervalNanoseconds = 100'000'000;
    static constexpr std::uint64_t maximumReportIntervalNanoseconds = 5'000'000'000;

    explicit HostProgramAudioMaterialSkinAnalyzer(std::uint64_t reportIntervalNanoseconds,
                                                  LevelHandler levelHandler = {});
    HostProgramAudioMaterialSkinAnalyzer(const HostProgramAudioMaterialSkinAnalyzer&) = delete;
    HostProgramAudioMaterialSkinAnalyzer& operator=(const HostProgramAudioMaterialSkinAnalyzer&) =
        delete;

    void setLevelHandler(LevelHandler handler);
    void begin(const Uuid& sessionID);
    void end(const std::optional<Uuid>& sessionID);
    void analyze(const CapturedProgramAudioChunk& chunk);
    void analyze(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID);

    std::uint64_t reportIntervalNanoseconds() const { return reportIntervalNanoseconds_; }
    // Chunks not measured because the lock was busy.
    std::uint64_t skippedChunkCount() const;

private:
    void restartLocked();
    void analyzeIfFor(const CapturedProgramAudioChunk& chunk, const Uuid* sessionID);

    mutable std::mutex stateLock_;
    const std::uint64_t reportIntervalNanoseconds_;
    std::optional<Uuid> activeSessionID_;
    SpeakerVisualSignalMeter signalMeter_{48000, 160};
    SpeakerVisualEnvelopeFollower envelopeFollower_;
    std::optional<std::uint64_t> lastReportPresentationTimeNanoseconds_;
    LevelHandler levelHandler_;
    std::atomic<std::uint64_t> skippedChunkCount_{0};
};

}  // namespace quorvel
