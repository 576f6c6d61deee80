#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// Why a buffer of a video stream gives no frame, if it does not.
enum class PipeWireBufferProblem {
    none,
    empty,              // no picture: only the pointer moved
    corrupted,          // the producer says its data may be broken
    unsupportedMemory,  // not MemFd or MemPtr, a DmaBuf of another layout, or not mapped
    unaskedSize,        // a picture of another size than the stream asked for
    shortStride,        // rows shorter than the picture's width
    pastMaxsize,        // the data would lie past the end of the buffer's memory
};

// What a buffer says of its picture, read once from the memory the producer
// shares (it may change under the reader, so it is never read twice).
struct PipeWireChunk {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t stride = 0;
    std::uint32_t maxsize = 0;  // bytes of memory the buffer has
    bool corrupted = false;     // the header or the chunk says so
};

// The size the stream asked for and the size it agreed on, in pixels.
struct PipeWirePictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PipeWirePictureSize&) const = default;
};

// Checks one buffer of a BGRx stream: a corrupted or empty buffer is no frame;
// a stream that agreed on another size than asked gives none; rows must hold
// the width and every row the copy reads must lie inside the memory.
PipeWireBufferProblem checkPipeWireChunk(const PipeWireChunk& chunk, PipeWirePictureSize asked,
                                         PipeWirePictureSize agreed);

// A short English name of the problem, for the log.
std::string_view describe(PipeWireBufferProblem problem);

}  // namespace quorvel
