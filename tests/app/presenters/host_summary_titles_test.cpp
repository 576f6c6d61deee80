/*
 * Compares the Korean titles that two host lists derive from the same session: a device row and a
 * control-center node. The title tests are tables whose loop builds fresh inputs, gives both the
 * case's roles or phase, and checks both presenter functions against their own expected wording.
 * The recovery test works the other way round: it starts from a state that permits both recovery
 * actions and lets a case's edit take something away.
 */
#include "app/presenters/host_summary_titles.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The active bits fill two members of the summary, so the last two role sets of a row built here
// agree.
ConnectedDeviceSessionSummary row(std::string name, std::uint8_t requested, std::uint8_t active) {
    return {DeviceID{Uuid::random()},      std::move(name),
            DeviceSessionRoles(requested), DeviceSessionRoles(active),
            DeviceSessionRoles(active),    DeviceSessionConnectionPhase::ready};
}

TEST(HostSummaryTitles, RoleTitlesOfRowsAndNodes) {
    struct Case {
        std::uint8_t roles;
        const char* rowTitle;
        const char* nodeTitle;
    };
    // The roles are raw bits. 5 is 1 + 4, the display bit with the sensor bit: the row treats that
    // mix as undetermined, while the node still titles it as a display. The two lists also part
    // ways at 8 and at 0.
    const Case cases[] = {{3, "확장 화면 + 스피커", "확장 화면 + 스피커"},
                          {1, "확장 화면만", "확장 화면만"},
                          {2, "스피커만", "스피커만"},
                          {4, "iPhone 보정 센서", "iPhone 보정 센서"},
                          {8, "지원 종료된 입력 연결", "역할 준비 중"},
                          {5, "역할 확인 중", "확장 화면만"},
                          {0, "역할 확인 중", "역할 준비 중"}};
    for (const auto& c : cases) {
        auto session = row("x", c.roles, c.roles);
        ControlCenterNodeSummary node;
        node.activeRoles = DeviceSessionRoles(c.roles);
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(activeRolesTitle(session), c.rowTitle) << int(c.roles);
        EXPECT_EQ(activeRolesTitle(node), c.nodeTitle) << int(c.roles);
    }
}

// The two lists name the ends of a session differently and every other phase
// alike.
TEST(HostSummaryTitles, PhaseTitlesOfRowsAndNodes) {
    using P = DeviceSessionConnectionPhase;
    struct Case {
        P phase;
        const char* rowTitle;
        const char* nodeTitle;
    };
    const Case cases[] = {{P::authenticated, "인증 완료", "인증 완료"},
                          {P::configuring, "역할별 통로 준비 중", "역할별 통로 준비 중"},
                          {P::ready, "사용 준비 완료", "사용 준비 완료"},
                          {P::degraded, "일부 역할만 사용 가능", "일부 역할만 사용 가능"},
                          {P::reconnecting, "자동 재연결 중", "자동 재연결 중"},
                          {P::stopping, "안전하게 종료 중", "안전하게 종료 중"},
                          {P::stopped, "종료됨", "연결 종료"},
                          {P::failed, "연결 준비 실패", "연결 실패"}};
    for (const auto& c : cases) {
        auto session = row("x", 1, 1);
        session.phase = c.phase;
        ControlCenterNodeSummary node;
        node.sessionPhase = c.phase;
        EXPECT_EQ(phaseTitle(session), c.rowTitle) << caseName(c.phase);
        EXPECT_EQ(sessionPhaseTitle(node), c.nodeTitle) << caseName(c.phase);
    }
}

TEST(HostSummaryTitles, RecoveryActionsNeedARunningHostTrustAndAnExtendedDisplay) {
    struct Case {
        const char* what;
        std::function<void(HostPublishedState&)> edit;
        bool reissueGrants;
        bool recallWindows;
    };
    // The last case separates the two predicates: with both input switches off there is nothing to
    // grant, yet windows can still be recalled.
    const Case cases[] = {
        {"everything in place", [](HostPublishedState&) {}, true, true},
        {"host stopped", [](HostPublishedState& s) { s.isRunning = false; }, false, false},
        {"no Accessibility trust", [](HostPublishedState& s) { s.accessibilityAuthorized = false; },
         false, false},
        {"only a mirrored display",
         [](HostPublishedState& s) {
             // Index 0 exists because the loop below adds one display before it calls the edit.
             s.connectedDisplays[0].presentationMode = DisplayPresentationMode::mirrored;
         },
         false, false},
        {"both input switches off",
         [](HostPublishedState& s) {
             s.touchInputEnabled = false;
             s.accessoryInputEnabled = false;
         },
         false, true},
    };
    for (const auto& c : cases) {
        HostPublishedState state;
        state.isRunning = true;
        state.accessibilityAuthorized = true;
        // The presentation mode stays at its default, which the first case expects to count as an
        // extended display.
        state.connectedDisplays = {
            ConnectedDisplaySummary{DeviceID{Uuid::random()}, "iPad", DisplayMode{}}};
        c.edit(state);
        EXPECT_EQ(canReissueRemoteInputGrants(state), c.reissueGrants) << c.what;
        EXPECT_EQ(canRecallSecondaryDisplayWindows(state), c.recallWindows) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
