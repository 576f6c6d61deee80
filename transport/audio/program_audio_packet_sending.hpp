#pragma once

#include <functional>
#include <system_error>

#include "core/audio/program_audio_packet.hpp"

namespace quorvel {

// One receiver's program-audio channel as the broadcaster sees it: a datagram
// sender over the network or a framed sender over a USB stream. send() never
// blocks and never fails towards the caller; the sender keeps a short bounded
// queue and gives up old audio rather than build delay. The owner sets the
// callbacks before start(); they run on the sender's queue.
class ProgramAudioPacketSending {
public:
    virtual ~ProgramAudioPacketSending() = default;

    // The channel failed (once per failure of the channel; a stream reports
    // each failed record).
    std::function<void(std::error_code)> onError;
    // A primary packet was discarded by the sender's queue.
    std::function<void()> onPacketDropped;

    virtual void start() = 0;
    virtual void send(ProgramAudioPacket packet) = 0;
    // Ends the sender for good; safe to call more than once, from any thread,
    // and on a sender that never started. No callback follows.
    virtual void cancel() = 0;
};

}  // namespace quorvel
