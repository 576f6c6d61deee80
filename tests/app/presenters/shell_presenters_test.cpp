/*
 * Checks two small presenters fed by the same shell snapshot: the menu bar label, which depends on
 * the media session count, and the command list with its order, menus, shortcuts and enabled
 * flags.
 */
#include <gtest/gtest.h>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/host_shell_model.hpp"
#include "app/presenters/menu_bar_label_presenter.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(MenuBarLabelPresenter, CountsMediaSessions) {
    struct Case {
        std::int64_t sessions;
        const char* symbol;
        const char* text;
    };
    // The symbol changes once, at the first session, while the text goes on counting.
    const Case cases[] = {{0, "display", "Brelvane, 연결 대기"},
                          {1, "display.2", "Brelvane, 1대 연결"},
                          {2, "display.2", "Brelvane, 2대 연결"}};
    for (const auto& c : cases) {
        HostShellSnapshot s;
        s.mediaSessionCount = c.sessions;
        EXPECT_EQ(presentMenuBarLabel(s), (MenuBarLabelPresentation{c.symbol, c.text}));
    }
}

TEST(HostCommandPresenter, RecoveryCommandIsDisabledWhileARecoveryRuns) {
    HostShellSnapshot s;
    auto idle = presentHostCommands(s);
    // Stops here on another size, since the checks below index up to 4.
    ASSERT_EQ(idle.size(), 5u);
    EXPECT_EQ(idle[4].id, HostCommandID::exportDiagnostics);
    EXPECT_EQ(idle[4].menu, HostCommandMenu::application);
    EXPECT_EQ(idle[0].title, "권한 설정 도우미\u2026");
    EXPECT_TRUE(idle[1].separatorBefore);
    EXPECT_EQ(idle[3].title, "커서 복구\u00b7모든 연결 종료");
    EXPECT_EQ(idle[3].menu, HostCommandMenu::safety);
    EXPECT_EQ(idle[3].shortcuts.at(0), "Ctrl+Alt+Meta+R");
    EXPECT_TRUE(idle[3].enabled);

    s.isEmergencyRecoveryRunning = true;
    auto running = presentHostCommands(s);
    EXPECT_FALSE(running[3].enabled);
    // Indexes 0 to 2 are the commands ahead of the recovery command; a running recovery must not
    // lock them.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(running[i].enabled);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
