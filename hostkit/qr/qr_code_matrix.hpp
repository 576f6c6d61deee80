#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// The modules of one QR symbol, row by row, without a quiet zone: `width`
// by `width` booleans, true for a dark module. A value; any thread.
struct QRCodeMatrix {
    int width = 0;
    std::vector<bool> dark;

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const QRCodeMatrix&) const = default;
};

// Encodes `message` as 8-bit data at error-correction level Q (libqrencode).
// Absent for an empty message or one beyond a symbol's capacity. Any thread.
std::optional<QRCodeMatrix> encodeQRCode(std::span<const std::uint8_t> message);

}  // namespace quorvel
