#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/model/video/video_stream_session.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel {

// Builds the real stream sessions: a HostStreamSession over a fresh capture of
// the composition root's backend, its encoder and the given sender. Each
// session's blocking operations (start, stop, capture changes) run in order
// on a thread of the session's own, so sessions start and stop side by side
// and the main actor never waits.
class HostVideoStreamSessionFactory final : public VideoStreamSessionFactory {
public:
    using CaptureMaker = std::function<std::shared_ptr<DisplayCapturing>()>;
    using EncoderKindReader = std::function<VideoEncoderKind()>;

    HostVideoStreamSessionFactory(CaptureMaker makeCapture,
                                  HostStreamSession::EncoderFactory makeEncoder,
                                  std::shared_ptr<TaskRunner> timers,
                                  EncoderKindReader hevcEncoderKind = {});

    std::shared_ptr<VideoStreamSession> make(VideoStreamSessionRequest request) override;
    // Without a reader the encoder counts as hardware.
    VideoEncoderKind hevcEncoderKind() override;
    bool hasLiveSessions() const override { return liveSessions_->load() > 0; }

private:
    CaptureMaker makeCapture_;
    HostStreamSession::EncoderFactory makeEncoder_;
    std::shared_ptr<TaskRunner> timers_;
    EncoderKindReader hevcEncoderKind_;
    const std::shared_ptr<std::atomic<int>> liveSessions_ = std::make_shared<std::atomic<int>>(0);
};

// The UDP and USB tunnel senders on the process's I/O runtime, each with a
// serial queue of its own.
class HostVideoSenderFactory final : public VideoSenderFactory {
public:
    explicit HostVideoSenderFactory(IoRuntime& runtime) : runtime_(runtime) {}

    std::shared_ptr<VideoPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface,
        std::int64_t targetBitrate) override;
    std::shared_ptr<VideoPacketSending> makeTunnelSender(USBMuxTunnel tunnel,
                                                         std::int64_t targetBitrate) override;

private:
    IoRuntime& runtime_;
};

}  // namespace quorvel
