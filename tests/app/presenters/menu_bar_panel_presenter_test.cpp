/*
 * Checks how the menu bar panel is derived from a shell snapshot, the launch-at-login state and
 * the panel's own view state. Small builders make a quiet baseline, a test changes the fields it
 * is about, and presentMenuBarPanel returns plain values, so texts, tones and enabled flags are
 * compared without a window. Most tests go through present(), which fixes launch at login to off;
 * the footer test passes its own login values.
 */
#include "app/presenters/menu_bar_panel_presenter.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Phase = DeviceSessionConnectionPhase;

// The number goes into the last byte and the rest stay zero, so equal numbers give equal ids. The
// tests rely on that to match a node with its row and with the list of receivers whose mode is
// changing; a random id could not be rebuilt.
DeviceID idNumber(std::uint8_t n) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = n;
    return DeviceID{Uuid(bytes)};
}

// Sets no sessions, nodes, USB devices or receivers, so a test that expects an empty section leans
// on the defaults of HostShellSnapshot.
HostShellSnapshot validSnapshot() {
    HostShellSnapshot s;
    s.statusMessage = "주변 기기를 찾는 중입니다.";
    s.discoveryState = DiscoveryState::ready();
    s.canRefreshNearbyReceivers = true;
    s.connectionPolicy = ConnectionPolicy::automatic;
    return s;
}

// With the three flags false the footer is in its plain state and adds nothing to the tests of
// other sections.
LaunchAtLoginSnapshot loginOff() {
    return {false, false, false, "로그인 시 자동 실행이 꺼져 있습니다."};
}

// The same roles fill both role members, so the node's two sets agree. The name carries the
// number, which is why the accessible names below begin with "iPad 1".
PanelDeviceNode node(std::uint8_t n, DeviceSessionRoles roles, Phase phase) {
    return {idNumber(n), "iPad " + std::to_string(n), phase, roles, roles};
}

DiscoveredReceiver receiver(std::string name, LinkKind link,
                            std::optional<std::string> interfaceName) {
    DiscoveredReceiver r;
    // Copied before the move two lines down. In the other order the endpoint would receive a
    // moved-from string with unspecified content.
    r.endpoint.name = name;
    r.endpoint.type = "_quorvel._tcp";
    r.displayName = std::move(name);
    r.linkKind = link;
    r.interfaceName = std::move(interfaceName);
    return r;
}

// Lets a test state just the snapshot and, where it matters, the stored purpose and the
// confirmation flag of the view state.
MenuBarPanelPresentation present(const HostShellSnapshot& s,
                                 const MenuBarPanelViewState& view = {}) {
    return presentMenuBarPanel(s, loginOff(), view);
}

// A session count above zero wins over the discovery state, even a failed one; at zero the
// discovery state picks the line. The failure's own text must not reach the panel: "mDNS daemon
// gone" becomes a fixed Korean line, and the orange tone is what marks it as a problem.
TEST(MenuBarPanelPresenter, StatusLineFollowsSessionsThenDiscovery) {
    struct Case {
        const char* what;
        std::int64_t sessions;
        DiscoveryState discovery;
        const char* line;
        PanelTone tone;
    };
    const Case cases[] = {
        {"two sessions win over failure", 2, DiscoveryState::failed("x"),
         "2대 연결 · 패널에서 실행 중", PanelTone::green},
        {"ready", 0, DiscoveryState::ready(), "연결할 기기를 선택하세요", PanelTone::secondary},
        {"waiting", 0, DiscoveryState::waiting(), "주변 기기 탐색 중", PanelTone::secondary},
        {"stopped", 0, DiscoveryState::stopped(), "연결 서비스 정지", PanelTone::secondary},
        {"failed hides its text", 0, DiscoveryState::failed("mDNS daemon gone"),
         "주변 기기 검색 확인 필요", PanelTone::orange},
    };
    for (const auto& c : cases) {
        auto s = validSnapshot();
        s.mediaSessionCount = c.sessions;
        s.discoveryState = c.discovery;
        auto p = present(s);
        EXPECT_EQ(p.statusLine, c.line) << c.what;
        EXPECT_EQ(p.statusTone, c.tone) << c.what;
    }
}

// Both the badge and the disconnect-all button follow mediaSessionCount, not the length of the
// node list.
TEST(MenuBarPanelPresenter, BadgeAndDisconnectAllOnlyWithMediaSessions) {
    auto s = validSnapshot();
    auto idle = present(s);
    EXPECT_FALSE(idle.badge);
    EXPECT_FALSE(idle.disconnectAllEnabled);

    // A calibration sensor is a node but no media session.
    s.controlCenterNodes = {node(1, DeviceSessionRoles::calibrationSensor, Phase::ready)};
    EXPECT_FALSE(present(s).disconnectAllEnabled);

    // The node list still holds just the sensor, so the 3 in the badge can come from nowhere but
    // the count.
    s.mediaSessionCount = 3;
    auto busy = present(s);
    EXPECT_EQ(busy.badge, "3대 연결");
    EXPECT_TRUE(busy.disconnectAllEnabled);
}

// The stored purpose is a free string. One that names no offered segment must fall back to display
// and audio, both in the segments and in the purpose shown on the rows, so the two parts of the
// panel cannot disagree.
TEST(MenuBarPanelPresenter, StoredQuickPurposeOutsideTheOfferReadsAsDisplayAndAudio) {
    struct Case {
        const char* stored;
        DeviceSessionPreset selected;
        const char* purpose;
    };
    const Case cases[] = {
        {"calibrationSensor", DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커"},
        {"inputController", DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커"},
        {"garbage", DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커"},
        {"", DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커"},
        {"displayOnly", DeviceSessionPreset::displayOnly, "모니터만"},
        {"audioOnly", DeviceSessionPreset::audioOnly, "스피커만"},
    };
    for (const auto& c : cases) {
        auto s = validSnapshot();
        // One USB device and one receiver give both kinds of row a purpose title to check.
        s.usbDevices = {{7, "00008030-001A2B3C4D5E", "USB"}};
        s.discoveredReceivers = {{receiver("Den iPad", LinkKind::wifi, "wlan0"), false}};
        auto p = present(s, {c.stored, false});
        ASSERT_EQ(p.segments.size(), 3u);
        // The loop compares the preset of a selected segment, so with nothing selected it would
        // check nothing. The count closes that gap and also catches two selected segments.
        int selectedCount = 0;
        for (const auto& segment : p.segments) {
            if (segment.selected) {
                ++selectedCount;
                EXPECT_EQ(segment.preset, c.selected) << c.stored;
            }
        }
        EXPECT_EQ(selectedCount, 1) << c.stored;
        EXPECT_EQ(p.usbRows.at(0).purposeTitle, c.purpose) << c.stored;
        EXPECT_EQ(p.receiverRows.at(0).purposeTitle, c.purpose) << c.stored;
    }
}

TEST(MenuBarPanelPresenter, SegmentsInOfferOrderWithDetailOfTheSelection) {
    auto p = present(validSnapshot(), {"audioOnly", false});
    ASSERT_EQ(p.segments.size(), 3u);
    // Whole segments are compared, so title, symbol, selection and position are pinned together.
    // "audioOnly" is stored, hence the true on the second one and the speaker text as the detail.
    EXPECT_EQ(p.segments[0], (PanelQuickSegment{DeviceSessionPreset::displayOnly, "모니터만",
                                                "rectangle.on.rectangle", false}));
    EXPECT_EQ(p.segments[1], (PanelQuickSegment{DeviceSessionPreset::audioOnly, "스피커만",
                                                "speaker.wave.2.fill", true}));
    EXPECT_EQ(p.segments[2],
              (PanelQuickSegment{DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커",
                                 "rectangle.on.rectangle.angled", false}));
    EXPECT_EQ(p.quickDetail, "검은 확장 화면을 만들지 않고 스피커 연결만 준비합니다.");
}

// The menu is usable in the ready and degraded phases, provided the device has a mode control and
// no mode change is running. Disconnecting stays possible in the listed phases except stopping,
// where it is already under way. Roles without a symbol of their own, here the empty set and the
// input controller, get the speaker symbol and no mode control.
TEST(MenuBarPanelPresenter, ConnectedRowsFollowRolesPhaseAndModeChange) {
    struct Case {
        const char* what;
        DeviceSessionRoles roles;
        Phase phase;
        bool changingMode;
        const char* symbol;
        const char* detail;
        PanelModeControl control;
        bool menuEnabled;
        bool disconnectEnabled;
    };
    const Case cases[] = {
        {"display and audio ready", DeviceSessionRoles::displayAndAudio, Phase::ready, false,
         "ipad.landscape", "확장 화면 + 스피커 · 사용 준비 완료", PanelModeControl::menu, true,
         true},
        {"degraded keeps the menu", DeviceSessionRoles::display, Phase::degraded, false,
         "ipad.landscape", "확장 화면만 · 일부 역할만 사용 가능", PanelModeControl::menu, true,
         true},
        {"configuring disables the menu", DeviceSessionRoles::audio, Phase::configuring, false,
         "hifispeaker.fill", "스피커만 · 역할별 통로 준비 중", PanelModeControl::menu, false, true},
        {"stopping disables both", DeviceSessionRoles::audio, Phase::stopping, false,
         "hifispeaker.fill", "스피커만 · 안전하게 종료 중", PanelModeControl::menu, false, false},
        {"failed", DeviceSessionRoles::display, Phase::failed, false, "ipad.landscape",
         "확장 화면만 · 연결 실패", PanelModeControl::menu, false, true},
        {"mode change in progress", DeviceSessionRoles::display, Phase::ready, true,
         "ipad.landscape", "확장 화면만 · 사용 준비 완료", PanelModeControl::progress, false, true},
        {"sensor has no mode control", DeviceSessionRoles::calibrationSensor, Phase::ready, false,
         "iphone.gen3.radiowaves.left.and.right", "iPhone 보정 센서 · 사용 준비 완료",
         PanelModeControl::none, false, true},
        {"empty roles", DeviceSessionRoles(), Phase::authenticated, false, "hifispeaker.fill",
         "역할 준비 중 · 인증 완료", PanelModeControl::none, false, true},
        {"input controller", DeviceSessionRoles::inputController, Phase::stopped, false,
         "hifispeaker.fill", "역할 준비 중 · 연결 종료", PanelModeControl::none, false, true},
    };
    for (const auto& c : cases) {
        auto s = validSnapshot();
        s.controlCenterNodes = {node(1, c.roles, c.phase)};
        // A running change is matched by receiver id, so this must be the id that node(1, ...) was
        // given. It turns the menu into a progress indicator although the phase still reads ready.
        if (c.changingMode) s.sessionModeChangeReceiverIDs = {idNumber(1)};
        auto p = present(s);
        // Stops the test when the row is missing, because the unchecked index below would then be
        // undefined behaviour.
        ASSERT_EQ(p.connectedRows.size(), 1u) << c.what;
        const auto& row = p.connectedRows[0];
        EXPECT_EQ(row.id, idNumber(1)) << c.what;
        EXPECT_EQ(row.symbol, c.symbol) << c.what;
        EXPECT_EQ(row.detail, c.detail) << c.what;
        EXPECT_EQ(row.modeControl, c.control) << c.what;
        EXPECT_EQ(row.modeMenuEnabled, c.menuEnabled) << c.what;
        EXPECT_EQ(row.disconnectEnabled, c.disconnectEnabled) << c.what;
        EXPECT_EQ(row.disconnectAccessibleName, "iPad 1 안전하게 연결 종료") << c.what;
    }
}

// The item of the current preset keeps its title and place but swaps its symbol for a check mark.
// Two of the titles differ from those of the quick segments: "확장 화면만" against "모니터만", and "스피커만
// 사용" against "스피커만".
TEST(MenuBarPanelPresenter, ModeMenuMarksTheCurrentPreset) {
    auto s = validSnapshot();
    s.controlCenterNodes = {node(1, DeviceSessionRoles::audio, Phase::ready)};
    // Held by value: the presentation is a temporary that dies at the end of this statement, so a
    // reference to its row would dangle.
    const auto row = present(s).connectedRows.at(0);
    EXPECT_EQ(row.modeAccessibleName, "iPad 1 사용 모드 변경");
    const std::vector<PanelModeMenuItem> expected = {
        {DeviceSessionPreset::displayOnly, "확장 화면만", "rectangle.on.rectangle"},
        {DeviceSessionPreset::audioOnly, "스피커만 사용", "checkmark.circle.fill"},
        {DeviceSessionPreset::displayAndAudio, "확장 화면 + 스피커",
         "rectangle.on.rectangle.angled"},
    };
    EXPECT_EQ(row.modeItems, expected);
}

// The same snapshot is taken through three states: nothing found yet, receivers listed, and a
// policy that leaves nearby receivers out.
TEST(MenuBarPanelPresenter, NearbySectionFollowsPolicyAndList) {
    auto s = validSnapshot();
    EXPECT_EQ(present(s).nearbyContent, PanelNearbyContent::searching);

    // The flag beside a receiver marks its endpoint as busy, which disables the second row. The
    // angle brackets show that a name is passed on unchanged, and the absent interface name is
    // replaced by a fixed wording.
    s.discoveredReceivers = {
        {receiver("<b>Den</b>", LinkKind::wifi, "wlan0"), false},
        {receiver("<b>Den</b>", LinkKind::thunderboltOrEthernet, std::nullopt), true}};
    auto p = present(s);
    ASSERT_EQ(p.nearbyContent, PanelNearbyContent::receivers);
    ASSERT_EQ(p.receiverRows.size(), 2u);
    EXPECT_EQ(p.receiverRows[0].title, "<b>Den</b>");
    EXPECT_EQ(p.receiverRows[0].subtitle, "Wi‑Fi · wlan0");
    EXPECT_TRUE(p.receiverRows[0].enabled);
    // Same name, same identifier: both rows still exist, each on its own entry.
    EXPECT_EQ(p.receiverRows[1].objectName, p.receiverRows[0].objectName);
    EXPECT_EQ(p.receiverRows[1].objectName, "host.menu-bar.receiver.<b>Den</b>");
    // As the object names are equal, the index into discoveredReceivers is what ties a row to its
    // own entry.
    EXPECT_EQ(p.receiverRows[1].sourceIndex, 1u);
    EXPECT_EQ(p.receiverRows[1].subtitle, "Thunderbolt / Ethernet · 로컬 인터페이스");
    EXPECT_FALSE(p.receiverRows[1].enabled);  // endpoint busy

    // The two receivers are left in the snapshot, so the empty row list below is the doing of the
    // policy.
    s.connectionPolicy = ConnectionPolicy::usbOnly;
    s.canRefreshNearbyReceivers = false;
    auto usbOnly = present(s);
    EXPECT_EQ(usbOnly.nearbyContent, PanelNearbyContent::usbOnlyNote);
    EXPECT_TRUE(usbOnly.receiverRows.empty());
    EXPECT_FALSE(usbOnly.refreshEnabled);
}

// A policy that rules out USB disables the row instead of hiding it, so a plugged-in device
// remains visible.
TEST(MenuBarPanelPresenter, UsbRowsAreListedUnderEveryPolicyButUsableOnlyWhereAllowed) {
    struct Case {
        ConnectionPolicy policy;
        bool enabled;
    };
    const Case cases[] = {{ConnectionPolicy::automatic, true},
                          {ConnectionPolicy::wiredOnly, true},
                          {ConnectionPolicy::usbOnly, true},
                          {ConnectionPolicy::ethernetOnly, false},
                          {ConnectionPolicy::wirelessOnly, false}};
    for (const auto& c : cases) {
        auto s = validSnapshot();
        s.connectionPolicy = c.policy;
        s.usbDevices = {{42, "00008030-001A2B3C4D5E", "USB"}};
        auto p = present(s);
        ASSERT_EQ(p.usbRows.size(), 1u);
        EXPECT_EQ(p.usbRows[0].enabled, c.enabled) << caseName(c.policy);
        // Built from the device number 42, not from the long identifier beside it.
        EXPECT_EQ(p.usbRows[0].objectName, "host.menu-bar.usb.42");
        EXPECT_EQ(p.usbRows[0].subtitle, "USB · 가장 빠르고 안정적인 경로");
        // Compared with the device's own displayName(), so the test holds whatever wording that
        // function chooses.
        EXPECT_EQ(p.usbRows[0].title, s.usbDevices[0].displayName());
    }
}

TEST(MenuBarPanelPresenter, FooterFollowsLaunchAtLogin) {
    auto s = validSnapshot();
    // Launch at login is on but waits for approval: the box is checked and still usable, while the
    // orange tone and the approval entry ask the user to act.
    auto approval = presentMenuBarPanel(
        s, {true, true, false, "등록은 완료됐지만 설정에서 사용자의 승인이 필요합니다."}, {});
    EXPECT_TRUE(approval.launchAtLoginChecked);
    EXPECT_TRUE(approval.approvalVisible);
    EXPECT_EQ(approval.launchAtLoginStatusTone, PanelTone::orange);
    EXPECT_TRUE(approval.launchAtLoginEnabled);

    // A running update locks the checkbox but does not colour the status; orange goes with the
    // pending approval.
    auto updating = presentMenuBarPanel(s, {false, false, true, "x"}, {});
    EXPECT_FALSE(updating.launchAtLoginEnabled);
    EXPECT_FALSE(updating.approvalVisible);
    EXPECT_EQ(updating.launchAtLoginStatusTone, PanelTone::secondary);

    // The confirmation is shown because the view state says so; the snapshot is the unchanged
    // baseline.
    EXPECT_TRUE(present(s, {"displayAndAudio", true}).confirmationVisible);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
