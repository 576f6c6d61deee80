#include "app/ui/window/qr_code_image.hpp"

#include <gtest/gtest.h>
#include <zbar.h>

#include <QImage>
#include <memory>
#include <string>

namespace quorvel {
namespace {

// What zbar reads in the image: the raw bytes of each QR symbol it finds.
std::vector<std::string> decode(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(grey.width() * grey.height()));
    for (int y = 0; y < grey.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)),
                      static_cast<std::size_t>(grey.width()));
    }
    std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>
        scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The bytes as they are, not converted from a guessed character set.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> frame(
        zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(grey.width()),
                              static_cast<unsigned>(grey.height()));
    zbar::zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
    std::vector<std::string> found;
    if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return found;
    for (auto* symbol = zbar::zbar_image_first_symbol(frame.get()); symbol != nullptr;
         symbol = zbar::zbar_symbol_next(symbol)) {
        found.emplace_back(zbar::zbar_symbol_get_data(symbol),
                           zbar::zbar_symbol_get_data_length(symbol));
    }
    return found;
}

// A payload of `size` bytes shaped like the invitation's URL, with Hangul
// in it so that multi-byte text is carried too.
std::string payload(std::size_t size) {
    const std::string head = "quorvel://pair?v=1&name=거실";
    std::string out = size >= head.size() ? head : std::string();
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t i = out.size(); i < size; ++i) out.push_back(alphabet[(i * 7) % 64]);
    return out;
}

TEST(QRCodeImage, DecodesBackByteForByteInBlackAndWhiteWithAQuietZone) {
    for (std::size_t size : {1u, 300u, 1024u}) {
        const std::string message = payload(size);
        ASSERT_EQ(message.size(), size);
        const QImage image = qrCodeImage(message);
        ASSERT_FALSE(image.isNull()) << size;
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(image.width() % 12, 0) << "every module is 12 pixels";
        EXPECT_EQ(decode(image), std::vector<std::string>{message}) << size;

        // Only black and white: no smoothing anywhere.
        int firstDarkRow = -1;
        int firstDarkColumn = image.width();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(image.pixel(x, y));
                ASSERT_TRUE(grey == 0 || grey == 255) << size << " at " << x << "," << y;
                if (grey == 0) {
                    if (firstDarkRow < 0) firstDarkRow = y;
                    firstDarkColumn = std::min(firstDarkColumn, x);
                }
            }
        }
        // The finder pattern's corner is the first dark module: at least four
        // white modules stand before it on both axes.
        EXPECT_GE(firstDarkRow, 4 * 12) << size;
        EXPECT_GE(firstDarkColumn, 4 * 12) << size;
    }
}

TEST(QRCodeImage, AnUnencodablePayloadHasNoImage) {
    EXPECT_TRUE(qrCodeImage("").isNull());
    // The largest symbol holds 1,663 bytes at level Q.
    EXPECT_FALSE(qrCodeImage(payload(1600)).isNull());
    EXPECT_TRUE(qrCodeImage(payload(1700)).isNull());
}

}  // namespace
}  // namespace quorvel
