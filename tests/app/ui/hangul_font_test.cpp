#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace {

QImage render(const QString& text, const QFont& font) {
    QImage image(160, 80, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return image;
}

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) count += line[x] < 128 ? 1 : 0;
    }
    return count;
}

// The Korean texts of the interface need a font with Hangul; without one
// every syllable is the same missing-glyph box.
TEST(HangulFont, AFontCoversHangulAndDrawsDistinctSyllables) {
    testing::qtApplication();
    const auto families = QFontDatabase::families(QFontDatabase::Korean);
    ASSERT_FALSE(families.isEmpty()) << "no font covers Hangul (fonts-noto-cjk)";

    QFont font(QApplication::font());
    font.setPixelSize(40);
    const auto han = render(QStringLiteral("한"), font);
    const auto geul = render(QStringLiteral("글"), font);
    // U+0378 is unassigned, so it draws as the missing-glyph mark.
    const auto missing = render(QString(QChar(0x0378)), font);
    EXPECT_GT(inkedPixels(han), 40);
    EXPECT_GT(inkedPixels(geul), 40);
    EXPECT_NE(han, geul);
    EXPECT_NE(han, missing);
    EXPECT_NE(geul, missing);
}

}  // namespace
}  // namespace quorvel
