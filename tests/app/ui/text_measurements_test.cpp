/*
 * Compares the text measuring functions with what a fresh QFontMetrics answers for the same font,
 * text, width and mode, so a kept answer that differs from Qt's own shows up as a failure. `Fonts`
 * supplies four fonts that are easy to confuse, and `kTexts` the strings. The first test asks each
 * combination in two interleaved passes; the second sends thousands of distinct texts through and
 * then asks for an early one again.
 */
#include "app/ui/text_measurements.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <vector>

#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// Fonts a window mixes: the same family bold, larger, and drawn for a
// device of twice the resolution (a font Qt compares equal to the plain one).
struct Fonts {
    QFont plain;
    QFont bold;
    QFont larger;
    QFont doubleResolution;
    QImage device{8, 8, QImage::Format_ARGB32};

    Fonts() {
        // The application has to exist first, because QFont() on the next line takes its default
        // font from it.
        testing::qtApplication();
        plain = QFont();
        bold = plain;
        bold.setBold(true);
        larger = plain;
        larger.setPointSizeF(plain.pointSizeF() * 1.5);
        // Dots per metre decide the image's logical DPI, so doubling both makes text of one point
        // size about twice as many pixels wide.
        device.setDotsPerMeterX(device.dotsPerMeterX() * 2);
        device.setDotsPerMeterY(device.dotsPerMeterY() * 2);
        doubleResolution = QFont(plain, &device);
    }

    std::vector<QFont> all() const { return {plain, bold, larger, doubleResolution}; }
};

const QString kTexts[] = {
    QStringLiteral("연결"),
    QStringLiteral("거실 iPad 3의 신원을 확인하는 중입니다."),
    QStringLiteral("Living room iPad · 5 GHz Wi-Fi"),
    QStringLiteral("두 줄로\n나뉜 글"),
    QString(),
};

TEST(TextMeasurements, EveryAnswerIsQtsOwnForItsFontResolutionRoomAndMode) {
    const Fonts fonts;
    // If the doubled resolution measured the same, mixing up the two fonts would go unnoticed and
    // the comparisons below would prove nothing about it.
    ASSERT_NE(QFontMetrics(fonts.doubleResolution).horizontalAdvance(kTexts[1]),
              QFontMetrics(fonts.plain).horizontalAdvance(kTexts[1]))
        << "the device's resolution does not change the measurement here";
    // Asked twice over, interleaved, so that a kept answer is never another
    // font's, room's or mode's.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QFont& font : fonts.all()) {
            const QFontMetrics metrics(font);
            for (const QString& text : kTexts) {
                SCOPED_TRACE(text.toStdString() + " in " + font.toString().toStdString());
                EXPECT_EQ(measuredAdvance(font, text), metrics.horizontalAdvance(text));
                for (int width : {40, 120, 2000}) {
                    for (int flags : {0, static_cast<int>(Qt::TextWordWrap)}) {
                        // The function takes no height; the reference gets 2000, and only sizes
                        // are compared, so position plays no part.
                        EXPECT_EQ(measuredBoundingSize(font, width, flags, text),
                                  metrics.boundingRect(0, 0, width, 2000, flags, text).size())
                            << "width " << width << ", flags " << flags;
                    }
                    for (auto mode : {Qt::ElideRight, Qt::ElideMiddle}) {
                        EXPECT_EQ(measuredElidedText(font, text, mode, width),
                                  metrics.elidedText(text, mode, width))
                            << "width " << width << ", mode " << mode;
                    }
                }
            }
        }
    }
}

TEST(TextMeasurements, AStoreThatFilledUpStartsAgainWithRightAnswers) {
    const Fonts fonts;
    const QFontMetrics metrics(fonts.plain);
    const QString kept = kTexts[1];
    EXPECT_EQ(measuredAdvance(fonts.plain, kept), metrics.horizontalAdvance(kept));
    // More texts than the store holds, each measured once.
    for (int n = 0; n < 5000; ++n) {
        const QString text = QStringLiteral("수신기 %1").arg(n);
        // Stops at the first wrong text and prints its number, instead of reporting up to 5000
        // failures.
        ASSERT_EQ(measuredAdvance(fonts.plain, text), metrics.horizontalAdvance(text)) << n;
    }
    // Whether this answer was kept or is measured anew after the 5000 others, it has to equal
    // Qt's.
    EXPECT_EQ(measuredAdvance(fonts.plain, kept), metrics.horizontalAdvance(kept));
    EXPECT_EQ(measuredElidedText(fonts.bold, kept, Qt::ElideRight, 60),
              QFontMetrics(fonts.bold).elidedText(kept, Qt::ElideRight, 60));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
