#pragma once

#include <cstdint>
#include <optional>

namespace quorvel {

// Maps a frame position of a stream onto the host clock.
struct SurroundRenderTimeline {
    // The host time of frame 0 when the frame at `frameOffset` is presented at
    // `presentationTimeNanoseconds`; nothing when the inputs cannot place it
    // (time 0, a negative offset, a rate that is not a positive finite number)
    // or frame 0 would lie before the clock's origin.
    static std::optional<std::uint64_t> startTimeNanoseconds(
        std::uint64_t presentationTimeNanoseconds, std::int64_t frameOffset, double sampleRateHz);
};

}  // namespace quorvel
