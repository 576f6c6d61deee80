#pragma once

#include <optional>

#include "core/support/bytes.hpp"

namespace quorvel {

// A picture as 8-bit RGB, tightly packed.
struct RgbPicture {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// PNG files of frames through libavcodec's PNG codec, for the simulated
// receiver's frame files and the tests that read them back.
namespace LibavcodecPng {
std::optional<Bytes> encode(const RgbPicture& picture);
std::optional<RgbPicture> decode(ByteView png);
RgbPicture fromBgra(const Bytes& bgra, int width, int height);
}  // namespace LibavcodecPng

}  // namespace quorvel
