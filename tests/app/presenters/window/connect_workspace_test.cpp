/*
 * Checks what the connect page shows for a given window snapshot: nearby receivers, the role
 * picker, USB devices and the direct address field. Each test fills a HostWindowSnapshot or a
 * single device, calls a presenter and compares the returned values, so no model or window is
 * involved. The connection policy is the shared input that can override the lists or disable a
 * control. Several tests go on changing one snapshot, so a step inherits what earlier steps set,
 * and the presenter must be called again to see a change.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/connect_role_picker_presenter.hpp"
#include "app/presenters/window/direct_address_presenter.hpp"
#include "app/presenters/window/nearby_receivers_presenter.hpp"
#include "app/presenters/window/usb_devices_presenter.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::nearby;
using testing::receiver;

// The policy is looked at before the list. Under usbOnly receiver A is present, yet no row appears
// and refresh is off. Under automatic an empty list means searching, and a filled one gives the
// rows.
TEST(NearbyReceivers, TheCableOnlyPolicyWinsThenAnEmptyListSearches) {
    HostWindowSnapshot snapshot;
    snapshot.state.connectionPolicy = ConnectionPolicy::usbOnly;
    snapshot.nearbyReceivers = {nearby("A")};
    auto p = presentNearbyReceivers(snapshot);
    EXPECT_EQ(p.body, NearbyReceiversBody::usbOnlyNotice);
    EXPECT_EQ(p.bodyText, "USB 케이블만 모드에서는 네트워크 검색을 완전히 중지합니다.");
    EXPECT_TRUE(p.rows.empty());
    EXPECT_FALSE(p.refresh.enabled);

    snapshot.state.connectionPolicy = ConnectionPolicy::automatic;
    snapshot.nearbyReceivers.clear();
    p = presentNearbyReceivers(snapshot);
    EXPECT_EQ(p.body, NearbyReceiversBody::searching);
    EXPECT_EQ(p.bodyText, "같은 네트워크와 근처 기기를 검색하는 중…");

    snapshot.canRefreshNearbyReceivers = true;
    // Two receivers with one name must not be merged, as a name does not identify a device.
    snapshot.nearbyReceivers = {nearby("Same"), nearby("Same")};
    p = presentNearbyReceivers(snapshot);
    EXPECT_EQ(p.body, NearbyReceiversBody::receivers);
    EXPECT_EQ(p.rows.size(), 2u) << "equal names both show";
    EXPECT_TRUE(p.refresh.enabled);
    EXPECT_EQ(p.refresh.objectName, "host.receivers.refresh");
    EXPECT_EQ(p.refresh.toolTip, "mDNS(Avahi)로 주변 수신기 목록을 즉시 다시 검색합니다.");
}

TEST(NearbyReceivers, DetailLinesNameTheLinkAndTheInterface) {
    struct Case {
        LinkKind link;
        // Without a name the line ends in a general wording for a local interface, as the last row
        // shows, so the separator is never left dangling.
        std::optional<std::string> interfaceName;
        std::string detail;
    };
    const Case cases[] = {
        {LinkKind::thunderboltOrEthernet, "en5", "Thunderbolt / Ethernet · en5"},
        {LinkKind::wifi, "wlan0", "Wi‑Fi · wlan0"},
        {LinkKind::peerToPeer, "p2p0", "기기 간 Wi‑Fi · p2p0"},
        {LinkKind::usb, "usb0", "USB 케이블 · usb0"},
        // Two middle dots: the label's own and the separator.
        {LinkKind::bluetoothAssisted, "bt0", "Bluetooth 보조 · 현재 미지원 · bt0"},
        {LinkKind::other, std::nullopt, "로컬 연결 · 로컬 인터페이스"},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.nearbyReceivers = {{receiver("iPad", c.link, c.interfaceName), false, false}};
        // Copies the row out, since the presentation it belongs to is a temporary that ends with
        // this statement.
        const auto row = presentNearbyReceivers(snapshot).rows.front();
        EXPECT_EQ(row.detail, c.detail);
        EXPECT_EQ(row.name, "iPad");
        EXPECT_EQ(row.symbol, "ipad.and.iphone");
        EXPECT_FALSE(row.paused);
    }
}

// Pausing and being busy act differently on the picker. A paused receiver gets an orange note and
// keeps its picker enabled; a busy one gets another label and symbol, and its picker is disabled.
TEST(NearbyReceivers, APausedReceiverSaysSoAndCanStillBeConnectedByHand) {
    HostWindowSnapshot snapshot;
    snapshot.nearbyReceivers = {nearby("Paused", false, true), nearby("Busy", true, false)};
    const auto rows = presentNearbyReceivers(snapshot).rows;
    // Fatal, because the lines below dereference the optional note.
    ASSERT_TRUE(rows[0].paused);
    EXPECT_EQ(rows[0].paused->text, "사용자 종료 · 자동 연결 일시 정지");
    EXPECT_EQ(rows[0].paused->symbol, "pause.circle.fill");
    EXPECT_EQ(rows[0].paused->colour, ColourRole::orange);
    EXPECT_TRUE(rows[0].picker.enabled);
    EXPECT_EQ(rows[1].picker.label, "연결 중");
    EXPECT_EQ(rows[1].picker.symbol, "ellipsis.circle");
    EXPECT_FALSE(rows[1].picker.enabled);
}

TEST(ConnectRolePicker, OffersTheFourConnectionChoicesWithTheirRoleSets) {
    const auto discovered = receiver("iPad");
    const auto picker = presentNearbyRolePicker(discovered, false);
    EXPECT_EQ(picker.label, "역할 선택 후 연결");
    EXPECT_EQ(picker.symbol, "link.badge.plus");
    EXPECT_EQ(picker.toolTip, "화면, 스피커 또는 iPhone 보정 센서 역할을 선택합니다.");
    // The numbers are bit sets: 1 is the display, 2 the speaker and 4 the calibration sensor, so
    // display with speaker is 1 + 2 = 3. A changed bit would show up here as a different command.
    const std::vector<std::pair<std::string, std::uint8_t>> expected = {{"확장 화면 + 스피커", 3},
                                                                        {"확장 화면만", 1},
                                                                        {"스피커만 사용", 2},
                                                                        {"iPhone 보정 센서", 4}};
    // The loop indexes items by the length of the expected list, so a shorter picker has to stop
    // the test here.
    ASSERT_EQ(picker.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(picker.items[i].title, expected[i].first);
        // The comparison covers the receiver as well as the roles, so an item that carried another
        // device would fail too.
        EXPECT_EQ(picker.items[i].command,
                  HostWindowCommand(WindowCommand::ConnectReceiver{
                      discovered, DeviceSessionRoles(expected[i].second)}));
    }

    const USBMuxDevice cable{7, "ABCDEF123456", "USB"};
    // The expected value comes from allowsUSB, so this checks that the picker agrees with that
    // rule under each policy, not the rule itself.
    for (auto policy : allCases<ConnectionPolicy>()) {
        const auto usb = presentUSBRolePicker(cable, policy);
        EXPECT_EQ(usb.enabled, allowsUSB(policy)) << caseName(policy);
        // The cable form has no busy form.
        EXPECT_EQ(usb.label, "역할 선택 후 연결");
        // Item 3 is the calibration sensor, the same position as in the network picker, here given
        // as a named preset.
        EXPECT_EQ(usb.items[3].command, HostWindowCommand(WindowCommand::ConnectUSBDevice{
                                            cable, DeviceSessionPreset::calibrationSensor}));
    }
}

TEST(USBDevices, TheBodyFollowsThePolicyThenTheList) {
    HostWindowSnapshot snapshot;
    for (auto policy : {ConnectionPolicy::ethernetOnly, ConnectionPolicy::wirelessOnly}) {
        snapshot.state.connectionPolicy = policy;
        // A device is listed on purpose: the policy must hide it and show the notice, which an
        // empty list could not prove.
        snapshot.state.usbDevices = {USBMuxDevice{1, "SERIAL000001", "USB"}};
        const auto p = presentUSBDevices(snapshot);
        EXPECT_EQ(p.bodyText, "무선 전용 모드에서는 USB 기기 검색을 중지합니다.");
        EXPECT_TRUE(p.rows.empty());
    }
    snapshot.state.connectionPolicy = ConnectionPolicy::usbOnly;
    snapshot.state.usbDevices.clear();
    EXPECT_EQ(presentUSBDevices(snapshot).bodyText,
              "iPhone 또는 iPad에서 수신 앱을 연 뒤 USB 케이블로 연결하면 여기에 표시됩니다.");
    // Serials ending alike give the same title; the cards stay apart by id.
    snapshot.state.usbDevices = {USBMuxDevice{1, "AAAA123456", "USB"},
                                 USBMuxDevice{2, "BBBB123456", "USB"}};
    const auto p = presentUSBDevices(snapshot);
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0].title, "iPhone / iPad · 123456");
    EXPECT_EQ(p.rows[0].title, p.rows[1].title);
    EXPECT_NE(p.rows[0].deviceID, p.rows[1].deviceID);
    EXPECT_EQ(p.rows[0].subtitle, "자동 최적 연결 1순위 · USB 전용 터널");
    EXPECT_TRUE(p.rows[0].picker.enabled);
}

// Runs through each policy with an empty address, so the policy alone decides whether the button
// is enabled.
TEST(DirectAddress, TheButtonIsOffOnlyUnderCableOnlyAndTheFieldShowsTheModelsText) {
    for (auto policy : allCases<ConnectionPolicy>()) {
        HostWindowSnapshot snapshot;
        snapshot.state.connectionPolicy = policy;
        snapshot.state.manualAddress = "";
        const auto p = presentDirectAddress(snapshot);
        // An empty field does not disable it.
        EXPECT_EQ(p.connect.enabled, policy != ConnectionPolicy::usbOnly) << caseName(policy);
        EXPECT_EQ(p.connect.text, "인증 후 연결");
        EXPECT_EQ(p.field.placeholder, "예: 192.168.1.25 또는 ipad.local");
        EXPECT_EQ(p.caption.lines, 2);
    }
    HostWindowSnapshot snapshot;
    // The spaces on both sides must survive. The field shows the text as the model holds it, and
    // trimming it here would change what the user is typing.
    snapshot.state.manualAddress = "  192.168.1.25 ";
    EXPECT_EQ(presentDirectAddress(snapshot).field.text, "  192.168.1.25 ");
}

TEST(ConnectWorkspace, TypographyOfTheComposedTexts) {
    HostWindowSnapshot snapshot;
    snapshot.nearbyReceivers = {nearby("iPad")};
    const auto nearbyPage = presentNearbyReceivers(snapshot);
    // "Wi‑Fi" with U+2011, " · " with U+00B7, "…" as U+2026.
    EXPECT_NE(nearbyPage.rows[0].detail.find("Wi\u2011Fi \u00B7 "), std::string::npos);
    EXPECT_NE(nearbyPage.caption.find("기기 간 Wi\u2011Fi, 일반 Wi\u2011Fi"), std::string::npos);
    // An ASCII hyphen looks almost the same on screen but allows a line break inside the word, so
    // its absence is checked separately.
    EXPECT_EQ(nearbyPage.caption.find("Wi-Fi"), std::string::npos);
    snapshot.nearbyReceivers.clear();
    // The ellipsis takes three bytes in UTF-8, and size() counts bytes, so the last three are the
    // whole character. A text shorter than three bytes would wrap the subtraction and make substr
    // throw.
    EXPECT_EQ(presentNearbyReceivers(snapshot).bodyText.substr(
                  presentNearbyReceivers(snapshot).bodyText.size() - 3),
              "\u2026");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
