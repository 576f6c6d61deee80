#pragma once

#include <memory>

#include "hostkit/video/video_sample_buffer.hpp"

struct AVFrame;
struct SwsContext;

namespace quorvel {

class BgraToYuv420Converter;

// Converts captured pictures (BGRA or NV12, any size) into a codec frame's
// size and pixel format, BT.709 limited range. A BGRA picture of the frame's
// own size into 8-bit 4:2:0, the usual case, goes through the capture's own
// converter (BgraToYuv420Converter); every other shape through swscale. Either
// cuts each picture into horizontal slices that its threads convert side by
// side, so the conversion costs the encoder a fraction of its single-threaded
// time; the bytes are those of one thread. Belongs to one thread (the
// encoder's).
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
    // True when it converted the sample into `into` itself.
    bool convertBgraDirectly(const VideoSampleBuffer& sample, AVFrame* into);

    const int threads_;
    SwsContext* context_ = nullptr;
    Shape shape_;
    AVFrame* source_ = nullptr;
    std::unique_ptr<BgraToYuv420Converter> bgra_;  // made on its first use
};

}  // namespace quorvel
