#pragma once

#include "core/video/stream_configuration.hpp"

namespace quorvel {

// What would encode HEVC on this computer: a hardware encoder keeps up with
// it at 1080p60; a software one (libx265) delivers a third of the frames late
// at several times the CPU that libx264 spends on the same picture.
enum class VideoEncoderKind { hardware, software };

// Picks a stream's codec. Every receiver decodes H.264; HEVC is chosen only
// when the receiver decodes it and a hardware encoder makes it.
namespace VideoCodecPolicy {
constexpr VideoCodec negotiated(bool receiverDecodesHEVC, VideoEncoderKind hevcEncoder) {
    return receiverDecodesHEVC && hevcEncoder == VideoEncoderKind::hardware ? VideoCodec::hevc
                                                                            : VideoCodec::h264;
}
}  // namespace VideoCodecPolicy

}  // namespace quorvel
