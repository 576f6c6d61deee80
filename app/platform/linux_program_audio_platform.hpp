#pragma once

#include <memory>

#include "app/model/program_audio/program_audio_platform.hpp"
#include "core/runtime/clock.hpp"

namespace quorvel {

class IoRuntime;

// Computer sound on a Linux desktop: one sound-server connection (PulseAudio or
// PipeWire's pulse server), the output isolation over it, which is also the
// capture, the route read from the connection's snapshot, the broadcaster
// and the UDP and USB-tunnel senders, every queue on `io`. Without a sound
// server the isolation refuses to begin when computer sound would start. The
// computer's own speakers play their channel through a playback stream on the
// same connection.
class LinuxProgramAudioPlatform {
public:
    LinuxProgramAudioPlatform(IoRuntime& io, const Clock& clock);
    ~LinuxProgramAudioPlatform();
    LinuxProgramAudioPlatform(const LinuxProgramAudioPlatform&) = delete;
    LinuxProgramAudioPlatform& operator=(const LinuxProgramAudioPlatform&) = delete;

    const ProgramAudioPlatform& platform() const { return platform_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    ProgramAudioPlatform platform_;
};

}  // namespace quorvel
