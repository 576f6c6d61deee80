#include <qrencode.h>

#include <memory>

#include "hostkit/qr/qr_code_matrix.hpp"

namespace quorvel {

std::optional<QRCodeMatrix> encodeQRCode(std::span<const std::uint8_t> message) {
    if (message.empty() || message.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    // Version 0: the smallest symbol that holds the message.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(message.size()), message.data(), 0, QR_ECLEVEL_Q),
        &QRcode_free);
    if (!code || code->width <= 0) return std::nullopt;
    QRCodeMatrix out;
    out.width = code->width;
    const auto count =
        static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    out.dark.resize(count);
    // Bit 0 of each byte is the module's colour; the others are libqrencode's
    // own bookkeeping.
    for (std::size_t i = 0; i < count; ++i) out.dark[i] = (code->data[i] & 1U) != 0;
    return out;
}

}  // namespace quorvel
