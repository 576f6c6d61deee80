#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/support/failure.hpp"
#include "hostkit/video/video_sample_buffer.hpp"

namespace quorvel {

enum class DisplayCaptureErrorCase { displayNotFound, notRunning, invalidTuning };
QUORVEL_ENUM_NAMES(DisplayCaptureErrorCase, "displayNotFound", "notRunning", "invalidTuning");

// A capture failure; displayNotFound carries the display that was asked for.
class DisplayCaptureError : public std::exception {
public:
    using Case = DisplayCaptureErrorCase;

    explicit DisplayCaptureError(DisplayCaptureErrorCase errorCase, std::uint32_t displayID = 0);
    DisplayCaptureErrorCase errorCase() const { return case_; }
    std::uint32_t displayID() const { return displayID_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    DisplayCaptureErrorCase case_;
    std::uint32_t displayID_;
    std::string text_;
};

// The failure of a capture error: its case and text; the display it asked for
// goes to the detail only.
Failure failureOf(const DisplayCaptureError& error);
// What a capture's grab threw, caught where the capture ended by itself.
Failure captureFailureOf(const std::exception_ptr& error);

// The settings of a running capture.
struct ActiveCaptureSettings {
    int baseWidth = 0;
    int baseHeight = 0;
    int framesPerSecond = 0;
    int nativeFramesPerSecond = 0;
    double scale = 1.0;
    bool useHDR = false;
    bool showsCursor = false;

    // Throws DisplayCaptureError(invalidTuning) unless the base size is
    // positive, the rate 15 ... 240 and the scale finite in 0.5 ... 1.0.
    void validate() const;
    // scale × base, halves away from zero, at least 2, cleared to even.
    int outputWidth() const;
    int outputHeight() const;
    // The shortest time between frames: 1/fps below the native rate, else 0.
    std::chrono::nanoseconds minimumFrameInterval() const;

    bool operator==(const ActiveCaptureSettings&) const = default;
};

// Set by whoever started a wait, read by the wait.
using CancellationFlag = std::shared_ptr<std::atomic<bool>>;

// The capture of one display that a stream session drives: start, retune,
// stop; every complete frame goes to onSampleBuffer on the capture's queue;
// onStop tells of a capture that ended by itself, with its failure, or with
// none for a clean end (an explicit stop() never calls it). start(), update(),
// updateCursorVisibility() and stop() throw on failure; they are called from the session's callers,
// one at a time.
class DisplayCapturing {
public:
    virtual ~DisplayCapturing() = default;

    std::function<void(VideoSampleBuffer)> onSampleBuffer;
    std::function<void(std::optional<Failure>)> onStop;

    virtual void start(std::uint32_t displayID, int width, int height, int framesPerSecond,
                       bool useHDR, bool showsCursor) = 0;
    virtual void update(int framesPerSecond, double scale) = 0;
    virtual void updateCursorVisibility(bool showsCursor) = 0;
    virtual void stop() = 0;
    // `done(true)` once the running capture delivered a complete frame,
    // `done(false)` when the time ran out or `cancelled` was set; polls every
    // 10 ms on the capture's timer runner.
    virtual void waitForCompleteFrame(std::chrono::nanoseconds timeout, CancellationFlag cancelled,
                                      std::function<void(bool)> done) = 0;
};

}  // namespace quorvel
