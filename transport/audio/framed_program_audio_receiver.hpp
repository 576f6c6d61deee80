#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "core/runtime/task_runner.hpp"
#include "core/video/active_video_connection_slot.hpp"
#include "transport/audio/program_audio_packet_receiving.hpp"

namespace quorvel {

// The stream end of one receiver's program-audio channel: listens on
// 127.0.0.1 at a fixed port for the stream the USB tunnel delivers and reads
// records of a 4-byte big-endian length (52 to 1,012, checked before the
// body is read) and one packet. Up to 4 streams wait as candidates, each at
// most 3 seconds for a first record that the validator accepts; that stream
// becomes the active one and the one before it is closed. A bad record length
// or a cut stream ends the active stream with invalidRecordLength or
// connectionClosed; a malformed or refused record is skipped. Sockets run on
// the I/O context; state, timers and callbacks live on `queue`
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
    std::size_t candidateCount() const { return candidates_.size(); }
    bool hasActiveConnection() const { return activeConnection_.current() != nullptr; }
    const ProgramAudioSequenceWindow& sequenceWindow() const { return window_; }

private:
    struct Connection;

    FramedProgramAudioReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                               std::uint16_t port, ProgramAudioPacketValidator packetValidator);

    void post(std::function<void(FramedProgramAudioReceiver&)> step);
    void accept();
    void admit(asio::ip::tcp::socket socket);
    void readRecord(const std::shared_ptr<Connection>& connection);
    void lengthRead(const std::shared_ptr<Connection>& connection, std::error_code error);
    void recordRead(const std::shared_ptr<Connection>& connection, std::error_code error);
    void prove(const std::shared_ptr<Connection>& connection, std::error_code error);
    void removeCandidate(const std::shared_ptr<Connection>& connection);

    asio::io_context& context_;
    const std::shared_ptr<TaskRunner> queue_;
    const std::uint16_t port_;
    const ProgramAudioPacketValidator packetValidator_;
    std::unique_ptr<asio::ip::tcp::acceptor> listener_;
    std::uint64_t listenerGeneration_ = 0;
    ActiveVideoConnectionSlot<Connection> activeConnection_;
    std::map<Connection*, std::shared_ptr<Connection>> candidates_;
    ProgramAudioSequenceWindow window_;
};

}  // namespace quorvel
