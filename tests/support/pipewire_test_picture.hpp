#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::test {

// The picture the test producer sends for `seed`: BGRx whose padding byte
// stays 0 (a consumer makes it opaque), different in every pixel and for
// every seed.
inline void paintPipeWireTestPicture(std::uint8_t* pixels, int width, int height, int stride,
                                     std::uint32_t seed) {
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = static_cast<std::uint8_t>(x * 7 + seed);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y * 5 + seed * 3);
            row[x * 4 + 2] = static_cast<std::uint8_t>(x ^ y ^ seed);
            row[x * 4 + 3] = 0;
        }
    }
}

// What a consumer should copy of that picture: BGRA rows of width × 4, opaque.
inline std::vector<std::uint8_t> expectedPipeWireTestPicture(int width, int height,
                                                             std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    paintPipeWireTestPicture(pixels.data(), width, height, width * 4, seed);
    for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    return pixels;
}

}  // namespace quorvel::test
