#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/task_runner.hpp"
#include "core/video/annex_b_access_unit_builder.hpp"
#include "hostkit/video/latest_frame_input_gate.hpp"
#include "hostkit/video/video_encoding.hpp"

namespace quorvel {

// One of the four encoders the process may run at a time; released when the
// encoder stops.
class HardwareEncoderResourceLease {
public:
    // Throws VideoEncoderError(concurrentSessionLimitReached) with 4 live.
    static std::unique_ptr<HardwareEncoderResourceLease> acquire();
    static int liveCount();
    ~HardwareEncoderResourceLease();
    HardwareEncoderResourceLease(const HardwareEncoderResourceLease&) = delete;
    HardwareEncoderResourceLease& operator=(const HardwareEncoderResourceLease&) = delete;

private:
    HardwareEncoderResourceLease() = default;
};

// Whether a VAAPI render node encodes here, and which one; the reason when
// none does (a test that needs one skips with it).
struct VaapiProbeResult {
    std::optional<std::string> renderNode;
    std::string reason;
};
VaapiProbeResult probeVaapiEncoder(VideoCodec codec);

// The stream's real-time encoder on libavcodec: h264_vaapi / hevc_vaapi when a
// render node encodes a probe frame, else libx264 / libx265 tuned for zero
// latency (no B-frames, closed GOP, one output per input). Every 2 × fps
// frames, and whenever asked, a frame is forced to be an IDR that carries its
// parameter sets. The encoder's output is split from Annex B into the access
// unit form. Encodes, setting changes and the stop run one at a time on the
// encoder's queue, a serial runner on a thread of its own ("quorvel.encoder",
// made by the composition root: a software encode would hold an I/O thread),
// which also delivers onEncodedFrame and onError; the input gate's drop report
// runs on the submitting thread. The encoder holds its queue; whatever else
// runs there waits behind its encodes, and the encoder's destructor waits
// for a job of its own that is running there.
class LowLatencyVideoEncoder final : public VideoEncoding {
public:
    enum class Backend { automatic, software };
    enum class Preset { ultrafast, veryfast };

    struct Configuration {
        int width = 0;
        int height = 0;
        int framesPerSecond = 60;
        std::int64_t averageBitrate = 10'000'000;
        VideoCodec codec = VideoCodec::h264;
        bool tenBit = false;
        Backend backend = Backend::automatic;
        Preset preset = Preset::ultrafast;
    };

    // Throws VideoEncoderError.
    LowLatencyVideoEncoder(const Configuration& configuration, std::shared_ptr<TaskRunner> queue);
    ~LowLatencyVideoEncoder() override;
    LowLatencyVideoEncoder(const LowLatencyVideoEncoder&) = delete;
    LowLatencyVideoEncoder& operator=(const LowLatencyVideoEncoder&) = delete;

    void encode(VideoSampleBuffer sample, bool forceKeyFrame) override;
    void updateBitrate(std::int64_t bitsPerSecond) override;
    void updateExpectedFrameRate(int framesPerSecond) override;
    void shutdown() override;
    bool isHardwareAccelerated() const override { return hardwareAccelerated_.load(); }

    // The libavcodec encoder in use ("libx264", "hevc_vaapi", ...).
    const std::string& codecName() const;
    int keyFrameInterval() const;
    std::size_t inFlightCount() const;

    struct Codec;  // the libavcodec state, on the encoder thread only

private:
    struct PendingEncodeInput {
        VideoSampleBuffer sample;
        bool forceKeyFrame = false;
    };

    // Runs `job` on the queue while the encoder lives.
    void post(std::function<void()> job);
    // Runs `job` on the queue and waits for it; at once when already there.
    void runOnQueue(const std::function<void()>& job);
    bool onQueue() const { return queue_->runsTasksInCurrentSequence(); }
    void encodeNow(PendingEncodeInput input);
    // False once the owner released the encoder from a callback of the
    // frames a reopen flushed.
    bool applyPendingSettings();
    // Hands every packet the codec has ready to the owner, each freeing its
    // frame's slot; false once the owner released or stopped the encoder
    // from its callback.
    bool receivePackets(Codec& codec);
    void finishInFlightFrame();
    void stopNow();
    void report(const VideoEncoderError& error);

    Configuration configuration_;
    std::unique_ptr<Codec> codec_;
    std::unique_ptr<HardwareEncoderResourceLease> lease_;
    AnnexBAccessUnitBuilder accessUnits_;
    std::atomic<bool> hardwareAccelerated_{false};
    std::atomic<bool> stopped_{false};

    mutable std::mutex inputLock_;
    LatestFrameInputGate<PendingEncodeInput> inputGate_;

    std::mutex settingsLock_;
    std::optional<std::int64_t> pendingBitrate_;
    std::optional<int> pendingFrameRate_;
    std::atomic<int> keyFrameInterval_;

    // An encoder released from inside one of its own callbacks leaves the
    // queue's thread to end by itself.
    const std::shared_ptr<TaskRunner> queue_;
    // False once the encoder is destroyed; a queued job checks it before it
    // starts, and a job that called out before it touches the encoder again.
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorvel
