#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/crypto/symmetric_key.hpp"
#include "core/crypto/video_frame_protector.hpp"
#include "core/display/display_mode.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/case_error.hpp"
#include "core/support/failure.hpp"
#include "core/video/adaptive_stream_controller.hpp"
#include "core/video/video_frame_sequence_source.hpp"
#include "core/video/video_packet_authenticator.hpp"
#include "core/video/video_packetizer.hpp"
#include "hostkit/video/display_capturing.hpp"
#include "hostkit/video/video_encoding.hpp"
#include "transport/video/video_packet_sending.hpp"

namespace quorvel {

enum class HostStreamSessionErrorCase {
    invalidated,
    captureTransitionInProgress,
    captureDidNotResume
};
QUORVEL_ENUM_NAMES(HostStreamSessionErrorCase, "invalidated", "captureTransitionInProgress",
                   "captureDidNotResume");
using HostStreamSessionError = CaseError<HostStreamSessionErrorCase>;

// The error of an operation its caller cancelled.
class StreamTaskCancelledError : public std::exception {
public:
    static constexpr std::string_view kDomain = "StreamTaskCancelledError";
    const char* what() const noexcept override { return "cancelled"; }
};
bool isStreamTaskCancelled(const Failure& failure);

// What a call into the video road threw, as the failure that travels on:
// the session's, the capture's, the encoder's, the packet and the protocol
// errors keep their case; anything else as Failure::ofException.
Failure videoStreamFailureOf(const std::exception_ptr& error);

// The video pipeline of one display receiver: it owns the capture of one
// display, the encoder and the packet sender, and carries every encoded frame
// through numbering, the access unit, sealing and packetizing to the sender.
// It also changes and renews the capture while frames flow (tuning, pointer
// hiding, display switch, explicit and automatic restarts).
//
// Threads: the controls come from the model (main actor); frames arrive on
// the capture's queue and the encoder's thread; sender callbacks on the
// sender's queue; delays (automatic restarts, the explicit restart's pause)
// run on the injected timer runner. State is guarded by one lock that is never
// held while the session calls its parts or onError. Whole frames reach the
// sender in sequence order: numbering through handing over the last packet of
// a frame runs under a second, per-session lock.
class HostStreamSession : public std::enable_shared_from_this<HostStreamSession> {
public:
    // The display whose mode fixes the encoded picture (pixel size, refresh
    // rate) and whose identifier is captured first.
    struct StreamedDisplay {
        std::uint32_t displayID = 0;
        DisplayMode mode;
    };
    struct EncoderRequest {
        int width = 0;
        int height = 0;
        int framesPerSecond = 0;
        std::int64_t averageBitrate = 0;
        VideoCodec codec = VideoCodec::hevc;
        bool tenBit = false;
    };
    // Builds the encoder; throws its creation error.
    using EncoderFactory = std::function<std::shared_ptr<VideoEncoding>(const EncoderRequest&)>;
    struct Parts {
        std::shared_ptr<DisplayCapturing> capture;
        EncoderFactory makeEncoder;
        std::shared_ptr<VideoPacketSending> sender;
        std::shared_ptr<TaskRunner> timers;
    };
    struct CaptureRestartBudget {
        int attempts = 0;
    };

    static constexpr std::int64_t kMaximumDatagramSize = 1200;
    static constexpr std::int64_t kMaximumFrameBytes = 33'554'432;
    static constexpr int kMaximumAutomaticRestarts = 3;
    static constexpr std::chrono::milliseconds kRestartDelayStep{150};
    static constexpr std::chrono::milliseconds kExplicitRestartPause{150};
    static constexpr std::chrono::seconds kCompleteFrameWait{2};

    // Throws the encoder's error, or VideoPacketError(invalidSessionToken)
    // unless the token is 16 bytes; nothing remains then.
    static std::shared_ptr<HostStreamSession> create(
        ReceiverDescriptor receiver, StreamedDisplay display, Parts parts,
        const SymmetricKey& videoKey, ByteView videoSessionToken, std::uint16_t streamID,
        std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource, std::int64_t targetBitrate,
        VideoCodec codec, bool useHDR);
    ~HostStreamSession();
    HostStreamSession(const HostStreamSession&) = delete;
    HostStreamSession& operator=(const HostStreamSession&) = delete;

    // Every error the running session reports; set before start(). It runs on
    // the thread of whatever failed.
    std::function<void(Failure)> onError;

    // Throws invalidated, or the capture's error (the session is then
    // invalidated and the sender cancelled).
    void start();
    // Invalidates, stops the capture (its failure ignored), shuts the encoder.
    void stop();
    // Silences the session at once; any thread, any number of times.
    void invalidate();
    void requestKeyFrame();
    // Throws ProtocolValidationError(invalidBitrate) outside 500,000 ...
    // 100,000,000, or the encoder's error (the sender keeps its target then).
    void updateBitrate(std::int64_t bitsPerSecond);

    std::uint32_t currentCaptureDisplayID() const;
    // What the encoder did since the last call: frames encoded, frames its
    // queue gate dropped. Any thread.
    EncoderLoad takeEncoderLoad();
    const ReceiverDescriptor& receiver() const { return receiver_; }
    const StreamedDisplay& display() const { return display_; }
    std::uint16_t streamID() const { return streamID_; }

    // Capture transitions: at most one runs; each throws invalidated,
    // captureTransitionInProgress or the part's error, and forces a key frame
    // when it succeeds.
    // Throws DisplayCaptureError(invalidTuning) for a rate outside 15 ... the
    // display's refresh rate or a scale outside 0.5 ... 1.0.
    void updateCaptureTuning(int framesPerSecond, double scale);
    void updateCapturedCursorVisibility(bool visible);
    bool isCapturedCursorVisible() const;
    void switchCaptureDisplay(std::uint32_t displayID);
    // Rebinds the capture after the displays changed: stop, then at most two
    // starts that must each deliver a complete frame within 2 s, 150 ms apart.
    // `done` gets nothing on success or the failure; the handle cancels it.
    TaskHandle refreshCaptureAfterDisplayTopologyChange(
        std::function<void(std::optional<Failure>)> done);

    // For tests: the automatic restarts used since the last frame.
    int captureRestartAttempts() const;
    bool isCaptureRestartScheduled() const;

private:
    struct Refresh;

    HostStreamSession(ReceiverDescriptor receiver, StreamedDisplay display, Parts parts,
                      const SymmetricKey& videoKey, ByteView videoSessionToken,
                      std::uint16_t streamID,
                      std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource,
                      VideoCodec codec, bool useHDR, std::int64_t targetBitrate);
    void wire();

    void frameInput(VideoSampleBuffer sample);
    void frameOutput(EncodedFrame frame);
    void report(Failure failure);
    void senderDroppedFrame();
    bool isLive() const;  // under stateLock_

    void captureStart(std::uint32_t displayID, int framesPerSecond, double scale);
    void stopCaptureQuietly();
    // Throws when the transition may not begin; false for the no-change case.
    bool beginTransition(const std::function<bool()>& isNoChange);
    void endTransition();
    TaskHandle takeRestartTask();  // under stateLock_

    void captureStopped(std::optional<Failure> failure);
    void decideRestart(Failure failure);
    void runAutomaticRestart();
    bool finishRestart();

    void refreshAttempt(const std::shared_ptr<Refresh>& refresh);
    void refreshAttemptFailed(const std::shared_ptr<Refresh>& refresh, Failure failure);
    void refreshFrameWaited(const std::shared_ptr<Refresh>& refresh, bool delivered);

    const ReceiverDescriptor receiver_;
    const StreamedDisplay display_;
    const std::shared_ptr<DisplayCapturing> capture_;
    std::shared_ptr<VideoEncoding> encoder_;
    const std::shared_ptr<VideoPacketSending> sender_;
    const std::shared_ptr<TaskRunner> timers_;
    const VideoPacketizer packetizer_{kMaximumDatagramSize, true, kMaximumFrameBytes};
    const VideoFrameProtector protector_;
    const VideoPacketAuthenticator packetAuthenticator_;
    const std::shared_ptr<VideoFrameSequenceSource> frameSequenceSource_;
    const std::uint16_t streamID_;
    const bool useHDR_;

    mutable std::mutex stateLock_;
    bool shouldForceKeyFrame_ = false;
    bool isActive_ = false;
    bool isInvalidated_ = false;
    int captureFramesPerSecond_;
    double captureScale_ = 1.0;
    bool captureShowsCursor_ = false;
    CaptureRestartBudget captureRestartBudget_;
    TaskHandle captureRestartTask_;
    bool captureRestartScheduled_ = false;
    std::uint32_t captureDisplayID_;
    bool isCaptureTransitionInProgress_ = false;

    std::atomic<std::uint64_t> framesEncoded_{0};
    std::atomic<std::uint64_t> framesDroppedAtGate_{0};

    // The frame output road, one frame at a time; its buffers are reused.
    std::mutex outputLock_;
    Bytes frameBytes_;
    Bytes associatedData_;
    Bytes sealedFrame_;
    std::vector<VideoPacket> packets_;
};

}  // namespace quorvel
