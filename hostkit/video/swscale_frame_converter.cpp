/*
 * Converts a sample into an encoder frame along one of two paths. convert() first offers the
 * sample to the direct BGRA converter; if that declines, prepare() supplies a swscale context for
 * the pair of source and target shapes, and the sample's pixels are wrapped in source_ without a
 * copy and scaled. The context and the direct converter are kept between calls, so a stream of
 * constant shape pays for their setup once.
 */
#include "hostkit/video/swscale_frame_converter.hpp"

#include <algorithm>
#include <thread>

#include "hostkit/video/bgra_to_yuv420_converter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace quorvel {

SwscaleFrameConverter::SwscaleFrameConverter(int threads)
    : threads_(std::max(1, threads)), source_(av_frame_alloc()) {}

SwscaleFrameConverter::~SwscaleFrameConverter() {
    sws_freeContext(context_);
    av_frame_free(&source_);
}

int SwscaleFrameConverter::defaultThreadCount() {
    // hardware_concurrency() may return 0 when the count is unknown, and the clamp turns that into
    // 1. With 6 hardware threads the result is 3, with 16 it is 4.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency() / 2), 1, 4);
}

int SwscaleFrameConverter::prepare(const Shape& shape) {
    if (context_ && shape == shape_) return 0;
    sws_freeContext(context_);
    // Filled again only after the whole setup succeeded, so a failed setup is tried anew on the
    // next call.
    shape_ = {};
    context_ = sws_alloc_context();
    if (!context_) return AVERROR(ENOMEM);
    av_opt_set_int(context_, "srcw", shape.sourceWidth, 0);
    av_opt_set_int(context_, "srch", shape.sourceHeight, 0);
    av_opt_set_int(context_, "src_format", shape.sourceFormat, 0);
    av_opt_set_int(context_, "dstw", shape.width, 0);
    av_opt_set_int(context_, "dsth", shape.height, 0);
    av_opt_set_int(context_, "dst_format", shape.format, 0);
    av_opt_set_int(context_, "sws_flags", SWS_BILINEAR, 0);
    // The thread count is an option that has to be set before sws_init_context(), hence the
    // allocation and setup in separate steps.
    av_opt_set_int(context_, "threads", threads_, 0);
    int status = sws_init_context(context_, nullptr, nullptr);
    if (status >= 0) {
        // BGRA input is read as full range and NV12 as limited range; the output is limited range
        // in both cases. In the call below, 1 << 16 is 1.0 in 16.16 fixed point, leaving contrast
        // and saturation unchanged.
        const bool sourceIsRgb = shape.sourceFormat == AV_PIX_FMT_BGRA;
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        status = sws_setColorspaceDetails(context_, bt709, sourceIsRgb ? 1 : 0, bt709, 0, 0,
                                          1 << 16, 1 << 16);
    }
    if (status < 0) {
        sws_freeContext(context_);
        context_ = nullptr;
        return status;
    }
    shape_ = shape;
    return 0;
}

bool SwscaleFrameConverter::convertBgraDirectly(const VideoSampleBuffer& sample, AVFrame* into) {
    const bool planar = into->format == AV_PIX_FMT_YUV420P;
    // This path neither scales nor reads NV12, so any difference in size or another format returns
    // false with the frame untouched.
    if (sample.format != PixelFormat::bgra || sample.width != into->width ||
        sample.height != into->height || (!planar && into->format != AV_PIX_FMT_NV12)) {
        return false;
    }
    if (!bgra_) bgra_ = std::make_unique<BgraToYuv420Converter>(threads_);
    // NV12 interleaves chroma in one plane: V starts one byte after U and both advance by 2.
    // Planar 4:2:0 has a plane for each and advances by 1.
    const Yuv420Planes planes{into->data[0],     into->linesize[0],
                              into->data[1],     planar ? into->data[2] : into->data[1] + 1,
                              into->linesize[1], planar ? 1 : 2};
    bgra_->convert(sample.pixels->data(), sample.stride, sample.width, sample.height, planes);
    return true;
}

int SwscaleFrameConverter::convert(const VideoSampleBuffer& sample, AVFrame* into) {
    if (!source_ || !sample.hasCompleteImage()) return AVERROR(EINVAL);
    if (convertBgraDirectly(sample, into)) return 0;
    const bool sourceIsRgb = sample.format == PixelFormat::bgra;
    const AVPixelFormat sourceFormat = sourceIsRgb ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    if (const int status = prepare(
            {sample.width, sample.height, sourceFormat, into->width, into->height, into->format});
        status < 0) {
        return status;
    }
    // swscale's threads take the picture as a counted frame; the capture's
    // buffer is lent to it for this call only, never copied.
    auto* pixels = const_cast<std::uint8_t*>(sample.pixels->data());
    // The free callback does nothing because the sample still owns the pixels. The read-only flag
    // marks the memory as not to be written, which the const_cast above relies on.
    source_->buf[0] = av_buffer_create(
        pixels, sample.pixels->size(), [](void*, std::uint8_t*) {}, nullptr,
        AV_BUFFER_FLAG_READONLY);
    if (!source_->buf[0]) return AVERROR(ENOMEM);
    source_->format = sourceFormat;
    source_->width = sample.width;
    source_->height = sample.height;
    source_->data[0] = pixels;
    source_->linesize[0] = sample.stride;
    // The NV12 chroma rows follow the luma directly and share its stride: with a stride of 1920
    // and a height of 1080 they start at byte 2,073,600.
    if (!sourceIsRgb) {
        source_->data[1] = pixels + static_cast<std::size_t>(sample.stride) *
                                        static_cast<std::size_t>(sample.height);
        source_->linesize[1] = sample.stride;
    }
    const int status = sws_scale_frame(context_, into, source_);
    // Drops the borrowed pixels before returning, since source_ outlives the sample, and leaves
    // the frame empty for the next call.
    av_frame_unref(source_);
    // swscale may report success with a positive number, which is folded into 0.
    return status < 0 ? status : 0;
}

}  // namespace quorvel
