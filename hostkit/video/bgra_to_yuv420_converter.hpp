#pragma once

#include <cstdint>
#include <memory>

namespace quorvel {

// Where a 4:2:0 picture goes: the full-size luma plane and the two half-size
// chroma planes, interleaved (NV12: cr is cb + 1, a step of 2) or apart
// (planar: a step of 1).
struct Yuv420Planes {
    std::uint8_t* luma = nullptr;
    int lumaStride = 0;
    std::uint8_t* cb = nullptr;
    std::uint8_t* cr = nullptr;
    int chromaStride = 0;
    int chromaStep = 1;
};

// Converts BGRA pictures into 8-bit 4:2:0 of the same size, BT.709 limited
// range from full-range RGB: each pixel's luma, and for each 2 × 2 block the
// chroma of its four pixels' mean (a last odd row or column stands in for its
// missing neighbour). This is the capture's usual road into the encoder, a
// picture of the codec's own size, and costs a fraction of the general
// scaler's time for it; every other shape goes through swscale. The rows are
// cut into bands that helper threads convert beside the caller; the bytes do
// not depend on the number of threads.
//
// Threads: belongs to one thread (the encoder's); its helpers work only
// inside `convert`.
class BgraToYuv420Converter {
public:
    // threads: 1 converts on the caller's thread alone.
    explicit BgraToYuv420Converter(int threads);
    ~BgraToYuv420Converter();
    BgraToYuv420Converter(const BgraToYuv420Converter&) = delete;
    BgraToYuv420Converter& operator=(const BgraToYuv420Converter&) = delete;

    void convert(const std::uint8_t* bgra, int stride, int width, int height,
                 const Yuv420Planes& into);

    // One band of row pairs [firstPair, endPair) on the caller's thread.
    static void convertRowPairs(const std::uint8_t* bgra, int stride, int width, int height,
                                const Yuv420Planes& into, int firstPair, int endPair);

private:
    struct Helpers;  // the threads and the job they share
    std::unique_ptr<Helpers> helpers_;
};

}  // namespace quorvel
