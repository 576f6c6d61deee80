#pragma once

#include <QImage>
#include <string_view>

namespace quorvel {

// The QR code of `payload`'s UTF-8 bytes at error-correction level Q, every
// module 12 × 12 pixels, in a white quiet zone of 4 modules; only black and
// white pixels. A null image when the payload cannot be encoded (empty, or
// beyond a symbol's capacity). Any thread.
QImage qrCodeImage(std::string_view payload);

}  // namespace quorvel
