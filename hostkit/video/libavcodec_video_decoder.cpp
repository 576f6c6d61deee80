/*
 * Decodes H.264 or HEVC access units one at a time into pictures that own their pixels. Each unit
 * is turned into Annex B, sent to a codec context that lives as long as the decoder, and answered
 * with at most one picture: always luma, and BGRA on request. The context carries reference frames
 * from call to call, so units must arrive in decoding order. A picture given back through recycle
 * lends its buffers to the next one.
 */
#include "hostkit/video/libavcodec_video_decoder.hpp"

#include <cstring>
#include <optional>
#include <utility>

#include "core/video/annex_b_access_unit_builder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

namespace quorvel {

struct LibavcodecVideoDecoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // A picture handed back, whose buffers the next one reuses.
    std::optional<Picture> spare;
    // Each of these calls accepts null, so a state whose setup failed halfway is released the same
    // way.
    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

namespace {
std::string errorText(int status) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, buffer, sizeof buffer);
    return "AVERROR " + std::to_string(status) + ": " + buffer;
}
}  // namespace

LibavcodecVideoDecoder::LibavcodecVideoDecoder(VideoCodec codec)
    : state_(std::make_unique<State>()) {
    const AVCodec* decoder =
        avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (decoder) state_->context = avcodec_alloc_context3(decoder);
    if (state_->context) {
        // Frame threading would hold pictures back by some frames; one thread and the low delay
        // flag let a unit's picture come out in the same call.
        state_->context->thread_count = 1;
        state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(state_->context, decoder, nullptr) < 0) {
            // Freeing also nulls the pointer, which decode tests; a failed setup therefore shows
            // up as an error result there, not as an exception here.
            avcodec_free_context(&state_->context);
        }
    }
    state_->packet = av_packet_alloc();
    state_->frame = av_frame_alloc();
}

LibavcodecVideoDecoder::~LibavcodecVideoDecoder() = default;

LibavcodecVideoDecoder::Result LibavcodecVideoDecoder::decode(const EncodedAccessUnit& unit,
                                                              bool wantsColour) {
    Result result;
    if (!state_->context || !state_->packet || !state_->frame) {
        result.error = "no decoder";
        return result;
    }
    auto stream = AnnexBAccessUnitBuilder::toAnnexB(unit);
    if (!stream || stream->empty()) {
        result.error = "malformed access unit";
        return result;
    }
    // libavcodec reads up to 64 bytes past the end of a packet.
    const std::size_t size = stream->size();
    stream->resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(state_->packet);
    state_->packet->data = stream->data();
    state_->packet->size = static_cast<int>(size);
    int status = avcodec_send_packet(state_->context, state_->packet);
    // The packet outlives this call but the stream's memory does not, so the borrowed pointer is
    // cleared before any return.
    state_->packet->data = nullptr;
    state_->packet->size = 0;
    if (status < 0) {
        result.error = errorText(status);
        return result;
    }
    status = avcodec_receive_frame(state_->context, state_->frame);
    // The codec took the unit but has no picture yet: the result carries neither picture nor
    // error.
    if (status == AVERROR(EAGAIN)) return result;
    if (status < 0) {
        result.error = errorText(status);
        return result;
    }
    AVFrame* frame = state_->frame;
    // The spare is taken only once a frame is there, so a failed decode keeps it for later.
    Picture picture = state_->spare ? std::move(*state_->spare) : Picture{};
    state_->spare.reset();
    // Clearing keeps the capacity but drops the old colours, so bgra stays empty when colour is
    // not wanted or no scaler can be made.
    picture.bgra.clear();
    picture.width = frame->width;
    picture.height = frame->height;
    picture.luma.resize(static_cast<std::size_t>(frame->width) *
                        static_cast<std::size_t>(frame->height));
    for (int y = 0; y < frame->height; ++y) {
        std::memcpy(picture.luma.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(frame->width),
                    frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    static_cast<std::size_t>(frame->width));
    }
    if (wantsColour) {
        // Returns the same scaler while size and format stay the same, otherwise frees it and
        // makes another; the old pointer must not be used afterwards.
        state_->scaler = sws_getCachedContext(
            state_->scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
            frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (state_->scaler) {
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Reads the source as limited range BT.709 and writes full range, whatever the frame
            // declares. Contrast and saturation are 16.16 fixed point, so 1 << 16 means 1.0.
            sws_setColorspaceDetails(state_->scaler, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
            picture.bgra.resize(picture.luma.size() * 4);
            std::uint8_t* planes[4] = {picture.bgra.data(), nullptr, nullptr, nullptr};
            int strides[4] = {frame->width * 4, 0, 0, 0};
            sws_scale(state_->scaler, frame->data, frame->linesize, 0, frame->height, planes,
                      strides);
        }
    }
    // The picture holds copies by now, so the frame's buffers can go back to the codec.
    av_frame_unref(frame);
    result.picture = std::move(picture);
    return result;
}

// Only one spare is held; a second picture handed back before the next decode replaces the first.
void LibavcodecVideoDecoder::recycle(Picture picture) {
    state_->spare = std::move(picture);
}

}  // namespace quorvel
