/*
 * Compares PlainLabel with a QLabel given the same setup, text and font, and expects equal size
 * hints and heights at many widths. QLabel itself is the reference, so no pixel values are written
 * down and the checks hold for whatever font is installed. One test also changes the text and then
 * the font of living labels, which exposes answers kept too long. The other covers tabs,
 * selectable text and right-to-left text.
 */
#include "app/ui/plain_label.hpp"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QString>
#include <vector>

#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// How a label is set up, applied alike to ours and to Qt's own.
struct LabelSetup {
    const char* what;
    // On by default here, unlike in QLabel, because wrapping is what makes the height depend on
    // the width.
    bool wrap = true;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int margin = 0;
    // A negative indent lets QLabel choose: none without a frame, and one derived from the font
    // when there is a frame.
    int indent = -1;
    bool framed = false;
    QMargins contents{};
    // Zero means no minimum is set on the label.
    int minimumWidth = 0;
    int maximumWidth = QWIDGETSIZE_MAX;
    bool bold = false;
};

// Takes the base class, so both labels go through the very same calls and can differ only in how
// they answer.
void apply(QLabel& label, const LabelSetup& setup, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(setup.wrap);
    label.setAlignment(setup.alignment);
    label.setMargin(setup.margin);
    label.setIndent(setup.indent);
    if (setup.framed) {
        // The line width counts only once a shape is set, so the two belong together. The box then
        // takes 2 pixels on each side.
        label.setFrameShape(QFrame::Box);
        label.setLineWidth(2);
    }
    label.setContentsMargins(setup.contents);
    if (setup.minimumWidth > 0) label.setMinimumWidth(setup.minimumWidth);
    label.setMaximumWidth(setup.maximumWidth);
    QFont font = label.font();
    font.setBold(setup.bold);
    label.setFont(font);
    label.setText(text);
}

// Every answer a layout asks a label for, at the widths a page gives it.
void expectSameAnswers(const QLabel& ours, const QLabel& qts, const char* what) {
    SCOPED_TRACE(what);
    // The size functions are virtual, so a QLabel reference still reaches what PlainLabel
    // overrides.
    EXPECT_EQ(ours.sizeHint(), qts.sizeHint());
    EXPECT_EQ(ours.minimumSizeHint(), qts.minimumSizeHint());
    // Asks at 66 widths from 0 to 715, including ones too narrow for a word. The first mismatch
    // leaves only this helper, so the caller goes on with its next check.
    for (int width = 0; width <= 720; width += 11) {
        ASSERT_EQ(ours.heightForWidth(width), qts.heightForWidth(width)) << "at width " << width;
    }
}

TEST(PlainLabel, AnswersEveryLayoutQuestionAsQtsOwnLabelDoes) {
    testing::qtApplication();
    const LabelSetup setups[] = {
        {.what = "wrapped, left"},
        {.what = "one line", .wrap = false},
        {.what = "wrapped, right and bottom", .alignment = Qt::AlignRight | Qt::AlignBottom},
        {.what = "wrapped, centred", .alignment = Qt::AlignCenter},
        {.what = "margin and indent",
         .alignment = Qt::AlignLeft | Qt::AlignTop,
         .margin = 3,
         .indent = 12},
        {.what = "framed, indent from the frame", .framed = true},
        {.what = "contents margins", .contents = {5, 2, 9, 4}},
        {.what = "a minimum width", .minimumWidth = 180},
        {.what = "a maximum width", .maximumWidth = 240},
        {.what = "bold", .bold = true},
    };
    // Covers short and wrapping text, line breaks with an empty line between, a long word without
    // spaces, and trailing spaces, each of which can change where lines end.
    const std::vector<QString> texts = {
        QStringLiteral("사용 준비 완료"),
        QStringLiteral("연결 · 미세 보정 +0 ms · 거리 미입력 · 출력 보정 +0.0 ms · 예약 +0.0 ms"),
        QStringLiteral("Transparent Internal은 모델별 내부 자산 검증 전까지 각 기기에서만 "
                       "선택됩니다. Living-room office speaker (receiver) 48000 Hz"),
        QStringLiteral("첫 줄\n둘째 줄은 조금 더 깁니다 and wraps\n\n셋째"),
        QStringLiteral("한단어로만이루어진아주긴텍스트는어디서도끊기지않습니다"),
        QStringLiteral("끝에 빈칸이 있는 글   "),
        QStringLiteral("12.5%"),
    };
    for (const auto& setup : setups) {
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(setup.what) + ": " + text.toStdString());
            // New labels for each of the 70 pairs of setup and text, so nothing kept from one pair
            // can affect the next.
            PlainLabel ours;
            QLabel qts;
            apply(ours, setup, text);
            apply(qts, setup, text);
            expectSameAnswers(ours, qts, "as set up");
            // The answers kept for the last text never answer for the next.
            const QString next = text + QStringLiteral(" 그리고 새 소식 12 ms");
            ours.setText(next);
            qts.setText(next);
            expectSameAnswers(ours, qts, "after a new text");
            // The text stays the same here, so only the font change can tell the label that its
            // kept answers are out of date. A 10 point font becomes 15.
            QFont larger = ours.font();
            larger.setPointSizeF(larger.pointSizeF() * 1.5);
            ours.setFont(larger);
            qts.setFont(larger);
            expectSameAnswers(ours, qts, "after a larger font");
        }
    }
}

// Only equal answers are checked, not which code produced them.
TEST(PlainLabel, LeavesTheLabelsItDoesNotMeasureToQt) {
    testing::qtApplication();
    struct Case {
        const char* what;
        QString text;
        Qt::TextInteractionFlags interaction;
    };
    const Case cases[] = {
        {"tabs", QStringLiteral("이름\t값\t단위가 긴 설명"), Qt::NoTextInteraction},
        {"selectable", QStringLiteral("선택할 수 있는 긴 설명 글입니다"),
         Qt::TextSelectableByMouse},
        {"right to left", QStringLiteral("مرحبا بالعالم هذا نص طويل"), Qt::NoTextInteraction},
    };
    for (const auto& c : cases) {
        PlainLabel ours;
        QLabel qts;
        // The cast gives both list entries one type, which the braced list needs for deduction.
        for (QLabel* label : {static_cast<QLabel*>(&ours), &qts}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setTextInteractionFlags(c.interaction);
            label->setText(c.text);
        }
        expectSameAnswers(ours, qts, c.what);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
