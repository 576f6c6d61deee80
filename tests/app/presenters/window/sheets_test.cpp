/*
 * Checks the contents of the window's sheets: code entry, QR invitation, connection readiness,
 * permission assistant and removal guide. Their presenters turn a snapshot, a report or plain
 * values into texts, symbols, colours and enabled flags, and the tests compare these with tables
 * of expected values. Time and the installation folder are passed in as arguments, so the results
 * don't depend on the machine running the tests.
 */
#include <gtest/gtest.h>

#include "app/presenters/window/code_entry_sheet_presenter.hpp"
#include "app/presenters/window/connection_readiness_sheet_presenter.hpp"
#include "app/presenters/window/permission_assistant_presenter.hpp"
#include "app/presenters/window/qr_invitation_sheet_presenter.hpp"
#include "app/presenters/window/removal_guide_sheet_presenter.hpp"
#include "hostkit/login/autostart_entry.hpp"
#include "hostkit/settings/user_defaults_file.hpp"
#include "tests/app/presenters/window/window_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(CodeEntrySheet, ConfirmNeedsAPairingAndSixDigits) {
    struct Case {
        bool pairing;
        const char* code;
        bool enabled;
    };
    // The digits count, not the characters: "123 45" is six characters long but has five digits
    // and leaves the button disabled. The space is only grouping, and zeros are digits like the
    // rest. A full code is not enough without an active pairing.
    const Case cases[] = {
        {true, "123 456", true}, {true, "000 000", true}, {true, "123 45", false},
        {true, "123 4", false},  {true, "", false},       {false, "123 456", false},
        {false, "", false},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        snapshot.hasActivePairing = c.pairing;
        snapshot.state.pairingCode = c.code;
        const auto p = presentCodeEntrySheet(snapshot);
        EXPECT_EQ(p.confirmEnabled, c.enabled) << c.pairing << " '" << c.code << "'";
        // The code comes back as entered, with its space; only the enabled flag looks past the
        // grouping.
        EXPECT_EQ(p.pairingCode, c.code);
    }
}

TEST(QRInvitationSheet, TheCountdownShowsWholeSecondsLeft) {
    using namespace std::chrono;
    const system_clock::time_point expiry{seconds(1'800'000'060)};
    // Part of a second is dropped, not rounded: 59,500 ms left shows 0:59. After expiry the
    // display stays at 0:00, so five seconds late doesn't give a negative time.
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(60'000), "1:00"}, {milliseconds(59'500), "0:59"},
        {milliseconds(1'000), "0:01"},  {milliseconds(0), "0:00"},
        {milliseconds(-5'000), "0:00"},
    };
    for (const auto& [left, shown] : cases) {
        // The current time is an argument, worked out backwards from the expiry. For -5,000 ms it
        // lies five seconds after the expiry.
        EXPECT_EQ(invitationCountdown(expiry, expiry - left), shown) << left.count();
    }
}

using ID = ConnectionReadinessCheckID;
using L = ConnectionReadinessLevel;
using A = ConnectionRecoveryAction;

// Builds a check whose title is the name of its ID, so a test can tell from the title which check
// a card came from. Without an action given, the check offers no fix.
ConnectionReadinessCheck check(ID id, L level, A action = A::none) {
    return {id, level, std::string(caseName(id)), "detail", action};
}

TEST(ConnectionReadinessSheet, LevelsHaveTheirSymbolAndColour) {
    struct Case {
        L level;
        const char* symbol;
        ColourRole colour;
    };
    const Case cases[] = {
        {L::passed, "checkmark.circle.fill", ColourRole::green},
        {L::information, "info.circle.fill", ColourRole::blue},
        {L::attention, "exclamationmark.circle.fill", ColourRole::orange},
        {L::blocked, "xmark.octagon.fill", ColourRole::red},
    };
    for (const auto& c : cases) {
        // The outer braces make the report, the inner ones its list of checks.
        const auto p = presentConnectionReadinessSheet({{check(ID::discovery, c.level)}});
        ASSERT_EQ(p.cards.size(), 1u);
        EXPECT_EQ(p.cards[0].symbol, c.symbol);
        EXPECT_EQ(p.cards[0].colour, c.colour);
        EXPECT_EQ(p.cards[0].title, "discovery");
        EXPECT_EQ(p.cards[0].detail, "detail");
    }
}

TEST(ConnectionReadinessSheet, EachFixHasItsTitleAndNoneHasNoButton) {
    // The titles are tested through the function and through the sheet. The empty one for none
    // belongs to a sheet without a button, where there is no title to show.
    const std::pair<A, const char*> cases[] = {
        {A::none, ""},
        {A::repairVirtualDisplayRuntime, "설치 폴더 열기"},
        {A::openScreenCaptureSettings, "화면 기록 설정 열기"},
        {A::openAccessibilitySettings, "입력 권한 설정 열기"},
        {A::openLocalNetworkSettings, "로컬 네트워크 설정 열기"},
        {A::enableNetworkDiscovery, "자동 연결 켜기"},
        {A::enableUSBConnections, "USB 연결 켜기"},
        {A::refreshDiscovery, "주변 기기 새로고침"},
        {A::connectDiscoveredDevice, "기기 목록 확인"},
        {A::pairOrResumeTrustedDevice, "신뢰 기기 재연결"},
    };
    for (const auto& [action, title] : cases) {
        EXPECT_EQ(connectionRecoveryActionTitle(action), title) << caseName(action);
        // The check is blocked so that its action qualifies as the fix; at the information level
        // the sheet would offer none, whatever the action.
        const auto p =
            presentConnectionReadinessSheet({{check(ID::discovery, L::blocked, action)}});
        EXPECT_EQ(p.fix.has_value(), action != A::none) << caseName(action);
        EXPECT_EQ(p.fixTitle, title);
    }
}

TEST(ConnectionReadinessSheet, TheHeaderAndTheFixFollowTheReport) {
    struct Case {
        const char* what;
        ConnectionReadinessReport report;
        bool ready;
        std::optional<A> fix;
    };
    // Two rules are at work. The report is ready as long as no check is blocked, so attention
    // alone doesn't change the header. The fix is the action of the first check in report order
    // that is at attention or blocked and has an action. In the fifth case the blocked check has
    // none, so the header says not ready while the button offers the action of a later check that
    // only needs attention.
    const Case cases[] = {
        {"attention without a block: ready, and the fix is still offered",
         {{check(ID::virtualDisplayRuntime, L::passed),
           check(ID::discovery, L::attention, A::refreshDiscovery)}},
         true,
         A::refreshDiscovery},
        {"only information: no fix",
         {{check(ID::localNetworkPermission, L::information, A::openLocalNetworkSettings),
           check(ID::discovery, L::passed)}},
         true,
         std::nullopt},
        {"the first check in report order wins",
         {{check(ID::screenCapturePermission, L::blocked, A::openScreenCaptureSettings),
           check(ID::localNetworkPermission, L::blocked, A::openLocalNetworkSettings)}},
         false,
         A::openScreenCaptureSettings},
        {"once recording is allowed the next fix moves up",
         {{check(ID::screenCapturePermission, L::passed),
           check(ID::localNetworkPermission, L::blocked, A::openLocalNetworkSettings)}},
         false,
         A::openLocalNetworkSettings},
        {"a blocked check without an action offers none, the next one is taken",
         {{check(ID::transportPolicy, L::blocked),
           check(ID::discovery, L::attention, A::refreshDiscovery)}},
         false,
         A::refreshDiscovery},
        {"an empty report is ready", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto p = presentConnectionReadinessSheet(c.report);
        EXPECT_EQ(p.ready, c.ready) << c.what;
        EXPECT_EQ(p.headerSymbol,
                  c.ready ? "checkmark.circle.fill" : "exclamationmark.triangle.fill")
            << c.what;
        EXPECT_EQ(p.headerColour, c.ready ? ColourRole::green : ColourRole::orange) << c.what;
        EXPECT_EQ(p.summary, c.ready ? "연결을 시도할 수 있습니다. 확인 항목은 기능별로 안내합니다."
                                     : "먼저 해결해야 할 항목이 있습니다.")
            << c.what;
        EXPECT_EQ(p.fix, c.fix) << c.what;
        // Equal sizes are required before the loop, which uses one index for both lists.
        ASSERT_EQ(p.cards.size(), c.report.checks.size()) << c.what;
        for (std::size_t i = 0; i < p.cards.size(); ++i) {
            // Cards keep the order of the report and are not sorted by level.
            EXPECT_EQ(p.cards[i].id, c.report.checks[i].id) << c.what;
        }
    }
}

TEST(PermissionAssistant, StepTileAndRowsFollowThePermissions) {
    struct Case {
        const char* what;
        HostPermissionSetupStep step;
        // In the order of the flags set on the snapshot below: recording allowed, input control
        // allowed, touch input on, accessory input on, local network denied.
        bool screen, accessibility, touch, accessory, localDenied;
        ColourRole tile;
        const char* action;
        std::vector<PermissionAssistantRow> rows;
    };
    // The possible rows are built once and reused, so each case below only names the state it
    // expects for recording, input and network, in that order.
    const PermissionAssistantRow screenAllowed{"화면과 컴퓨터 소리 보내기", "checkmark.circle.fill",
                                               ColourRole::green, "허용됨"};
    const PermissionAssistantRow screenMissing{"화면과 컴퓨터 소리 보내기", "record.circle",
                                               ColourRole::orange,
                                               "화면 확장과 컴퓨터 프로그램 소리에 필요"};
    const PermissionAssistantRow inputAllowed{"마우스·키보드 입력 제어", "checkmark.circle.fill",
                                              ColourRole::green, "허용됨"};
    const PermissionAssistantRow inputNeeded{"마우스·키보드 입력 제어", "keyboard",
                                             ColourRole::orange,
                                             "iPad 터치·트랙패드·키보드에 필요"};
    // Grey and not orange: with touch and accessory input both off, missing input access is no
    // problem yet, and the row says it will be asked for later.
    const PermissionAssistantRow inputOff{"마우스·키보드 입력 제어", "keyboard",
                                          ColourRole::secondary, "원격 입력을 켤 때 요청"};
    const PermissionAssistantRow networkDenied{"로컬 네트워크", "wifi.exclamationmark",
                                               ColourRole::red,
                                               "차단됨 · 설정을 한 번만 자동으로 엽니다"};
    const PermissionAssistantRow networkFine{"로컬 네트워크", "wifi", ColourRole::blue,
                                             "첫 기기 연결 때 Linux가 자동 확인"};
    using S = HostPermissionSetupStep;
    // Either input switch is enough to make missing access orange: the second case has only
    // accessory input on, the third only touch. Once access is allowed the row is green. The tile
    // colour follows the step and not the rows: blue for the steps that open a settings page,
    // orange for the unusable runtime, green at the end.
    const Case cases[] = {
        {"input switches off: the input row asks later",
         S::localNetwork,
         true,
         false,
         false,
         false,
         true,
         ColourRole::blue,
         "로컬 네트워크 설정 열기",
         {screenAllowed, inputOff, networkDenied}},
        {"accessory input on, not allowed",
         S::accessibility,
         true,
         false,
         false,
         true,
         false,
         ColourRole::blue,
         "입력 권한 설정 열기",
         {screenAllowed, inputNeeded, networkFine}},
        {"recording missing",
         S::screenCapture,
         false,
         false,
         true,
         false,
         false,
         ColourRole::blue,
         "화면 기록 설정 열기",
         {screenMissing, inputNeeded, networkFine}},
        {"runtime unusable",
         S::virtualDisplayRuntime,
         false,
         true,
         true,
         false,
         false,
         ColourRole::orange,
         "호환성 안내 보기",
         {screenMissing, inputAllowed, networkFine}},
        {"complete",
         S::complete,
         true,
         true,
         true,
         true,
         false,
         ColourRole::green,
         "완료",
         {screenAllowed, inputAllowed, networkFine}},
    };
    for (const auto& c : cases) {
        HostWindowSnapshot snapshot;
        // The step is given to the presenter and not worked out from the flags, so a case has to
        // set both so that they agree.
        snapshot.permissionSetupStep = c.step;
        snapshot.state.screenCaptureAuthorized = c.screen;
        snapshot.state.accessibilityAuthorized = c.accessibility;
        snapshot.state.touchInputEnabled = c.touch;
        snapshot.state.accessoryInputEnabled = c.accessory;
        snapshot.state.localNetworkAccessDenied = c.localDenied;
        const auto p = presentPermissionAssistant(snapshot);
        EXPECT_EQ(p.colour, c.tile) << c.what;
        EXPECT_EQ(p.actionTitle, c.action) << c.what;
        // Whole rows are compared, so title, symbol, colour and text must all match, and so must
        // their order.
        EXPECT_EQ(p.rows, c.rows) << c.what;
    }
    // The table doesn't look at the title, text and symbol of a step; they are checked here for
    // the local network step, with the other fields left at their defaults.
    HostWindowSnapshot local;
    local.permissionSetupStep = HostPermissionSetupStep::localNetwork;
    const auto p = presentPermissionAssistant(local);
    EXPECT_EQ(p.stepTitle, "로컬 네트워크 연결");
    EXPECT_EQ(p.stepText,
              "같은 네트워크의 수신 기기를 찾고 연결하려면 로컬 네트워크에서 Quorvel를 허용해야 "
              "합니다.");
    EXPECT_EQ(p.symbol, "wifi");
}

TEST(RemovalGuide, TheStepsNameTheHostsRealPlaces) {
    // The folder is an argument, and step 2 must name exactly this path.
    const auto steps = removalGuideSteps("/opt/quorvel/bin");
    // The steps are read by index below, so a wrong number of them ends the test here.
    ASSERT_EQ(steps.size(), 6u);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The number is part of the text, so inserting a step means renumbering those after it.
        // Three characters cover "1. " up to "9. "; a tenth step would need a longer prefix.
        EXPECT_EQ(steps[i].substr(0, 3), std::to_string(i + 1) + ". ") << steps[i];
    }
    EXPECT_EQ(steps[0], "1. 이 화면의 ‘신뢰 기기 기록 초기화’를 실행합니다.");
    EXPECT_EQ(steps[1], "2. Brelvane를 종료하고 설치 폴더(/opt/quorvel/bin)의 앱을 삭제합니다.");
    // The names are written out here as literals, so a change to what the guide tells the user to
    // look for fails this test and has to be made on purpose.
    EXPECT_EQ(steps[2],
              "3. 암호 및 키에서 ‘app.quorvel.host’로 검색해 app.quorvel.host.identity와 "
              "app.quorvel.host.trusted-peers로 시작하는 항목만 삭제합니다.");
    // The variable stays in the text as it is, not replaced by the value it has on this machine,
    // which also keeps the expected string the same everywhere.
    EXPECT_EQ(
        steps[3],
        "4. 로그인할 때 시작하지 않도록 $XDG_CONFIG_HOME/autostart/app.quorvel.host.desktop을 "
        "삭제합니다.");
    EXPECT_EQ(steps[4],
              "5. 완전 초기화가 필요하면 $XDG_CONFIG_HOME/quorvel/defaults.json도 삭제합니다.");
    EXPECT_EQ(steps[5], "6. 수신 컴퓨터·iPhone·iPad 앱은 각 기기에서 별도로 삭제합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
