#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/runtime/task_runner.hpp"
#include "transport/audio/program_audio_packet_receiving.hpp"
#include "transport/framing/framed_record_listener.hpp"

namespace quorvel {

// The stream end of one receiver's program-audio channel: listens on
// 127.0.0.1 at a fixed port for the stream the USB tunnel delivers and reads
// records of a 4-byte big-endian length (52 to 1,012, checked before the
// body is read) and one packet. Up to 4 streams wait as candidates, each at
// most 3 seconds for a first record that the validator accepts; that stream
// becomes the active one and the one before it is closed. A bad record length
// or a cut stream ends the active stream with invalidRecordLength or
// connectionClosed; a malformed or refused record is skipped. start() and
// stop() may be called from any thread; sockets run on the I/O context;
// state, timers and callbacks live on `queue`
// ("app.quorvel.audio.usb.receiver").
class FramedProgramAudioReceiver final
    : public ProgramAudioPacketReceiving,
      public std::enable_shared_from_this<FramedProgramAudioReceiver> {
public:
    static constexpr std::uint32_t minimumRecordLength = 52;
    static constexpr std::uint32_t maximumRecordLength = 1'012;
    static constexpr std::size_t maximumCandidateConnections = 4;
    static constexpr std::chrono::seconds candidateLifetime{3};

    static std::shared_ptr<FramedProgramAudioReceiver> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
        ProgramAudioPacketValidator packetValidator);
    FramedProgramAudioReceiver(const FramedProgramAudioReceiver&) = delete;
    FramedProgramAudioReceiver& operator=(const FramedProgramAudioReceiver&) = delete;

    std::error_code start() override;
    void stop() override;

    // On the queue, for tests.
    std::size_t candidateCount() const { return listener_->candidateCount(); }
    bool hasActiveConnection() const { return listener_->hasActiveStream(); }
    const ProgramAudioSequenceWindow& sequenceWindow() const { return window_; }

private:
    FramedProgramAudioReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                               std::uint16_t port, ProgramAudioPacketValidator packetValidator);

    void post(std::function<void(FramedProgramAudioReceiver&)> step);
    void connect();
    void prove(FramedRecordListener::CandidateKey key, const Bytes& record);
    void deliver(const Bytes& record);

    const std::shared_ptr<TaskRunner> queue_;
    const ProgramAudioPacketValidator packetValidator_;
    const std::shared_ptr<FramedRecordListener> listener_;
    ProgramAudioSequenceWindow window_;
};

}  // namespace quorvel
