#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/host_program_audio_material_skin_analyzer.hpp"
#include "core/audio/mac_local_output_route.hpp"
#include "core/audio/mac_local_surround_playback.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"
#include "core/support/failure.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/surround_channel_role.hpp"
#include "transport/audio/mac_process_audio_isolation_guard.hpp"
#include "transport/audio/program_audio_broadcaster.hpp"
#include "transport/audio/program_audio_output_fanout.hpp"
#include "transport/audio/program_audio_pipeline.hpp"

namespace quorvel {

// The playback engine of the host's own speaker, as the program-audio
// controller drives it. start() and the stops are called on the main actor
// and return at once or after the engine's own short wait; the callbacks may
// run on any thread.
class MacLocalChannel : public ProgramAudioLocalPlayback {
public:
    // A MacLocalSurroundPlaybackError case.
    std::function<void(const Failure&)> onError;
    std::function<void(const MacLocalSurroundPlaybackHealth&)> onHealth;

    // Throws MacLocalSurroundPlaybackError.
    virtual void start(const MacLocalSurroundPlaybackConfiguration& configuration,
                       const MacProcessAudioIsolationSnapshot& isolation) = 0;
    // Ends the channel with its short volume ramp.
    virtual void stop() = 0;
    virtual void stopImmediately() = 0;
    // Ignored unless the session is the running one and the volume is in 0...1.
    virtual void setVolume(double volume, const Uuid& sessionID) = 0;
};

// Everything program audio needs of the platform; the composition root fills
// it. The broadcaster, the senders, the isolation, the local channel and the
// analyzer are the parts of program audio's ProgramAudioPipeline, which alone
// wires them. Without the broadcaster, the senders and the isolation no
// computer sound is sent; the local channel, the route reader and the
// analyzer are optional.
struct ProgramAudioPlatform {
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster;
    std::shared_ptr<ProgramAudioSenderFactory> senders;
    std::shared_ptr<ProgramAudioIsolation> isolation;
    // Without it the host's own speaker cannot be a channel.
    std::shared_ptr<MacLocalChannel> localChannel;
    // The computer's default output from the sound server's snapshot, never
    // a round trip; throws MacLocalSurroundFeasibilityError. Without it no
    // output is usable.
    std::function<MacLocalOutputRouteSnapshot(std::uint64_t atHostTimeNanoseconds)> currentRoute;
    // Stops the screen-capture sound source (which the host never starts)
    // and calls `done` on any thread.
    std::function<void(std::function<void()> done)> stopCaptureSource;
    std::shared_ptr<HostProgramAudioMaterialSkinAnalyzer> analyzer;

    bool isComplete() const { return broadcaster && senders && isolation; }
};

}  // namespace quorvel
