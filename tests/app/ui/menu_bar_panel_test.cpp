/*
 * Drives a MenuBarPanel through its child widgets and checks which calls it makes and what it
 * shows. State goes in as snapshots through apply(), and clicks come out as text lines in a
 * recording MenuBarPanelActions. The fixture applies a busy snapshot, shows the panel and then
 * clears the record, so a test sees only the calls it causes. Widgets are looked up by object
 * name, which makes those names a contract with the panel. Tests that compare rows or sizes after
 * an apply() drain the event loop first, so that queued work and deferred deletions are done.
 */
#include "app/ui/menu_bar_panel.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::drainEvents;
using testing::qtApplication;

// Each call becomes one line, in order, so comparing the whole vector catches a missing, extra or
// repeated call as well as a wrong argument.
class FakePanelActions final : public MenuBarPanelActions {
public:
    std::vector<std::string> calls;

    void panelDidAppear() override { calls.push_back("appear"); }
    void refreshReceivers() override { calls.push_back("refresh"); }
    void chooseQuickPreset(DeviceSessionPreset p) override {
        calls.push_back("quick " + std::string(caseName(p)));
    }
    void changeSessionMode(const DeviceID& id, DeviceSessionPreset p) override {
        calls.push_back("mode " + id.description() + " " + std::string(caseName(p)));
    }
    void disconnectReceiver(const DeviceID& id) override {
        calls.push_back("disconnect " + id.description());
    }
    void connectUSBDevice(const USBMuxDevice& d, DeviceSessionPreset p) override {
        calls.push_back("usb " + std::to_string(d.deviceID) + " " + std::string(caseName(p)));
    }
    // Roles are recorded as their raw number, while presets are recorded by case name: a click
    // with the starting purpose ends in "3" here but in "displayAndAudio" for USB.
    void connectReceiver(const DiscoveredReceiver& r, DeviceSessionRoles roles) override {
        calls.push_back("receiver " + r.displayName + " " + std::to_string(roles.rawValue));
    }
    void setPairingCode(std::string code) override { calls.push_back("code " + code); }
    void submitPairingCode() override { calls.push_back("submit"); }
    void cancelPairing() override { calls.push_back("cancel pairing"); }
    void setLaunchAtLogin(bool enabled) override {
        calls.push_back(enabled ? "login on" : "login off");
    }
    void openLoginItemSettings() override { calls.push_back("approve"); }
    void openMainWindow() override { calls.push_back("open"); }
    void recoverCursorAndDisconnectAll() override { calls.push_back("recover"); }
    void quit() override { calls.push_back("quit"); }
};

// The same number gives an equal ID on every call, so a test can rebuild an ID to find a row. Only
// the last of the 16 bytes is set; the rest stay zero.
DeviceID deviceNumber(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

DiscoveredReceiver receiver(const std::string& name) {
    DiscoveredReceiver r;
    r.endpoint.name = name;
    r.displayName = name;
    r.linkKind = LinkKind::wifi;
    r.interfaceName = "wlan0";
    return r;
}

// Device, USB and receiver rows all exist with this state. It is returned by value, so a test
// changes its own copy and applies that.
HostShellSnapshot busySnapshot() {
    HostShellSnapshot s;
    s.discoveryState = DiscoveryState::ready();
    s.canRefreshNearbyReceivers = true;
    s.mediaSessionCount = 1;
    s.controlCenterNodes = {{deviceNumber(1), "Den iPad", DeviceSessionConnectionPhase::ready,
                             DeviceSessionRoles::display, DeviceSessionRoles::display}};
    s.usbDevices = {{42, "00008030-001A2B3C4D5E", "USB"}};
    // The name holds tags and an ampersand, so a label left to detect its format would take it for
    // rich text.
    s.discoveredReceivers = {{receiver("<b>Bold</b> & co"), false}};
    return s;
}

LaunchAtLoginSnapshot loginOff() {
    return {false, false, false, "로그인 시 자동 실행이 꺼져 있습니다."};
}

class MenuBarPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        panel = std::make_unique<MenuBarPanel>(actions);
        panel->apply(busySnapshot(), loginOff());
        panel->show();
        drainEvents();
        // Showing the panel has recorded "appear" by now; without the clear, exact comparisons in
        // the tests would fail on it.
        actions.calls.clear();
    }

    // Records a failure and returns null on a miss, since a fatal ASSERT cannot be used in a
    // function that returns a value. Tests that expect a widget to be gone call findChild() on the
    // panel instead, because a miss here fails the test.
    template <class W>
    W* find(const char* name) {
        auto* widget = panel->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Names the widgets of device 1. Object names carry the ID in lower case, while recorded calls
    // carry description() unchanged. An empty suffix gives the row itself, and ".mode-menu" a part
    // of it.
    std::string deviceName(const char* suffix = "") {
        return "host.menu-bar.device." +
               QString::fromStdString(deviceNumber(1).description()).toLower().toStdString() +
               suffix;
    }

    // Declared before the panel, so it is destroyed after the panel that calls into it.
    FakePanelActions actions;
    std::unique_ptr<MenuBarPanel> panel;
};

TEST_F(MenuBarPanelTest, ShowingThePanelRefreshesThroughTheActions) {
    // The panel is already visible, and showing a visible widget again sends no show event, so it
    // has to be hidden first.
    panel->hide();
    panel->show();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"appear"}));
}

TEST_F(MenuBarPanelTest, EachControlMakesItsOneCall) {
    struct Case {
        const char* objectName;
        std::string expected;
    };
    const std::string device = deviceNumber(1).description();
    // The quick mode comes last because it changes what the connect rows ask for. Placed first, it
    // would turn the expected "usb 42 displayAndAudio" into "usb 42 audioOnly".
    const Case cases[] = {
        {"host.menu-bar.refresh", "refresh"},
        {"host.menu-bar.open-details", "open"},
        {"host.menu-bar.quit", "quit"},
        {"host.menu-bar.usb.42", "usb 42 displayAndAudio"},
        {"host.menu-bar.receiver.<b>Bold</b> & co", "receiver <b>Bold</b> & co 3"},
        {"host.menu-bar.quick-mode.audioOnly", "quick audioOnly"},
    };
    for (const auto& c : cases) {
        actions.calls.clear();
        auto* button = find<QAbstractButton>(c.objectName);
        ASSERT_NE(button, nullptr);
        // A click on a disabled button does nothing, so an empty record here can also mean that
        // the control was disabled.
        button->click();
        EXPECT_EQ(actions.calls, (std::vector<std::string>{c.expected})) << c.objectName;
    }
    // The chosen purpose is what the next click connects with.
    actions.calls.clear();
    find<QAbstractButton>("host.menu-bar.usb.42")->click();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"usb 42 audioOnly"}));

    actions.calls.clear();
    find<QAbstractButton>(deviceName(".disconnect").c_str())->click();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"disconnect " + device}));

    actions.calls.clear();
    auto* menu = find<QMenu>(deviceName(".mode-menu").c_str());
    ASSERT_EQ(menu->actions().size(), 3);
    // Index 2 is the last of the three modes, which the size check above makes valid. Triggering
    // the action directly avoids opening the menu.
    menu->actions()[2]->trigger();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"mode " + device + " displayAndAudio"}));
}

TEST_F(MenuBarPanelTest, DisconnectAllAsksFirstAndCancelCallsNothing) {
    auto* confirmation = find<QWidget>("host.menu-bar.confirmation");
    // isHidden() reads the widget's own state, so the result does not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(confirmation->isHidden());
    find<QAbstractButton>("host.menu-bar.disconnect-all")->click();
    EXPECT_FALSE(confirmation->isHidden());
    find<QAbstractButton>("host.menu-bar.cancel-disconnect-all")->click();
    EXPECT_TRUE(confirmation->isHidden());
    EXPECT_TRUE(actions.calls.empty());

    find<QAbstractButton>("host.menu-bar.disconnect-all")->click();
    find<QAbstractButton>("host.menu-bar.confirm-disconnect-all")->click();
    EXPECT_TRUE(confirmation->isHidden());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"recover"}));
}

TEST_F(MenuBarPanelTest, LaunchAtLoginSwitchAsksTheControllerAndShowsItsAnswer) {
    auto* toggle = find<QCheckBox>("host.menu-bar.launch-at-login");
    // The click itself checks the box before any handler runs. The apply() that follows repeats
    // the fixture's snapshot, so skipping equal snapshots could leave the box on although launch
    // at login is off.
    toggle->click();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"login on"}));
    // Nothing changed in the controller: the switch stays off.
    panel->apply(busySnapshot(), loginOff());
    EXPECT_FALSE(toggle->isChecked());
    // The controller refused: the switch shows what the controller says.
    panel->apply(busySnapshot(), {false, false, false, "로그인 항목을 변경하지 못했습니다: x"});
    EXPECT_FALSE(toggle->isChecked());

    panel->apply(busySnapshot(),
                 {true, true, true, "등록은 완료됐지만 설정에서 사용자의 승인이 필요합니다."});
    EXPECT_TRUE(toggle->isChecked());
    // While approval is pending the switch reads as on but is locked, and the approve control is
    // shown.
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(find<QWidget>("host.menu-bar.approve")->isHidden());
}

TEST_F(MenuBarPanelTest, NamesFromReceiversShowAsPlainText) {
    auto* row = find<QWidget>("host.menu-bar.receiver.<b>Bold</b> & co");
    ASSERT_NE(row, nullptr);
    // Keeps the test from passing when no label in the row carries the name, as the format check
    // would then never run.
    bool shown = false;
    for (auto* label : row->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("<b>Bold</b> & co")) {
            shown = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(shown);
    auto* name = find<QLabel>(deviceName(".name").c_str());
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
}

TEST_F(MenuBarPanelTest, AnUpdateKeepsUnchangedRowsAndTheirMenus) {
    auto* deviceRow = find<QWidget>(deviceName().c_str());
    auto* menu = find<QMenu>(deviceName(".mode-menu").c_str());
    // Holds pointers to the actions, so the later comparison fails if the menu is refilled, even
    // with identical entries.
    auto menuActions = menu->actions();
    auto* usbRow = find<QWidget>("host.menu-bar.usb.42");

    // A new device and a new status: the first device's row is untouched.
    auto s = busySnapshot();
    s.mediaSessionCount = 2;
    // Inserting at the front moves device 1 from index 0 to index 1, so its row survives only if
    // rows are matched by ID and not by position.
    s.controlCenterNodes.insert(s.controlCenterNodes.begin(),
                                {deviceNumber(2), "Kitchen", DeviceSessionConnectionPhase::ready,
                                 DeviceSessionRoles::audio, DeviceSessionRoles::audio});
    panel->apply(s, loginOff());
    drainEvents();
    EXPECT_EQ(find<QWidget>(deviceName().c_str()), deviceRow);
    EXPECT_EQ(find<QMenu>(deviceName(".mode-menu").c_str()), menu);
    EXPECT_EQ(menu->actions(), menuActions);
    EXPECT_EQ(find<QWidget>("host.menu-bar.usb.42"), usbRow);
    EXPECT_EQ(find<QLabel>("host.menu-bar.badge")->text(), QStringLiteral("2대 연결"));

    // A mode change in progress swaps the menu for a progress mark, in place.
    s.sessionModeChangeReceiverIDs = {deviceNumber(1)};
    panel->apply(s, loginOff());
    drainEvents();
    EXPECT_EQ(find<QWidget>(deviceName().c_str()), deviceRow);
    EXPECT_TRUE(find<QWidget>(deviceName(".mode").c_str())->isHidden());
    EXPECT_FALSE(find<QProgressBar>(deviceName(".mode-progress").c_str())->isHidden());

    // The device leaves: its row goes.
    s.controlCenterNodes.pop_back();
    panel->apply(s, loginOff());
    // A widget given to deleteLater() can still be found until its deferred deletion is handled,
    // so the lookup has to wait for this.
    drainEvents();
    EXPECT_EQ(panel->findChild<QWidget*>(QString::fromStdString(deviceName())), nullptr);
}

TEST_F(MenuBarPanelTest, LongNamesNeverWidenThePanel) {
    auto s = busySnapshot();
    // A run of 200 wide letters has no space to wrap at, so its full width would push the layout
    // out unless the panel shortens or clips it.
    s.controlCenterNodes[0].name = std::string(200, 'W');
    s.discoveredReceivers[0].receiver.displayName = std::string(200, 'M');
    panel->apply(s, loginOff());
    drainEvents();
    // The hint is checked as well as the width, because a larger minimum would force the panel
    // wider in a later layout.
    EXPECT_LE(panel->minimumSizeHint().width(), 380);
    EXPECT_EQ(panel->width(), 380);
}

TEST_F(MenuBarPanelTest, UsbOnlyShowsTheNoteAndNoReceivers) {
    auto s = busySnapshot();
    s.connectionPolicy = ConnectionPolicy::usbOnly;
    // The snapshot still lists a discovered receiver, so the missing row below shows that the
    // panel leaves it out itself. USB must stay usable meanwhile.
    s.canRefreshNearbyReceivers = false;
    panel->apply(s, loginOff());
    drainEvents();
    EXPECT_FALSE(find<QWidget>("host.menu-bar.usb-only")->isHidden());
    EXPECT_TRUE(find<QWidget>("host.menu-bar.searching")->isHidden());
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("host.menu-bar.receiver.<b>Bold</b> & co")),
              nullptr);
    EXPECT_FALSE(find<QWidget>("host.menu-bar.refresh")->isEnabled());
    EXPECT_TRUE(find<QWidget>("host.menu-bar.usb.42")->isEnabled());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
