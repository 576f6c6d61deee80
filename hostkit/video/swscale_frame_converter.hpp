#pragma once

#include "hostkit/video/video_sample_buffer.hpp"

struct AVFrame;
struct SwsContext;

namespace quorvel {

// Converts captured pictures (BGRA or NV12, any size) into a codec frame's
// size and pixel format, BT.709 limited range. Each picture is cut into
// horizontal slices that swscale's own threads convert side by side, so the
// conversion costs the encoder a fraction of its single-threaded time; the
// bytes are those of one thread. Belongs to one thread (the encoder's).
class SwscaleFrameConverter {
public:
    // threads: 1 converts on the caller's thread alone.
    explicit SwscaleFrameConverter(int threads = defaultThreadCount());
    ~SwscaleFrameConverter();
    SwscaleFrameConverter(const SwscaleFrameConverter&) = delete;
    SwscaleFrameConverter& operator=(const SwscaleFrameConverter&) = delete;

    // Half the computer's cores, 1 to 4: an encoder's conversion should not
    // crowd out the encoder's own slice threads or the other streams'.
    static int defaultThreadCount();

    // Fills `into` (allocated, writable, its width, height and format set)
    // from the sample; 0, or an AVERROR when the sample's layout cannot be
    // converted.
    int convert(const VideoSampleBuffer& sample, AVFrame* into);

private:
    struct Shape {
        int sourceWidth = 0;
        int sourceHeight = 0;
        int sourceFormat = -1;
        int width = 0;
        int height = 0;
        int format = -1;
        bool operator==(const Shape&) const = default;
    };
    int prepare(const Shape& shape);

    const int threads_;
    SwsContext* context_ = nullptr;
    Shape shape_;
    AVFrame* source_ = nullptr;
};

}  // namespace quorvel
