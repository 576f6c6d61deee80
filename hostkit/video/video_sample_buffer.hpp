#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/support/bytes.hpp"

namespace quorvel {

// A media time as capture and encoder pass it along: a rational value with
// flags, so an invalid or indefinite time can travel and be recognised.
struct MediaTime {
    enum Flags : std::uint32_t {
        valid = 1,
        hasBeenRounded = 2,
        positiveInfinity = 4,
        negativeInfinity = 8,
        indefinite = 16,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;

    static MediaTime invalid() { return {}; }
    static MediaTime fromNanoseconds(std::uint64_t nanoseconds) {
        return {static_cast<std::int64_t>(nanoseconds), 1'000'000'000, valid};
    }

    // Nanoseconds for the frame header: 0 when the time is invalid,
    // indefinite, infinite, has no timescale, or is negative.
    std::uint64_t nanosecondsOrZero() const;

    bool operator==(const MediaTime&) const = default;
};

enum class PixelFormat {
    bgra,  // 4 bytes a pixel, one plane; what X11 and the software display hold
    nv12,  // 8-bit luma plane, then interleaved chroma at half size
};

// Pixel memory handed out by a pool and returned to it when the last frame
// that uses it is gone, so steady capture allocates nothing per frame.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> create(std::size_t maximumIdleBuffers = 8);

    // A buffer of at least `byteCount` bytes (its size is exactly that).
    std::shared_ptr<Bytes> acquire(std::size_t byteCount);
    std::size_t idleCount() const;

private:
    explicit PixelBufferPool(std::size_t maximumIdleBuffers) : maximumIdle_(maximumIdleBuffers) {}
    void recycle(Bytes* buffer);

    const std::size_t maximumIdle_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Bytes>> idle_;
};

// One captured frame (the capture's sample buffer): its pixels, layout, the
// presentation time the encoder carries to the receiver, and the capture
// instant on CLOCK_MONOTONIC. Cheap to copy: the pixels are shared.
struct VideoSampleBuffer {
    std::shared_ptr<const Bytes> pixels;  // none: a sample without an image
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes a row of the first plane; nv12's chroma follows at height rows
    MediaTime presentationTime;
    std::uint64_t captureTimeNanoseconds = 0;

    // True when the pixels hold the whole picture the layout describes.
    bool hasCompleteImage() const;
};

}  // namespace quorvel
