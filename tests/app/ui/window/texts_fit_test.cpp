// Every text the window shows fits the widget that shows it: at the default
// size, in Korean, on every workspace, sheet and control-center page. A text
// is measured with the widget's own font against the room its widget paints
// it in; an ellipsis or a second line that falls below the widget counts as
// cut.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <string>
#include <vector>

#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/sheet_host.hpp"
#include "app/ui/window/switch_button.hpp"
#include "core/readiness/connection_readiness_diagnostic.hpp"
#include "tests/app/ui/hangul_guard.hpp"
#include "tests/app/ui/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::WindowTest;

// Gives the text as it is painted: a single & marks a shortcut and is not drawn, while && draws
// one. The pairs are parked as \x01 first, since removing every & would lose them too: "&Save &&
// Quit" becomes "Save & Quit".
QString withoutMnemonics(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QChar(u'&'));
    text.replace(QChar(u'\x01'), QChar(u'&'));
    return text;
}

// The height `text` takes wrapped at `width` as a label wraps it, and the
// widest of its lines (wider than `width` when one word does not fit).
QSize wrapped(const QString& text, const QFont& font, int width, QTextOption::WrapMode mode) {
    QString laid = text;
    // QTextLayout lays out one paragraph and does not break at \n, so line separators take its
    // place.
    laid.replace(QChar(u'\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    int lines = 0;
    qreal widest = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        // An invalid line means that all the text has been placed, which is the loop's only way
        // out.
        if (!line.isValid()) break;
        // A widget squeezed by its margins can leave a width of zero or less, so at least one
        // pixel is used.
        line.setLineWidth(std::max(width, 1));
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    // Line spacing is the font height plus leading, and the last line needs no leading after it.
    // With height 17 and spacing 20, three lines take 2 * 20 + 17 = 57.
    const int height = lines == 0 ? 0 : metrics.lineSpacing() * (lines - 1) + metrics.height();
    // Rounded up, so that a fraction of a pixel still counts as needed room.
    return {static_cast<int>(std::ceil(widest)), height};
}

// What of the widget's text does not fit, or nothing.
std::string clipping(QWidget* widget) {
    // Builds the failure message. An empty string from clipping means that the text fits, so each
    // problem has to be returned through this.
    auto says = [&](const QString& text, int needed, int room, const char* what) {
        return "'" + text.toStdString() + "' (" + widget->metaObject()->className() + " " +
               widget->objectName().toStdString() + ") needs " + std::to_string(needed) + " px " +
               what + ", has " + std::to_string(room) + " (widget " +
               std::to_string(widget->width()) + " wide, hint " +
               std::to_string(widget->sizeHint().width()) + ")";
    };
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QString text = label->text();
        // Markup would be measured as if its tags were painted, so rich text is skipped, including
        // text that an AutoText label would take for rich.
        if (text.isEmpty() || label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
            return {};
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        // The two special labels are QLabels as well, so they have to be recognised before the
        // plain label rules further down.
        if (auto* reserved = dynamic_cast<ReservedLinesLabel*>(label)) {
            const QSize needed = wrapped(text, label->font(), room.width(),
                                         QTextOption::WrapAtWordBoundaryOrAnywhere);
            // Turns the height from wrapped back into a line count: with height 17 and spacing 20,
            // a height of 57 gives 1 + 40 / 20 = 3.
            const int lines =
                needed.height() <= metrics.height()
                    ? 1
                    : 1 + (needed.height() - metrics.height()) / metrics.lineSpacing();
            if (lines > reserved->lines())
                return says(text, lines, reserved->lines(), "lines (cut with an ellipsis)");
            // The line count can be within the limit while the widget itself has been squeezed
            // lower than those lines.
            if (needed.height() > room.height())
                return says(text, needed.height(), room.height(), "high");
            return {};
        }
        if (dynamic_cast<ElidedLabel*>(label) != nullptr) {
            // Measured in the one-line form the label makes of its text, since the raw text may
            // hold line breaks.
            const int needed = metrics.horizontalAdvance(ElidedLabel::oneLine(text));
            if (needed > room.width()) return says(text, needed, room.width(), "wide (elided)");
            if (metrics.height() > room.height())
                return says(text, metrics.height(), room.height(), "high");
            return {};
        }
        // Without word wrap the text gets a width it will not reach, so only its own line breaks
        // split it. With word wrap a line breaks only between words, so the width check below
        // catches a single word wider than the label.
        const QSize needed =
            wrapped(text, label->font(), label->wordWrap() ? room.width() : 1 << 20,
                    label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
        if (needed.width() > room.width()) return says(text, needed.width(), room.width(), "wide");
        if (needed.height() > room.height())
            return says(text, needed.height(), room.height(), "high");
        return {};
    }
    // Anything that is neither a label nor a button, or a button without text, has nothing to
    // measure.
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (button == nullptr || button->text().isEmpty()) return {};
    const QString text = withoutMnemonics(button->text());
    // The switch names the area for its text itself, so that is used in place of the style's
    // contents rectangle.
    if (auto* toggle = dynamic_cast<SwitchButton*>(button)) {
        const int needed = metrics.horizontalAdvance(ElidedLabel::oneLine(text));
        const int room = toggle->textArea().width();
        return needed > room ? says(text, needed, room, "wide (elided)") : std::string();
    }
    if (auto* tool = qobject_cast<QToolButton*>(button)) {
        // With this style the button paints no text, so its text cannot be cut.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) return {};
        // The style's frame and padding around the text and icon.
        const int needed = tool->sizeHint().width();
        return needed > tool->width() ? says(text, needed, tool->width(), "wide") : std::string();
    }
    // The full width stands for button kinds that none of the branches below narrow down.
    int room = button->width();
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        // The style works out the contents rectangle from this option, so it has to describe the
        // button as it is painted, flat or not.
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
        room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
        // The icon and a gap of 4 pixels share the contents with the text: contents 100 wide with
        // an icon of 16 leave 80.
        if (!push->icon().isNull()) room -= push->iconSize().width() + 4;
    } else if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // The contents element leaves out the indicator, so the box or dot does not count as room
        // for text.
        const auto element = qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxContents
                                                              : QStyle::SE_RadioButtonContents;
        room = button->style()->subElementRect(element, &option, button).width();
    }
    const int needed = metrics.horizontalAdvance(text);
    return needed > room ? says(text, needed, room, "wide") : std::string();
}

// Every visible label and button text under `root` that does not fit, and
// how many were measured.
std::vector<std::string> clippedTexts(QWidget* root, int& measured) {
    std::vector<std::string> cut;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Asks whether the widget would show if root were shown, so hidden pages are skipped even
        // when root itself is not on screen.
        if (!widget->isVisibleTo(root)) continue;
        const bool shown = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget);
        if (!shown) continue;
        // Adds to the caller's number without resetting it, and counts labels and buttons before
        // clipping decides whether their text can be measured.
        ++measured;
        if (std::string problem = clipping(widget); !problem.empty()) cut.push_back(problem);
    }
    return cut;
}

ControlCenterNodeSummary readyNode(int n, std::string name, DeviceSessionRoles roles) {
    auto out = testing::node(n, std::move(name));
    out.activeRoles = roles;
    out.readyRoles = roles;
    out.sessionPhase = DeviceSessionConnectionPhase::ready;
    // A node without the display role keeps the presentation mode that testing::node gave it.
    if (roles.contains(DeviceSessionRoles::display)) {
        out.presentationMode = DisplayPresentationMode::extended;
    }
    return out;
}

// A host at work: a display with sound, a speaker, a paused device, the
// computer's sound playing on both, a skin recommended, every list filled.
void busyHost(HostWindowSnapshot& s) {
    s.controlCenterNodes = {
        readyNode(1, "거실 iPad", DeviceSessionRoles::display | DeviceSessionRoles::audio),
        readyNode(2, "주방 스피커", DeviceSessionRoles::audio)};
    s.state.connectedDisplays = {testing::display(1, "거실 iPad")};
    // Index 0 is valid only because the list was assigned just above.
    s.state.connectedDisplays[0].mode = {2732, 2048, 2.0, 120};
    s.state.connectedDisplays[0].status = "확장 화면 · 터치 · 키보드/트랙패드";
    s.mediaSessionCount = 2;
    s.receiverLimitSummary = "우선 지원·검증 · 최대 2대";
    s.runtimeCompatibilityMessage = "가상 확장 화면 런타임 확인 완료";
    s.roomCorrectionStatusText = "룸 EQ 미적용 · iPhone 청취 위치 6대역 측정이 필요합니다.";
    s.state.trustedDevices = {testing::trustRecord(1, "거실 iPad"),
                              testing::trustRecord(2, "주방 스피커")};
    s.deviceControls.automaticConnectionPausedDevices = {testing::trustRecord(7, "서재 iPad")};
    s.nearbyReceivers = {testing::nearby("거실 iPad"), testing::nearby("서재 iPad", true, true)};
    s.state.usbDevices = {USBMuxDevice{7, "00008110-000A1B2C3D4E", "USB"}};
    s.canRefreshNearbyReceivers = true;
    s.state.programAudioEnabled = true;
    s.audio.programAudioLayoutTitle = "Stereo 2.0";
    s.audio.recommendedSpeakerSkinTitle = "Black Ebony";
    s.audio.speakerSkinGroupReceiverCount = 2;
    s.state.programAudioAutoSkinStatus = "스킨 추천을 기다리는 중입니다.";
    HostWindowSpeakerAssignment display;
    display.id = testing::deviceID(1);
    display.deviceName = "거실 iPad";
    display.timingDetail = "연결 · 미세 보정 +0 ms";
    // Copied after the timing text is set, so both assignments show it and only the id and name
    // differ.
    HostWindowSpeakerAssignment speaker = display;
    speaker.id = testing::deviceID(2);
    speaker.deviceName = "주방 스피커";
    s.audio.programAudioSpeakerAssignments = {display, speaker};
    s.audio.programAudioChannelCount = 1;
}

class TextsFitTest : public WindowTest {
protected:
    // Every text of `root` fits; `where` names the view for a failure.
    void expectTextsFit(QWidget* root, const std::string& where) {
        settle();
        // A failed ASSERT leaves only this helper, not the test. The view is then not counted, so
        // the total at the end of the test fails as well.
        ASSERT_NE(root, nullptr) << where;
        int measured = 0;
        const auto cut = clippedTexts(root, measured);
        std::string all;
        for (const auto& line : cut) all += "\n  " + line;
        EXPECT_TRUE(cut.empty()) << where << ":" << all;
        // A view that came up empty would have no cut texts and pass unnoticed, so a minimum
        // number of measured widgets is required.
        EXPECT_GT(measured, 3) << where;
        ++views;
    }
    int views = 0;
};

TEST_F(TextsFitTest, EveryWorkspaceSheetAndControlCenterPageAtTheDefaultSize) {
    // The measured widths depend on the font that draws the Korean texts, so the test stops here
    // if there is a problem with it.
    ASSERT_EQ(testing::hangulProblem(), "");
    busyHost(actions.window);
    window->resize(MainWindowTexts::defaultWidth, MainWindowTexts::defaultHeight);
    render();
    settle();
    // A layout whose minimum is larger than the default size would push the window wider, and the
    // texts would then be measured with room they do not have by default.
    ASSERT_EQ(window->size(), QSize(MainWindowTexts::defaultWidth, MainWindowTexts::defaultHeight));

    for (auto workspace : allWorkspaces) {
        window->perform(WindowCommand::SelectWorkspace{workspace});
        expectTextsFit(window.get(), "workspace " + std::string(caseName(workspace)));
    }
    for (auto page : {HostControlCenterPage::overview, HostControlCenterPage::displays,
                      HostControlCenterPage::audio}) {
        window->perform(WindowCommand::ShowControlCenter{page});
        expectTextsFit(window->sheets().current(), "control center " + std::string(caseName(page)));
    }
    // Closed before the next part, which takes whatever sheet is current as the one to measure.
    window->perform(WindowCommand::DismissSheet{HostSheetID::controlCenter});
    settle();

    auto& state = actions.window.state;
    // The code entry and QR sheets follow from the state and appear on render, whereas the other
    // sheets are opened by a command.
    state.isShowingCodeEntry = true;
    actions.window.hasActivePairing = true;
    state.pairingCode = "123 4";
    state.statusMessage = "거실 iPad에 표시된 6자리 번호를 입력하세요.";
    render();
    expectTextsFit(window->sheets().current(), "code entry sheet");
    // One sheet's state is cleared and the next one's set before a single render, so the QR sheet
    // takes over from the code entry sheet.
    state.isShowingCodeEntry = false;
    actions.window.hasActivePairing = false;
    state.qrInvitationPayload = "quorvel://pair?v=1&i=0123456789abcdef";
    // Set a minute ahead, so the invitation has not run out while its sheet is being measured.
    state.qrInvitationExpiresAt = std::chrono::system_clock::now() + std::chrono::seconds(60);
    render();
    expectTextsFit(window->sheets().current(), "QR invitation sheet");
    state.qrInvitationPayload.reset();
    state.qrInvitationExpiresAt.reset();
    render();
    window->perform(WindowCommand::ShowRemovalGuide{});
    expectTextsFit(window->sheets().current(), "removal guide sheet");
    window->perform(WindowCommand::DismissSheet{HostSheetID::removalGuide});
    // Every check with something to say.
    actions.window.readiness =
        ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
            ConnectionReadinessTarget::display, false, false, false, true,
            LocalNetworkReadiness::denied, false, false, 0, 0, 0, 0));
    window->perform(WindowCommand::CheckStatus{});
    expectTextsFit(window->sheets().current(), "connection readiness sheet");
    window->perform(WindowCommand::DismissSheet{HostSheetID::connectionReadiness});
    // Three control center pages and four sheets (code entry, QR invitation, removal guide,
    // readiness) come on top of the workspaces. A new view checked above has to be added here.
    EXPECT_EQ(views, static_cast<int>(allWorkspaces.size()) + 3 + 4);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
