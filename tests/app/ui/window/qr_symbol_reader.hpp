/*
 * Reads QR symbols back out of a QImage with zbar, so that a test can compare a drawn code with
 * its payload. The image becomes tightly packed 8-bit grey, is scanned for QR codes alone, and
 * each symbol's bytes are copied out.
 */
#pragma once

#include <zbar.h>

#include <QImage>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// What zbar reads in the image, as a receiver's camera would: the raw bytes
// of each QR symbol it finds.
inline std::vector<std::string> readQRSymbols(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(grey.width() * grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        // QImage pads rows to a multiple of four bytes: a width of 30 occupies 32. zbar expects
        // rows without gaps, so only the pixels are copied.
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)),
                      static_cast<std::size_t>(grey.width()));
    }
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    // ZBAR_NONE addresses all symbol types, so this has to come before QR is enabled again.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as they are, not converted from a guessed character set.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(grey.width()),
                              static_cast<unsigned>(grey.height()));
    // With no cleanup handler zbar does not free the buffer. `pixels` is declared before `frame`
    // and therefore outlives it.
    zbar::zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
    std::vector<std::string> found;
    // Zero means no symbol and a negative value an error; both give an empty list.
    if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return found;
    for (auto* symbol = zbar::zbar_image_first_symbol(frame.get()); symbol != nullptr;
         symbol = zbar::zbar_symbol_next(symbol)) {
        // The length is passed because binary data may contain zero bytes.
        found.emplace_back(zbar::zbar_symbol_get_data(symbol),
                           zbar::zbar_symbol_get_data_length(symbol));
    }
    return found;
}

}  // namespace quorvel::testing
