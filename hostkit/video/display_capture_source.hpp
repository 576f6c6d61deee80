#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/task_runner.hpp"
#include "hostkit/video/display_capture_backend.hpp"
#include "hostkit/video/display_capturing.hpp"

namespace quorvel {

// Captures one display from a backend at its own pace and hands each frame to
// onSampleBuffer on the sample queue ("app.quorvel.capture.samples"): scaled
// to the output size with black bars where the display's shape differs, BGRA,
// in pooled memory. A display that does not change sends no frame, except
// that the first frame after a start always goes out and, while idle, the
// last frame is sent again every 0.5 s with a new time, so a receiver that lost
// a frame or asked for a key frame gets a picture. A run that tells when a new
// picture arrives is grabbed on arrival, paced so that frames go out at most
// at the asked rate on average and never closer than half a period; a run
// that cannot tell is polled on a grid of whole periods. A run whose display or
// server is gone ends with onStop. The controls may come from any thread;
// every state change happens under one lock, and a run that was stopped or
// replaced can no longer change the state.
class DisplayCaptureSource final : public DisplayCapturing,
                                   public std::enable_shared_from_this<DisplayCaptureSource> {
public:
    static constexpr std::chrono::milliseconds kIdleRepeatInterval{500};
    static constexpr std::chrono::milliseconds kCompleteFramePoll{10};

    static std::shared_ptr<DisplayCaptureSource> create(
        std::shared_ptr<DisplayCaptureBackend> backend, std::shared_ptr<TaskRunner> sampleQueue);
    ~DisplayCaptureSource() override;

    void start(std::uint32_t displayID, int width, int height, int framesPerSecond, bool useHDR,
               bool showsCursor) override;
    void update(int framesPerSecond, double scale) override;
    void updateCursorVisibility(bool showsCursor) override;
    void stop() override;
    void waitForCompleteFrame(std::chrono::nanoseconds timeout, CancellationFlag cancelled,
                              std::function<void(bool)> done) override;

    std::optional<ActiveCaptureSettings> activeSettings() const;
    std::uint64_t deliveredFrameCount() const;

private:
    struct Run;
    struct Scaler;

    DisplayCaptureSource(std::shared_ptr<DisplayCaptureBackend> backend,
                         std::shared_ptr<TaskRunner> sampleQueue);
    void scheduleTick(const std::shared_ptr<Run>& run, std::chrono::nanoseconds delay);
    void tick(const std::shared_ptr<Run>& run, std::uint64_t generation);
    void arrive(const std::shared_ptr<Run>& run);
    void pollCompleteFrame(std::uint64_t deadline, CancellationFlag cancelled,
                           std::function<void(bool)> done);

    const std::shared_ptr<DisplayCaptureBackend> backend_;
    const std::shared_ptr<TaskRunner> sampleQueue_;
    const std::shared_ptr<PixelBufferPool> pool_;

    mutable std::mutex stateLock_;
    std::shared_ptr<Run> run_;  // the current run, none while idle
    std::optional<ActiveCaptureSettings> activeSettings_;
    bool hasDeliveredCompleteFrame_ = false;
    std::uint64_t deliveredFrames_ = 0;
};

}  // namespace quorvel
