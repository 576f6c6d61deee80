/*
 * Judges a buffer's description before its pixels are copied, and names the verdicts for the log.
 * The checks run from the producer's own flags to the memory bounds and then the picture's
 * geometry, and the first failure is returned.
 */
#include "hostkit/pipewire/pipewire_buffer_check.hpp"

namespace quorvel {

PipeWireBufferProblem checkPipeWireChunk(const PipeWireChunk& chunk, PipeWirePictureSize asked,
                                         PipeWirePictureSize agreed) {
    if (chunk.corrupted) return PipeWireBufferProblem::corrupted;
    if (chunk.size == 0) return PipeWireBufferProblem::empty;
    // Added in 64 bits, because a 32-bit sum could wrap: offset 4294967295 plus size 2 would look
    // like 1.
    if (std::uint64_t{chunk.offset} + chunk.size > chunk.maxsize)
        return PipeWireBufferProblem::pastMaxsize;
    if (asked.width <= 0 || asked.height <= 0 || !(agreed == asked))
        return PipeWireBufferProblem::unaskedSize;
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(asked.width) * 4;
    // The sign is tested before the cast, which would turn a negative stride into a huge one that
    // passes.
    if (chunk.stride < 0 || static_cast<std::uint64_t>(chunk.stride) < rowBytes)
        return PipeWireBufferProblem::shortStride;
    // The last row needs only its pixels, not the padding after them.
    const std::uint64_t needed =
        static_cast<std::uint64_t>(chunk.stride) * static_cast<std::uint64_t>(asked.height - 1) +
        rowBytes;
    // For 100 by 10 pixels with stride 416, needed is 416 * 9 + 400 = 4144 bytes; a size of 4143
    // is refused.
    if (chunk.size < needed) return PipeWireBufferProblem::unaskedSize;
    if (std::uint64_t{chunk.offset} + needed > chunk.maxsize)
        return PipeWireBufferProblem::pastMaxsize;
    return PipeWireBufferProblem::none;
}

std::string_view describe(PipeWireBufferProblem problem) {
    switch (problem) {
        case PipeWireBufferProblem::none:
            return "a complete picture";
        case PipeWireBufferProblem::empty:
            return "a buffer without a picture";
        case PipeWireBufferProblem::corrupted:
            return "a buffer marked corrupted";
        case PipeWireBufferProblem::unsupportedMemory:
            return "a buffer in memory the host cannot read";
        case PipeWireBufferProblem::unaskedSize:
            return "a picture of another size than asked";
        case PipeWireBufferProblem::shortStride:
            return "a picture with rows shorter than its width";
        case PipeWireBufferProblem::pastMaxsize:
            return "a picture past the end of its buffer";
    }
    return "an unknown buffer";
}

}  // namespace quorvel
