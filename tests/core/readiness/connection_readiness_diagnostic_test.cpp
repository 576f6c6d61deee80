/*
 * Exercises the diagnostic that turns a snapshot of permissions, transports and device counts into
 * a report of ordered checks. Most tests start from readyDisplay, whose report is ready and asks
 * for nothing, change a few fields and evaluate again. The helpers ids and check read a report by
 * order and by id. Beyond single rows, the tests pin the overall verdict, the one recovery action
 * put forward, the clamping of counts and the JSON form of a level.
 */
#include "core/readiness/connection_readiness_diagnostic.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/support/json_coding.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using ID = ConnectionReadinessCheckID;
using Level = ConnectionReadinessLevel;
using Action = ConnectionRecoveryAction;

// The four counts at the end are one discovered network device, no USB device, one trusted and one
// connected device. Rows below rely on the USB count already being 0.
ConnectionReadinessSnapshot readyDisplay() {
    return ConnectionReadinessSnapshot::make(ConnectionReadinessTarget::display, true, true, true,
                                             true, LocalNetworkReadiness::allowed, true, true, 1, 0,
                                             1, 1);
}

// Keeps the report's order, so one comparison covers both which checks appear and their sequence.
std::vector<ID> ids(const ConnectionReadinessReport& report) {
    std::vector<ID> out;
    for (const auto& check : report.checks) out.push_back(check.id);
    return out;
}

// Returns a copy, so the result does not depend on the report staying alive.
ConnectionReadinessCheck check(const ConnectionReadinessReport& report, ID id) {
    for (const auto& c : report.checks) {
        if (c.id == id) return c;
    }
    // A check that was gated out is an error here and not a default value, which could otherwise
    // match an expectation by chance.
    throw std::runtime_error("check missing");
}

TEST(ConnectionReadinessDiagnostic, GatesDecideWhichChecksAppear) {
    auto all = ConnectionReadinessDiagnostic::evaluate(readyDisplay());
    EXPECT_EQ(ids(all), (std::vector<ID>{ID::virtualDisplayRuntime, ID::screenCapturePermission,
                                         ID::accessibilityPermission, ID::localNetworkPermission,
                                         ID::transportPolicy, ID::discovery, ID::trustedDevice,
                                         ID::activeSession}));
    EXPECT_TRUE(all.isReady());
    EXPECT_EQ(all.primaryRecoveryAction(), Action::none);

    for (auto target :
         {ConnectionReadinessTarget::audioOnly, ConnectionReadinessTarget::calibrationSensor}) {
        // With the target changed and remote input off, the virtual display, screen capture and
        // accessibility rows drop out. The five that remain keep their relative order.
        auto snapshot = readyDisplay();
        snapshot.target = target;
        snapshot.remoteInputRequested = false;
        EXPECT_EQ(ids(ConnectionReadinessDiagnostic::evaluate(snapshot)),
                  (std::vector<ID>{ID::localNetworkPermission, ID::transportPolicy, ID::discovery,
                                   ID::trustedDevice, ID::activeSession}));
    }
}

TEST(ConnectionReadinessDiagnostic, EachRuleGivesItsRow) {
    struct Case {
        const char* what;
        std::function<void(ConnectionReadinessSnapshot&)> edit;
        ID id;
        Level level;
        const char* title;
        Action action;
    };
    // Only the row with the given id is compared, because one edit may alter several rows. Setting
    // connectedDeviceCount to 0, for example, appears once for its effect on discovery and once
    // for its effect on activeSession.
    const Case cases[] = {
        {"no virtual display", [](auto& s) { s.virtualDisplayAvailable = false; },
         ID::virtualDisplayRuntime, Level::blocked, "확장 화면 runtime 확인 필요",
         Action::repairVirtualDisplayRuntime},
        {"no screen capture", [](auto& s) { s.screenCaptureAuthorized = false; },
         ID::screenCapturePermission, Level::blocked, "화면 기록 권한 필요",
         Action::openScreenCaptureSettings},
        {"no accessibility", [](auto& s) { s.accessibilityAuthorized = false; },
         ID::accessibilityPermission, Level::attention, "입력 권한 확인 필요",
         Action::openAccessibilitySettings},
        {"local network unknown", [](auto& s) { s.localNetwork = LocalNetworkReadiness::unknown; },
         ID::localNetworkPermission, Level::attention, "로컬 네트워크 상태 확인 중",
         Action::refreshDiscovery},
        {"local network denied", [](auto& s) { s.localNetwork = LocalNetworkReadiness::denied; },
         ID::localNetworkPermission, Level::blocked, "로컬 네트워크 권한 필요",
         Action::openLocalNetworkSettings},
        {"usb only with network denied",
         [](auto& s) {
             // A denied permission alone gives a blocked row, as in the case before. With network
             // discovery off the permission is not needed, so the row falls to information and
             // asks for nothing.
             s.networkDiscoveryAllowed = false;
             s.localNetwork = LocalNetworkReadiness::denied;
         },
         ID::localNetworkPermission, Level::information, "로컬 네트워크를 사용하지 않음",
         Action::none},
        {"no transport",
         [](auto& s) {
             // With neither transport left the row is blocked, and the repair offered is turning
             // on network discovery, not USB.
             s.networkDiscoveryAllowed = false;
             s.usbConnectionsAllowed = false;
         },
         ID::transportPolicy, Level::blocked, "연결 방식이 모두 꺼짐",
         Action::enableNetworkDiscovery},
        {"discovered only", [](auto& s) { s.connectedDeviceCount = 0; }, ID::discovery,
         Level::information, "연결 가능한 기기 발견", Action::connectDiscoveredDevice},
        {"usb device only",
         [](auto& s) {
             // The connected count is cleared as well, because a connected device makes this row
             // pass even when nothing was discovered; the USB device alone has to decide here.
             s.connectedDeviceCount = 0;
             s.discoveredNetworkDeviceCount = 0;
             s.discoveredUSBDeviceCount = 1;
         },
         ID::discovery, Level::information, "연결 가능한 기기 발견",
         Action::connectDiscoveredDevice},
        {"nothing found",
         [](auto& s) {
             // The USB count is already 0, so no device of either kind remains and the row rises
             // from information to attention.
             s.connectedDeviceCount = 0;
             s.discoveredNetworkDeviceCount = 0;
         },
         ID::discovery, Level::attention, "주변 기기를 아직 찾지 못함", Action::refreshDiscovery},
        {"connected, none discovered", [](auto& s) { s.discoveredNetworkDeviceCount = 0; },
         ID::discovery, Level::passed, "기기 연결됨", Action::none},
        {"no trusted device", [](auto& s) { s.trustedDeviceCount = 0; }, ID::trustedDevice,
         Level::information, "첫 연결 인증 필요", Action::none},
        {"no session", [](auto& s) { s.connectedDeviceCount = 0; }, ID::activeSession,
         Level::information, "연결 대기", Action::none},
    };
    for (const auto& c : cases) {
        auto snapshot = readyDisplay();
        c.edit(snapshot);
        auto report = ConnectionReadinessDiagnostic::evaluate(snapshot);
        // Throws if the edit made the check disappear, so a gating change shows up as a failed
        // test.
        auto found = check(report, c.id);
        EXPECT_EQ(found.level, c.level) << c.what;
        EXPECT_EQ(found.title, c.title) << c.what;
        EXPECT_EQ(found.recoveryAction, c.action) << c.what;
        // The wording of the detail is left free; only its presence is required, while the title
        // is compared in full.
        EXPECT_FALSE(found.detail.empty()) << c.what;
    }
}

TEST(ConnectionReadinessDiagnostic, VerdictAndPrimaryAction) {
    auto snapshot = readyDisplay();
    // Being ready and having an action to offer do not exclude each other: an attention row leaves
    // the verdict alone but still supplies the action.
    snapshot.accessibilityAuthorized = false;
    auto report = ConnectionReadinessDiagnostic::evaluate(snapshot);
    EXPECT_TRUE(report.isReady());  // attention only
    EXPECT_EQ(report.primaryRecoveryAction(), Action::openAccessibilitySettings);

    // Three rows now ask for something: accessibility, still unauthorized from above, screen
    // capture and the local network. The expected action belongs to the earliest of them in report
    // order, and the blocked rows turn the verdict.
    snapshot.screenCaptureAuthorized = false;
    snapshot.localNetwork = LocalNetworkReadiness::denied;
    report = ConnectionReadinessDiagnostic::evaluate(snapshot);
    EXPECT_FALSE(report.isReady());
    EXPECT_EQ(report.primaryRecoveryAction(), Action::openScreenCaptureSettings);

    // One network device is still discovered, so the discovery row does carry
    // connectDiscoveredDevice. It stands at information level, and the primary action therefore
    // stays none.
    snapshot = readyDisplay();
    snapshot.connectedDeviceCount = 0;
    snapshot.trustedDeviceCount = 0;
    report = ConnectionReadinessDiagnostic::evaluate(snapshot);
    EXPECT_TRUE(report.isReady());
    EXPECT_EQ(report.primaryRecoveryAction(), Action::none);  // information rows never ask
    // With no checks there is nothing that blocks, so an empty report counts as ready.
    EXPECT_TRUE(ConnectionReadinessReport{}.isReady());
}

TEST(ConnectionReadinessDiagnostic, NegativeCountsReadBackAsZero) {
    // The counts are clamped in make, one by one: four different negative inputs each become 0, so
    // a bad count cannot reach the comparisons in evaluate.
    auto snapshot = ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, true, true, true, false, LocalNetworkReadiness::allowed,
        true, true, -3, -1, -7, -2);
    EXPECT_EQ(snapshot.discoveredNetworkDeviceCount, 0);
    EXPECT_EQ(snapshot.discoveredUSBDeviceCount, 0);
    EXPECT_EQ(snapshot.trustedDeviceCount, 0);
    EXPECT_EQ(snapshot.connectedDeviceCount, 0);
}

TEST(ConnectionReadinessLevel, CodesAsItsIntegerAndRefusesOthers) {
    // The number is the stored form, information being 1 and blocked 3, so renumbering the levels
    // would change the meaning of encoded values.
    EXPECT_EQ(json::encode(ConnectionReadinessLevel::blocked), Json(3));
    EXPECT_EQ(json::decode<ConnectionReadinessLevel>(Json(1)),
              ConnectionReadinessLevel::information);
    // One above blocked: an unknown number is refused and not mapped to the nearest level.
    EXPECT_THROW(json::decode<ConnectionReadinessLevel>(Json(4)), JsonCodingError);
    EXPECT_LT(ConnectionReadinessLevel::attention, ConnectionReadinessLevel::blocked);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
