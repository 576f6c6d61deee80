/*
 * Plays the model's part for the panel's pairing code frame. The test applies snapshots to the
 * panel, sends keys and clicks to its widgets, and reads the recorded calls. A typed code goes out
 * through setPairingCode, and the text the field should then show comes back in the next snapshot.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/menu_bar_panel.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::drainEvents;
using testing::qtApplication;

// Records the code frame's calls; the panel's other buttons are not pressed.
class CodeEntryActions final : public MenuBarPanelActions {
public:
    // Holds the calls in order, with the code in the text, so both the sequence and the argument
    // can be checked.
    std::vector<std::string> calls;

    void panelDidAppear() override {}
    void refreshReceivers() override {}
    void chooseQuickPreset(DeviceSessionPreset) override {}
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}
    void disconnectReceiver(const DeviceID&) override {}
    void connectUSBDevice(const USBMuxDevice&, DeviceSessionPreset) override {}
    void connectReceiver(const DiscoveredReceiver&, DeviceSessionRoles) override {}
    void setPairingCode(std::string code) override { calls.push_back("code " + code); }
    void submitPairingCode() override { calls.push_back("submit"); }
    void cancelPairing() override { calls.push_back("cancel"); }
    void setLaunchAtLogin(bool) override {}
    void openLoginItemSettings() override {}
    void openMainWindow() override {}
    void recoverCursorAndDisconnectAll() override {}
    void quit() override {}
};

TEST(MenuBarCodeEntry, TheFrameShowsOnlyWhileACodeIsAskedForAndCallsTheModel) {
    qtApplication();
    CodeEntryActions actions;
    MenuBarPanel panel(actions);
    auto* frame = panel.findChild<QFrame*>(QStringLiteral("host.menu-bar.code-entry"));
    auto* field = panel.findChild<QLineEdit*>(QStringLiteral("host.menu-bar.code-field"));
    auto* confirm = panel.findChild<QPushButton*>(QStringLiteral("host.menu-bar.code-confirm"));
    auto* cancel = panel.findChild<QPushButton*>(QStringLiteral("host.menu-bar.code-cancel"));
    ASSERT_TRUE(frame && field && confirm && cancel);
    // The panel itself is never shown, so isVisible() would be false for its children in any case.
    // isHidden() reports the frame's own state.
    EXPECT_TRUE(frame->isHidden());

    HostShellSnapshot asking;
    asking.isShowingCodeEntry = true;
    asking.pairingCode = "12";
    panel.apply(asking, LaunchAtLoginSnapshot{});
    EXPECT_FALSE(frame->isHidden());
    EXPECT_EQ(field->text(), QStringLiteral("12"));
    // Two digits are not enough to confirm; the six in the later snapshot are.
    EXPECT_FALSE(confirm->isEnabled());

    // Typing hands the text to the model, which answers with its own form.
    field->setCursorPosition(2);
    for (const auto& [key, text] : {std::pair{Qt::Key_3, "3"}, std::pair{Qt::Key_A, "a"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        // Delivered straight to the field, so it needs neither focus nor a shown window.
        QCoreApplication::sendEvent(field, &press);
    }
    drainEvents();
    ASSERT_FALSE(actions.calls.empty());
    // The letter is passed on as typed; the field leaves tidying the code to the model.
    EXPECT_EQ(actions.calls.back(), "code 123a");
    asking.pairingCode = "123 456";
    panel.apply(asking, LaunchAtLoginSnapshot{});
    // The model's grouped form replaces what was typed.
    EXPECT_EQ(field->text(), QStringLiteral("123 456"));
    EXPECT_TRUE(confirm->isEnabled());
    confirm->click();
    cancel->click();
    EXPECT_EQ(actions.calls[actions.calls.size() - 2], "submit");
    EXPECT_EQ(actions.calls.back(), "cancel");

    // A default snapshot asks for no code, which hides the frame again.
    panel.apply(HostShellSnapshot{}, LaunchAtLoginSnapshot{});
    EXPECT_TRUE(frame->isHidden());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
