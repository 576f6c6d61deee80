/*
 * Tests the small widgets and layouts shared by the window's pages, each on its own and without
 * the main window. Sizes are compared with numbers worked out from the constructor arguments, with
 * font metrics, or with a newly built widget that has no history. One test goes further and counts
 * the layout requests that reach a top-level window, to show which text changes disturb the levels
 * above.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/connect_role_picker.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/layout_settling.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/switch_button.hpp"
#include "tests/app/ui/window/window_test_display.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

class SharedPieces : public ::testing::Test {
protected:
    void SetUp() override {
        QUORVEL_REQUIRE_WINDOW_DISPLAY();
        // Widgets can be built only once an application object exists, so it is obtained before
        // the test body runs.
        testing::WindowTestDisplay::instance().application();
    }
};

TEST_F(SharedPieces, TheAdaptiveGridPlacesColumnsByTheWidth) {
    QWidget host;
    auto* grid = new AdaptiveGridLayout(230, 360, 12, &host);
    std::vector<QWidget*> cells;
    for (int i = 0; i < 5; ++i) {
        auto* cell = new QWidget;
        cell->setMinimumHeight(40 + 10 * i);
        grid->addWidget(cell);
        cells.push_back(cell);
    }
    host.resize(725, 400);
    grid->setGeometry(QRect(0, 0, 725, 400));
    // Three columns need 3 * 230 + 2 * 12 = 714, and four would need 956. Each gets (725 - 24) / 3
    // = 233 whole pixels, so the third starts at 2 * (233 + 12) = 490 and the second row at 60 +
    // 12 = 72.
    EXPECT_EQ(grid->columnsFor(725), 3);
    EXPECT_EQ(cells[0]->geometry(), QRect(0, 0, 233, 60));  // the row as tall as its tallest
    EXPECT_EQ(cells[2]->geometry(), QRect(490, 0, 233, 60));
    EXPECT_EQ(cells[3]->geometry().topLeft(), QPoint(0, 72));
    grid->setGeometry(QRect(0, 0, 450, 400));
    // Two columns would need 472. The single column does not fill the 450 either, as it stops at
    // the maximum of 360.
    EXPECT_EQ(grid->columnsFor(450), 1);
    EXPECT_EQ(cells[4]->geometry().width(), 360) << "no wider than the maximum";
    // 229 is below the minimum of even one column, yet one remains: five stacked cells and four
    // gaps.
    EXPECT_EQ(grid->heightForWidth(229), 40 + 50 + 60 + 70 + 80 + 4 * 12);
}

TEST_F(SharedPieces, AReservedTextKeepsItsHeightWhateverItSays) {
    ReservedLinesLabel label(3);
    label.resize(200, label.sizeHint().height());
    const int height = label.sizeHint().height();
    label.setText(QStringLiteral("짧음"));
    EXPECT_EQ(label.sizeHint().height(), height);
    label.setText(QString(2000, QChar(u'가')));
    EXPECT_EQ(label.sizeHint().height(), height);
    // Three lines are two line spacings plus one font height, as nothing follows the last line.
    EXPECT_EQ(height, label.fontMetrics().lineSpacing() * 2 + label.fontMetrics().height());
    EXPECT_EQ(label.textFormat(), Qt::PlainText);

    ReservedLinesLabel title(4);
    // Without the reserve the height follows the text, so one line takes one line's height
    // although four are allowed.
    title.setReservesHeight(false);
    title.setText(QStringLiteral("한 줄"));
    EXPECT_EQ(title.heightForWidth(400), title.fontMetrics().height());
}

TEST_F(SharedPieces, AnElidedLineShowsLineBreaksAsSpacesAndNeverWidens) {
    // Each break character becomes its own space, so the pair \r\n gives two.
    EXPECT_EQ(ElidedLabel::oneLine(QStringLiteral("a\nb\r\nc\u2028d")), QStringLiteral("a b  c d"));
    ElidedLabel label;
    label.setText(QString(10000, QChar(u'x')));
    EXPECT_LE(label.sizeHint().width(), 240);
    EXPECT_EQ(label.minimumSizeHint().width(), 1);
}

// Counts the layout requests one widget is given.
class LayoutRequests final : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        // Returning false passes the event on, so counting does not alter the layout being
        // observed.
        return false;
    }
};

TEST_F(SharedPieces, ANewTextLaysOutTheLevelsAboveOnlyWhenItsRoomMoves) {
    // A window, a page in it, a card on the page: a one-line status and a
    // wrapped caption in the card.
    QWidget window;
    auto* page = new QVBoxLayout(&window);
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    auto* status = new ElidedLabel;
    status->setText(QStringLiteral("수신 4800 · 지연 0"));
    column->addWidget(status);
    QLabel* caption = plainLabel();
    caption->setWordWrap(true);
    caption->setText(QStringLiteral("한 줄 설명"));
    column->addWidget(caption);
    page->addWidget(card);
    page->addStretch(1);
    // Fixed, so the window manager's placing never resizes it mid-test.
    window.setFixedSize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first layout has to be finished before the baseline sizes are taken and the counter is
    // installed.
    settleLayouts();
    const QRect cardBefore = card->geometry();
    const int captionBefore = caption->height();
    LayoutRequests requests;
    window.installEventFilter(&requests);

    struct Case {
        const char* what;
        QLabel* label;
        QString text;
        bool windowLaidOut;
        bool cardGrows;
    };
    // 60 characters with a space in place of the eleventh, which is far too long for one line in a
    // window 300 wide.
    const QString longText = QString(60, QChar(u'가')).replace(10, 1, QChar(u' '));
    // The order matters: the last case starts from the tall caption of the one before, so
    // shrinking back also has to reach the window.
    const Case cases[] = {
        {"a status of the same height", status, QStringLiteral("수신 123456 · 지연 12"), false,
         false},
        {"a caption of the same lines", caption, QStringLiteral("다른 한 줄"), false, false},
        {"a caption of more lines", caption, longText, true, true},
        {"the caption back to one line", caption, QStringLiteral("한 줄 설명"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        requests.count = 0;
        setTextIfChanged(c.label, c.text);
        settleLayouts();
        EXPECT_EQ(c.label->text(), c.text);
        EXPECT_EQ(requests.count > 0, c.windowLaidOut);
        EXPECT_EQ(caption->height(), caption->heightForWidth(caption->width()));
        EXPECT_EQ(card->height() > cardBefore.height(), c.cardGrows);
        if (!c.cardGrows) {
            // Not only the height but the exact place has to match the first layout, also after
            // growing and shrinking.
            EXPECT_EQ(card->geometry(), cardBefore);
            EXPECT_EQ(caption->height(), captionBefore);
        }
    }
    window.removeEventFilter(&requests);
}

TEST_F(SharedPieces, TheSwitchIsACheckableButton) {
    SwitchButton toggle;
    toggle.setText(QStringLiteral("3·4대 베타 연결"));
    EXPECT_TRUE(toggle.isCheckable());
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    toggle.setEnabled(false);
    // click() does nothing on a disabled button, so the switch keeps its state.
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
}

TEST_F(SharedPieces, APickerTakesTheRoomOfTheTitleItShowsAsItsDeviceConnectsAndStops) {
    ConnectRolePickerPresentation idle;
    idle.label = "역할 선택 후 연결";
    idle.symbol = "link.badge.plus";
    ConnectRolePickerPresentation busy = idle;
    busy.label = "연결 중";
    busy.symbol = "ellipsis.circle";
    busy.enabled = false;
    ConnectRolePickerPresentation renamed = idle;
    renamed.label = "연결";
    // Qt's own answer: a picker that never showed another title.
    const auto fresh = [](const ConnectRolePickerPresentation& p, const QFont& font) {
        ConnectRolePicker picker(nullptr);
        picker.setFont(font);
        picker.apply(p);
        return picker.sizeHint();
    };
    ConnectRolePicker picker(nullptr);
    const QFont font = picker.font();
    // Titles come back after others were shown, so a size left over from an earlier title would be
    // noticed.
    for (const auto* p : {&idle, &busy, &idle, &renamed, &busy, &idle}) {
        picker.apply(*p);
        EXPECT_EQ(picker.sizeHint(), fresh(*p, font)) << p->label;
    }
    // The titles really differ in width; otherwise the loop above would prove nothing.
    EXPECT_NE(fresh(idle, font).width(), fresh(busy, font).width());
    EXPECT_NE(fresh(idle, font).width(), fresh(renamed, font).width());
    // A new font is a new size for a title already seen.
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() * 1.6);
    picker.setFont(larger);
    // No apply() comes between the new font and this check, so the font change alone has to renew
    // the size. The next check does the same for a title last measured in the old font.
    EXPECT_EQ(picker.sizeHint(), fresh(idle, larger));
    picker.apply(busy);
    EXPECT_EQ(picker.sizeHint(), fresh(busy, larger));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
