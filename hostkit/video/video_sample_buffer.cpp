/*
 * Turns media times into whole nanoseconds, recycles pixel memory and checks a frame's layout
 * against its bytes. A buffer from acquire() carries a deleter that hands it back to recycle(), so
 * the two methods form a loop under one mutex.
 */
#include "hostkit/video/video_sample_buffer.hpp"

#include <cmath>

namespace quorvel {

std::uint64_t MediaTime::nanosecondsOrZero() const {
    if ((flags & valid) == 0 || (flags & (indefinite | positiveInfinity | negativeInfinity)) != 0 ||
        timescale == 0) {
        return 0;
    }
    const double seconds = static_cast<double>(value) / static_cast<double>(timescale);
    if (!std::isfinite(seconds) || seconds < 0) return 0;
    const double nanoseconds = std::trunc(seconds * 1'000'000'000.0);
    // The literal rounds to 2^64 as a double, so whatever passes this test fits the cast.
    if (nanoseconds >= 18'446'744'073'709'551'615.0) return 0;
    return static_cast<std::uint64_t>(nanoseconds);
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(std::size_t maximumIdleBuffers) {
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(maximumIdleBuffers));
}

std::shared_ptr<Bytes> PixelBufferPool::acquire(std::size_t byteCount) {
    std::unique_ptr<Bytes> buffer;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            buffer = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!buffer) buffer = std::make_unique<Bytes>();
    buffer->resize(byteCount);
    // The weak pointer lets a frame outlive its pool: its buffer is then deleted instead of
    // recycled.
    return std::shared_ptr<Bytes>(buffer.release(), [weak = weak_from_this()](Bytes* released) {
        if (auto pool = weak.lock()) {
            pool->recycle(released);
        } else {
            delete released;
        }
    });
}

void PixelBufferPool::recycle(Bytes* buffer) {
    std::unique_ptr<Bytes> owned(buffer);
    std::lock_guard lock(mutex_);
    // Past the limit the buffer stays in `owned`, which frees it after the lock is released.
    if (idle_.size() < maximumIdle_) idle_.push_back(std::move(owned));
}

std::size_t PixelBufferPool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

bool VideoSampleBuffer::hasCompleteImage() const {
    if (!pixels || width <= 0 || height <= 0 || stride <= 0) return false;
    const auto rows = static_cast<std::size_t>(height);
    const auto rowBytes = static_cast<std::size_t>(stride);
    switch (format) {
        case PixelFormat::bgra:
            return stride >= width * 4 && pixels->size() >= rows * rowBytes;
        case PixelFormat::nv12:
            // Chroma adds half the rows at the same stride: 1920x1080 with stride 1920 needs
            // 2,073,600 + 1,036,800 = 3,110,400 bytes.
            return width % 2 == 0 && height % 2 == 0 && stride >= width &&
                   pixels->size() >= rows * rowBytes + rows / 2 * rowBytes;
    }
    return false;
}

}  // namespace quorvel
