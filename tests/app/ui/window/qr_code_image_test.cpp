#include "app/ui/window/qr_code_image.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "tests/app/ui/window/qr_symbol_reader.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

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
        EXPECT_EQ(testing::readQRSymbols(image), std::vector<std::string>{message}) << size;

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

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
