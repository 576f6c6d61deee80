#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/mac_local_output_route.hpp"
#include "core/audio/mac_local_surround_playback.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/uuid.hpp"
#include "hostkit/audio/sound_server.hpp"
#include "transport/audio/mac_local_output_route_inspector.hpp"
#include "transport/audio/mac_process_audio_isolation_guard.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"

namespace quorvel {

// How the local channel follows the group's clock, for diagnostics.
struct MacLocalSurroundClockDiagnostics {
    // The rate the stream's frames are resampled from.
    std::uint32_t streamRate = 0;
    // When the last chunk will sound minus when it should, as measured
    // before it was queued.
    double lastLatenessMilliseconds = 0;
    // Gaps filled with silence and overlaps cut since the start.
    std::uint64_t reanchorCount = 0;
    bool operator==(const MacLocalSurroundClockDiagnostics&) const = default;
};

// Plays one channel of the speaker group on the computer's own default
// output: a playback stream of ours on the default sink, created corked.
// The first chunk is queued after silence for t - now - the stream's
// latency, then the stream is uncorked, so the chunk's first frame sounds at
// its presentation time t; later chunks are appended. The sink plays on its
// own crystal, not the host's clock, so before each chunk the engine
// measures when that chunk will sound and bends the stream's rate to take
// the difference away; a chunk that would land more than 10 ms off (a gap or
// an overlap in the capture) re-anchors the channel instead, with silence
// before it or its late frames cut. Volume and the stop ramp are the sink
// input's volume, which reaches audio already queued. Depth comes from the
// server's read index.
//
// All state lives on `queue` ("app.quorvel.mac-local-surround"); both
// callbacks run on it. `start` and `stopImmediately` wait for the queue and
// must never be called from it; the rest return at once.
class MacLocalSurroundPlaybackEngine final
    : public ProgramAudioLocalPlayback,
      public std::enable_shared_from_this<MacLocalSurroundPlaybackEngine> {
public:
    static constexpr const char* streamName = "Quorvel: the computer's own speaker";

    static std::shared_ptr<MacLocalSurroundPlaybackEngine> create(
        SoundServer& server, std::shared_ptr<TaskRunner> queue);
    ~MacLocalSurroundPlaybackEngine() override;
    MacLocalSurroundPlaybackEngine(const MacLocalSurroundPlaybackEngine&) = delete;
    MacLocalSurroundPlaybackEngine& operator=(const MacLocalSurroundPlaybackEngine&) = delete;

    // Set by the owner before use.
    std::function<void(const MacLocalSurroundPlaybackError&)> onError;
    std::function<void(const MacLocalSurroundPlaybackHealth&)> onHealth;

    // The route the channel plays on. Throws MacLocalSurroundPlaybackError.
    MacLocalOutputRouteSnapshot start(const MacLocalSurroundPlaybackConfiguration& configuration,
                                      const MacProcessAudioIsolationSnapshot& isolation);
    void schedule(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID,
                  std::uint64_t presentationHostTimeNanoseconds) override;
    void setVolume(double volume, const Uuid& sessionID);
    // Ramps the volume to 0 in 8 steps 6 ms apart, then tears down.
    void stop();
    void stopImmediately();

    // Waits for the queue, as start does.
    MacLocalSurroundClockDiagnostics clockDiagnostics();

private:
    struct Running;

    MacLocalSurroundPlaybackEngine(SoundServer& server, std::shared_ptr<TaskRunner> queue);
    void post(std::function<void(MacLocalSurroundPlaybackEngine&)> step);

    MacLocalOutputRouteSnapshot startOnQueue(const MacLocalSurroundPlaybackConfiguration& c,
                                             const MacProcessAudioIsolationSnapshot& isolation);
    MacLocalOutputRouteSnapshot checkedRoute(std::uint32_t expectedDeviceID) const;
    void scheduleOnQueue(const CapturedProgramAudioChunk& chunk, const Uuid& sessionID,
                         std::uint64_t presentation);
    void startPlayback(std::span<const float> frames, std::uint64_t presentation,
                       std::uint64_t now);
    void appendPlayback(std::span<const float> frames, std::uint64_t presentation,
                        std::uint64_t now);
    bool write(std::span<const float> frames);
    void rampStep(const Uuid& generation, float from, int step);
    void consumed(std::uint64_t generation, std::uint64_t frames);
    void streamFailed(std::uint64_t generation, int error);
    void applyVolume(float volume);
    void teardown();
    void publishHealth();
    void report(MacLocalSurroundPlaybackErrorCase error);

    SoundServer& server_;
    const std::shared_ptr<TaskRunner> queue_;
    const MacLocalOutputRouteInspector inspector_;

    // Queue-only state.
    std::optional<MacLocalSurroundPlaybackConfiguration> configuration_;
    std::optional<MacLocalOutputRouteSnapshot> route_;
    std::unique_ptr<Running> running_;
    bool playbackStarted_ = false;
    std::int64_t scheduledFrameDepth_ = 0;
    double maximumScheduleLatenessMilliseconds_ = 0;
    std::int64_t startupFadeFramesRemaining_ = 0;
    Uuid stopGeneration_;
    // Tells a stream's late reports from the current one's.
    std::uint64_t streamGeneration_ = 0;
};

}  // namespace quorvel
