#pragma once

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <string>

namespace quorvel::testing {

// The Korean texts of the interface need a font with Hangul; without one
// every syllable is the same missing-glyph box, and a screenshot shows
// nothing a reader can check. Empty when two syllables draw as two distinct
// glyphs, unlike the missing-glyph mark; otherwise why not. Needs a
// QApplication.
inline int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) count += line[x] < 128 ? 1 : 0;
    }
    return count;
}

inline QImage renderText(const QString& text, const QFont& font) {
    QImage image(160, 80, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    return image;
}

inline std::string hangulProblem() {
    if (QFontDatabase::families(QFontDatabase::Korean).isEmpty()) {
        return "no font covers Hangul (fonts-noto-cjk)";
    }
    QFont font(QApplication::font());
    font.setPixelSize(40);
    const auto han = renderText(QStringLiteral("한"), font);
    const auto geul = renderText(QStringLiteral("글"), font);
    // U+0378 is unassigned, so it draws as the missing-glyph mark.
    const auto missing = renderText(QString(QChar(0x0378)), font);
    if (inkedPixels(han) <= 40 || inkedPixels(geul) <= 40) return "Hangul draws no ink";
    if (han == geul || han == missing || geul == missing) {
        return "Hangul syllables draw as the missing-glyph mark";
    }
    return {};
}

}  // namespace quorvel::testing
