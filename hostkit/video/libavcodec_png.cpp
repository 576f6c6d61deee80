/*
 * Converts between packed RGB pixels and PNG bytes, with a fresh codec context for each picture,
 * so calls share no state. Both directions open a Coder, send one input and take one output; a
 * failed step gives an empty optional without a reason. fromBgra uses no codec and only reorders
 * pixels into the layout that encode takes.
 */
#include "hostkit/video/libavcodec_png.hpp"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace quorvel {

namespace {

// Owns the libavcodec objects of one call, so each early return frees them. The free functions
// accept null, which covers a partly allocated Coder.
struct Coder {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Coder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

}  // namespace

std::optional<Bytes> LibavcodecPng::encode(const RgbPicture& picture) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    // A 2 × 2 picture needs at least 12 bytes; extra bytes are ignored, fewer would make the row
    // copy read past the end.
    if (!codec || picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() < static_cast<std::size_t>(picture.width) * picture.height * 3) {
        return std::nullopt;
    }
    Coder coder;
    coder.context = avcodec_alloc_context3(codec);
    coder.frame = av_frame_alloc();
    coder.packet = av_packet_alloc();
    if (!coder.context || !coder.frame || !coder.packet) return std::nullopt;
    coder.context->width = picture.width;
    coder.context->height = picture.height;
    coder.context->pix_fmt = AV_PIX_FMT_RGB24;
    coder.context->time_base = AVRational{1, 1};
    if (avcodec_open2(coder.context, codec, nullptr) < 0) return std::nullopt;
    // av_frame_get_buffer sizes the allocation from these three fields, so they must be set first.
    coder.frame->format = AV_PIX_FMT_RGB24;
    coder.frame->width = picture.width;
    coder.frame->height = picture.height;
    if (av_frame_get_buffer(coder.frame, 0) < 0) return std::nullopt;
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    // Copied row by row because libavcodec may pad its rows: 5 pixels take 15 bytes here, while
    // linesize can be larger.
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(
            coder.frame->data[0] + static_cast<std::ptrdiff_t>(y) * coder.frame->linesize[0],
            picture.rgb.data() + static_cast<std::size_t>(y) * row, row);
    }
    if (avcodec_send_frame(coder.context, coder.frame) < 0) return std::nullopt;
    if (avcodec_receive_packet(coder.context, coder.packet) < 0) return std::nullopt;
    return Bytes(coder.packet->data, coder.packet->data + coder.packet->size);
}

std::optional<RgbPicture> LibavcodecPng::decode(ByteView png) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    if (!codec || png.empty()) return std::nullopt;
    Coder coder;
    coder.context = avcodec_alloc_context3(codec);
    coder.frame = av_frame_alloc();
    coder.packet = av_packet_alloc();
    if (!coder.context || !coder.frame || !coder.packet) return std::nullopt;
    if (avcodec_open2(coder.context, codec, nullptr) < 0) return std::nullopt;
    // The decoder may read past the end of its input, so it gets a copy with zeroed padding; the
    // packet's size still counts only the PNG bytes.
    Bytes padded(png.begin(), png.end());
    padded.resize(png.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    coder.packet->data = padded.data();
    coder.packet->size = static_cast<int>(png.size());
    const int sent = avcodec_send_packet(coder.context, coder.packet);
    // The packet only borrowed the vector's memory, so it must not keep the pointer.
    coder.packet->data = nullptr;
    coder.packet->size = 0;
    if (sent < 0 || avcodec_receive_frame(coder.context, coder.frame) < 0) return std::nullopt;
    // Other pixel layouts, such as grey or RGBA, are refused rather than converted.
    if (coder.frame->format != AV_PIX_FMT_RGB24) return std::nullopt;
    RgbPicture picture{coder.frame->width, coder.frame->height, {}};
    const std::size_t row = static_cast<std::size_t>(picture.width) * 3;
    picture.rgb.resize(row * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(
            picture.rgb.data() + static_cast<std::size_t>(y) * row,
            coder.frame->data[0] + static_cast<std::ptrdiff_t>(y) * coder.frame->linesize[0], row);
    }
    return picture;
}

RgbPicture LibavcodecPng::fromBgra(const Bytes& bgra, int width, int height) {
    RgbPicture picture{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    // Pixel 1 reads bytes 6, 5 and 4 into rgb 3, 4 and 5; alpha is dropped. A short input ends the
    // loop early and leaves the remaining pixels at their initial value.
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height;
         i < n && i * 4 + 2 < bgra.size(); ++i) {
        picture.rgb[i * 3] = bgra[i * 4 + 2];
        picture.rgb[i * 3 + 1] = bgra[i * 4 + 1];
        picture.rgb[i * 3 + 2] = bgra[i * 4];
    }
    return picture;
}

}  // namespace quorvel
