#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>

#include "core/runtime/task_runner.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"
#include "transport/framing/framed_record_listener.hpp"
#include "transport/video/video_packet_freshness_gate.hpp"
#include "transport/video/video_packet_receiving.hpp"

namespace quorvel {

enum class FramedVideoErrorCase { connectionClosed, invalidFrameLength };
QUORVEL_ENUM_NAMES(FramedVideoErrorCase, "connectionClosed", "invalidFrameLength");

const std::error_category& framedVideoErrorCategory();
inline std::error_code make_error_code(FramedVideoErrorCase c) {
    return {static_cast<int>(c) + 1, framedVideoErrorCategory()};
}

}  // namespace quorvel

template <>
struct std::is_error_code_enum<quorvel::FramedVideoErrorCase> : std::true_type {};

namespace quorvel {

// The stream end of the video channel: listens on 127.0.0.1 at a fixed port
// for the stream the USB tunnel delivers, reads length-prefixed records of 48
// to 65,583 bytes, and lets one stream at a time be active. Up to 4 unproven
// streams wait, each at most 3 seconds for its first record; a stream takes
// over with a record the validator accepts that lies past the freshness gate.
// A clean close of the active stream is reported only when no stream took
// over within 5 seconds (the tunnel reconnects). start() and cancel() may be
// called from any thread; sockets run on the I/O context; all state, timers
// and callbacks live on `queue` ("app.quorvel.video.usb.receiver").
class FramedVideoReceiver final : public VideoPacketReceiving,
                                  public std::enable_shared_from_this<FramedVideoReceiver> {
public:
    static constexpr std::size_t kMinimumRecordLength = VideoPacket::kOverheadByteCount;
    static constexpr std::size_t kMaximumRecordLength = VideoPacket::kMaximumDatagramSize;
    static constexpr std::size_t kMaximumCandidateConnections = 4;
    static constexpr std::chrono::seconds kCandidateDeadline{3};
    static constexpr std::chrono::seconds kReconnectReportDelay{5};

    static std::shared_ptr<FramedVideoReceiver> create(asio::io_context& context,
                                                       std::shared_ptr<TaskRunner> queue,
                                                       std::uint16_t port,
                                                       VideoPacketValidator packetValidator);
    FramedVideoReceiver(const FramedVideoReceiver&) = delete;
    FramedVideoReceiver& operator=(const FramedVideoReceiver&) = delete;

    std::error_code start() override;
    void cancel() override;

    // On the queue, for tests.
    std::size_t candidateCount() const { return listener_->candidateCount(); }
    bool hasActiveConnection() const { return listener_->hasActiveStream(); }

private:
    FramedVideoReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                        std::uint16_t port, VideoPacketValidator packetValidator);

    void post(std::function<void(FramedVideoReceiver&)> step);
    void connect();
    void prove(FramedRecordListener::CandidateKey key, const Bytes& record);
    void deliver(const Bytes& record);
    void activeEnded(std::error_code error);
    void cancelReconnectReport();

    const std::shared_ptr<TaskRunner> queue_;
    const VideoPacketValidator packetValidator_;
    const std::shared_ptr<FramedRecordListener> listener_;
    VideoPacketFreshnessGate packetFreshness_;
    TaskHandle reconnectFailureWorkItem_;
    bool hasReconnectFailureWorkItem_ = false;
};

}  // namespace quorvel
