#pragma once

#include <cstdint>
#include <limits>
#include <mutex>

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class VideoFrameSequenceErrorCase { exhausted };
QUORVEL_ENUM_NAMES(VideoFrameSequenceErrorCase, "exhausted");
using VideoFrameSequenceError = CaseError<VideoFrameSequenceErrorCase>;

// The frame numbering of one receiver, shared by every stream session the
// model builds for it, so numbers keep rising across stream restarts. Any
// thread.
class VideoFrameSequenceSource {
public:
    explicit VideoFrameSequenceSource(std::uint64_t initialValue = 0) : nextValue_(initialValue) {}

    // Throws VideoFrameSequenceError(exhausted) once UInt64.max would be next;
    // the largest number handed out is UInt64.max - 1.
    std::uint64_t next() {
        std::lock_guard lock(mutex_);
        if (nextValue_ == std::numeric_limits<std::uint64_t>::max()) {
            throw VideoFrameSequenceError(VideoFrameSequenceErrorCase::exhausted);
        }
        return nextValue_++;
    }

private:
    std::mutex mutex_;
    std::uint64_t nextValue_;
};

}  // namespace quorvel
