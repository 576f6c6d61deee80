#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "core/support/failure.hpp"
#include "core/video/encoded_access_unit.hpp"
#include "hostkit/video/video_sample_buffer.hpp"

namespace quorvel {

enum class VideoEncoderErrorCase {
    sessionCreationFailed,
    propertyConfigurationFailed,
    concurrentSessionLimitReached,
    encodeFailed,
    dataExtractionFailed,
    hardwareEncoderUnavailable,
    missingImageBuffer,
    missingDataBuffer,
};
QUORVEL_ENUM_NAMES(VideoEncoderErrorCase, "sessionCreationFailed", "propertyConfigurationFailed",
                   "concurrentSessionLimitReached", "encodeFailed", "dataExtractionFailed",
                   "hardwareEncoderUnavailable", "missingImageBuffer", "missingDataBuffer");

// An encoder failure with the codec library's status (an AVERROR code) and,
// for a refused setting, the setting's name; description() is the user text.
class VideoEncoderError : public std::exception {
public:
    static constexpr int kConcurrentSessionLimit = 4;

    VideoEncoderError(VideoEncoderErrorCase errorCase, int status = 0,
                      std::string propertyName = {});

    VideoEncoderErrorCase errorCase() const { return case_; }
    int status() const { return status_; }
    const std::string& propertyName() const { return propertyName_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VideoEncoderErrorCase case_;
    int status_;
    std::string propertyName_;
    std::string description_;
};

// The failure of an encoder error: its case and text; the codec library's
// status and the refused setting go to the detail.
Failure failureOf(const VideoEncoderError& error);

// One encoded frame: the access unit and the presentation time of the
// captured frame it came from.
struct EncodedFrame {
    EncodedAccessUnit accessUnit;
    MediaTime presentationTime;
};

// The real-time encoder a stream session drives. encode() is called on the
// capture's queue and never waits for the codec; updateBitrate() and
// updateExpectedFrameRate() check their argument at once and take effect
// before the next encoded frame, so the caller never waits behind queued
// encodes; shutdown() waits for the encoder's queue. Callbacks are set before
// the first frame and may run on the encoder's thread or the caller's.
class VideoEncoding {
public:
    virtual ~VideoEncoding() = default;

    std::function<void(EncodedFrame)> onEncodedFrame;
    std::function<void(Failure)> onError;
    std::function<void()> onInputFrameDropped;

    virtual void encode(VideoSampleBuffer sample, bool forceKeyFrame) = 0;
    // Throws VideoEncoderError (sessionCreationFailed, status -1, once stopped).
    virtual void updateBitrate(std::int64_t bitsPerSecond) = 0;
    // Throws ProtocolValidationError(invalidRefreshRate) outside 15 ... 240, or
    // VideoEncoderError once stopped.
    virtual void updateExpectedFrameRate(int framesPerSecond) = 0;
    // Completes the frames inside, then stops; idempotent.
    virtual void shutdown() = 0;
    virtual bool isHardwareAccelerated() const = 0;
};

}  // namespace quorvel
