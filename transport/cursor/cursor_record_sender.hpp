#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/input/cursor_packet_protector.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/cursor/cursor_packet_sending.hpp"
#include "transport/cursor/cursor_record_connection.hpp"

namespace quorvel {

// The latest-wins sending both cursor senders share: one record in flight,
// at most one waiting (a newer one replaces it and onPacketDropped tells of
// the one replaced), each sealed just before it is handed to the connection.
// A record that fails validation is reported and the next one goes at once.
// State and callbacks live on `queue`; the lock guards `terminated` alone.
class CursorRecordSender : public CursorPacketSending,
                           public std::enable_shared_from_this<CursorRecordSender> {
public:
    CursorRecordSender(const CursorRecordSender&) = delete;
    CursorRecordSender& operator=(const CursorRecordSender&) = delete;

    void start() override;
    void send(const CursorPacket& packet) override;
    void stop() override;

    // Any thread.
    std::uint64_t sentRecordCount() const { return sent_.load(); }
    std::uint64_t droppedRecordCount() const { return dropped_.load(); }

protected:
    // `startsConnection` false: the owner started the stream itself.
    // `watchesConnection`: the connection's own failure is reported too.
    CursorRecordSender(std::shared_ptr<TaskRunner> queue,
                       std::shared_ptr<CursorRecordConnection> connection,
                       CursorPacketProtector protector, bool startsConnection,
                       bool watchesConnection);

private:
    bool isTerminated() const;
    void accept(const CursorPacket& packet);
    void transmit(const CursorPacket& packet);
    void completed(std::error_code error);

    const std::shared_ptr<TaskRunner> queue_;
    const std::shared_ptr<CursorRecordConnection> connection_;
    const CursorPacketProtector protector_;
    const bool startsConnection_;
    const bool watchesConnection_;
    mutable std::mutex lifecycleLock_;
    bool terminated_ = false;

    // Queue-only.
    bool isSending_ = false;
    std::optional<CursorPacket> pendingLatest_;
    SealedCursorPacket sealed_{};

    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// One sealed record per UDP datagram to the cursor port a network receiver
// announced, shaped by its connection policy and interface. The host makes
// it on the queue "app.quorvel.cursor.sender".
class CursorDatagramSender final : public CursorRecordSender {
public:
    [[nodiscard]] static std::shared_ptr<CursorDatagramSender> create(
        asio::io_context& context, std::shared_ptr<TaskRunner> queue, std::string host,
        std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface, CursorPacketProtector protector);
    // Over any connection (tests, benchmarks).
    [[nodiscard]] static std::shared_ptr<CursorDatagramSender> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<CursorRecordConnection> connection,
        CursorPacketProtector protector);

private:
    using CursorRecordSender::CursorRecordSender;
};

// Sealed records written back to back, 44 bytes each with no framing, onto a
// stream the owner made: the USB tunnel to the device's cursor port. It
// learns of a broken stream only from failed writes. The host makes it on the
// queue "app.quorvel.cursor.usb.sender".
class FramedCursorSender final : public CursorRecordSender {
public:
    // `alreadyStarted`: the owner started the stream; start() leaves it be,
    // stop() still cancels it.
    [[nodiscard]] static std::shared_ptr<FramedCursorSender> create(
        std::shared_ptr<TaskRunner> queue, std::shared_ptr<FramedVideoConnection> stream,
        CursorPacketProtector protector, bool alreadyStarted);

private:
    using CursorRecordSender::CursorRecordSender;
};

}  // namespace quorvel
