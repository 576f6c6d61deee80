#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/symmetric_key.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/failure.hpp"
#include "core/video/adaptive_stream_controller.hpp"
#include "core/video/stream_configuration.hpp"
#include "core/video/video_codec_policy.hpp"
#include "core/video/video_frame_sequence_source.hpp"
#include "hostkit/discovery/network_interface.hpp"
#include "hostkit/usb/usbmux_requesting.hpp"
#include "hostkit/video/stream_resource_state_reading.hpp"
#include "transport/paths/connection_policy.hpp"
#include "transport/video/video_packet_sending.hpp"

namespace quorvel {

class VirtualDisplayManager;

// One receiver's stream session as the model drives it: the session's
// blocking operations (start, stop, capture changes) run elsewhere and
// report through `done` (no failure, or why it failed), which may run on any thread; the model hops
// back to the main actor itself. The quick controls (invalidate, key frame, bitrate) return at
// once.
class VideoStreamSession {
public:
    using Done = std::function<void(std::optional<Failure> failure)>;

    virtual ~VideoStreamSession() = default;

    // Every error of the running session, on whatever thread failed. Set
    // before start().
    std::function<void(Failure)> onError;

    virtual void start(Done done) = 0;
    // Invalidates at once, then stops the capture and the encoder.
    virtual void stop(std::function<void()> done) = 0;
    virtual void invalidate() = 0;
    virtual void requestKeyFrame() = 0;
    // Throws ProtocolValidationError(invalidBitrate) or the encoder's error.
    virtual void updateBitrate(std::int64_t bitsPerSecond) = 0;
    // Fails with HostStreamSessionError(captureTransitionInProgress,
    // invalidated) through `done` while it may not run.
    virtual void updateCaptureTuning(int framesPerSecond, double scale, Done done) = 0;
    virtual void updateCapturedCursorVisibility(bool visible, Done done) = 0;
    // The pointer is drawn by the receiver: the capture leaves it out.
    void hideCursorInCapture() {
        updateCapturedCursorVisibility(false, [](std::optional<Failure>) {});
    }
    // Restarts the capture on another display (the computer's main display
    // while mirrored, the receiver's own when extended) with a key frame; the
    // stream goes on.
    virtual void switchCaptureDisplay(std::uint32_t displayID, Done done) = 0;
    // Restarts the capture on the same display; the handle cancels the wait.
    virtual TaskHandle refreshCaptureAfterDisplayTopologyChange(Done done) = 0;
    virtual std::uint32_t currentCaptureDisplayID() const = 0;
    // Frames encoded and dropped at the encoder's gate since the last call.
    virtual EncoderLoad takeEncoderLoad() { return {}; }
};

// What a session is built from.
struct VideoStreamSessionRequest {
    ReceiverDescriptor receiver;
    std::uint32_t displayID = 0;
    DisplayMode mode;
    std::shared_ptr<VideoPacketSending> sender;
    SymmetricKey videoKey;
    Bytes videoSessionToken;
    std::uint16_t streamID = 0;
    std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource;
    std::int64_t targetBitrate = 0;
    VideoCodec codec = VideoCodec::h264;
    bool useHDR = false;
};

class VideoStreamSessionFactory {
public:
    virtual ~VideoStreamSessionFactory() = default;
    // Throws the session's creation error (encoder, token).
    virtual std::shared_ptr<VideoStreamSession> make(VideoStreamSessionRequest request) = 0;
    // What the sessions would encode HEVC with; a stream asks before it picks
    // its codec.
    virtual VideoEncoderKind hevcEncoderKind() { return VideoEncoderKind::hardware; }
    // Whether a session it made still exists, its owner gone or not: a
    // stopping session finishes on a thread of its own, and what it holds of
    // the process (the I/O runtime's sockets) must outlive it. Any thread.
    virtual bool hasLiveSessions() const { return false; }
};

// The two video senders: UDP datagrams to the receiver's host and video port,
// or length-prefixed records over an open USB tunnel.
class VideoSenderFactory {
public:
    virtual ~VideoSenderFactory() = default;
    // `host` is numeric address text and may carry an IPv6 scope ("fe80::1%eth0").
    virtual std::shared_ptr<VideoPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy policy,
        const std::optional<NetworkInterface>& requiredInterface, std::int64_t targetBitrate) = 0;
    // The tunnel is open: the sender counts as started.
    virtual std::shared_ptr<VideoPacketSending> makeTunnelSender(USBMuxTunnel tunnel,
                                                                 std::int64_t targetBitrate) = 0;
};

// Everything the video streams need of the platform; the composition root
// fills it. Without displays, sessions or senders no stream starts.
struct VideoStreamPlatform {
    VirtualDisplayManager* displays = nullptr;
    std::shared_ptr<VideoStreamSessionFactory> sessions;
    std::shared_ptr<VideoSenderFactory> senders;
    // The host's heat and power state; nominal without it.
    std::shared_ptr<StreamResourceStateReading> resources;

    bool isComplete() const { return displays && sessions && senders; }
};

}  // namespace quorvel
