#pragma once

#include <cstdint>

#include "core/display/display_mode.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The binary video formats write hevc as 0 and h264 as 1: the declaration
// order.
enum class VideoCodec { hevc, h264 };
QUORVEL_ENUM_NAMES(VideoCodec, "hevc", "h264");

enum class VideoColorMode { sdr, hdr10 };
QUORVEL_ENUM_NAMES(VideoColorMode, "sdr", "hdr10");

// What stream a display receiver is to expect; sent by the host, echoed by its
// configurationID when the receiver is ready. Plain value; any thread.
struct StreamConfiguration {
    Uuid configurationID;
    DeviceID receiverID;
    DisplayMode displayMode;
    VideoCodec codec = VideoCodec::hevc;
    std::int64_t targetBitrate = 0;  // bit/s
    std::uint16_t videoPort = 0;
    Bytes videoSessionToken;  // 16 bytes when valid
    VideoColorMode colorMode = VideoColorMode::sdr;

    bool operator==(const StreamConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(StreamConfiguration);

// Picks the colour range of a stream: HDR only when preferred, supported and
// verified end to end.
namespace StreamColorModePolicy {
constexpr VideoColorMode negotiated(bool prefersHDR, bool receiverSupportsHDR,
                                    bool endToEndHDRMetadataVerified) {
    return prefersHDR && receiverSupportsHDR && endToEndHDRMetadataVerified ? VideoColorMode::hdr10
                                                                            : VideoColorMode::sdr;
}
}  // namespace StreamColorModePolicy

}  // namespace quorvel
