#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/input/cursor_packet_protector.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/cursor/cursor_packet_receiving.hpp"
#include "transport/framing/framed_record_listener.hpp"

namespace quorvel {

// The stream end of a cursor channel, where the USB tunnel from the host
// arrives: listens on 127.0.0.1 at the given port (0: any free one) for
// streams of 44-byte sealed records back to back. Up to 4 streams wait as
// candidates, each at most 3 seconds; the first record that opens and is
// newer than the last shown makes its stream the active one (the one before
// it is closed). A record that does not pass is reported and its stream reads
// on in the role it had; a stream that fails or ends inside a record
// (connectionClosed) is reported and closed. Sockets run on the I/O context;
// state and callbacks live on `queue` ("app.quorvel.cursor.usb.receiver").
class FramedCursorReceiver final : public CursorPacketReceiving,
                                   public std::enable_shared_from_this<FramedCursorReceiver> {
public:
    static constexpr std::size_t maximumCandidateConnections = 4;
    static constexpr std::chrono::seconds candidateLifetime{3};

    [[nodiscard]] static std::shared_ptr<FramedCursorReceiver> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::uint16_t port,
        CursorPacketProtector protector);
    FramedCursorReceiver(const FramedCursorReceiver&) = delete;
    FramedCursorReceiver& operator=(const FramedCursorReceiver&) = delete;

    [[nodiscard]] std::error_code start() override;
    void stop() override;

    // Any thread.
    std::uint16_t port() const { return port_.load(); }
    std::uint64_t deliveredCount() const { return delivered_.load(); }
    std::uint64_t droppedCount() const { return dropped_.load(); }
    // On the queue, for tests.
    std::size_t candidateCount() const { return listener_->candidateCount(); }
    bool hasActiveConnection() const { return listener_->hasActiveStream(); }

private:
    FramedCursorReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                         std::uint16_t port, CursorPacketProtector protector);

    void connect();
    // The record as a packet, or nothing (reported as dropped).
    [[nodiscard]] std::optional<CursorPacket> accept(const Bytes& record);
    void drop();

    const std::shared_ptr<TaskRunner> queue_;
    const CursorPacketProtector protector_;
    const std::shared_ptr<FramedRecordListener> listener_;
    CursorSequenceFilter sequenceFilter_;  // queue-only
    std::atomic<std::uint16_t> port_{0};
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace quorvel
