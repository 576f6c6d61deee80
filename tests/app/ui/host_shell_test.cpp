#include "app/ui/host_shell.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/ui/main_window.hpp"
#include "app/ui/menu_bar_panel.hpp"
#include "app/ui/qt_main_actor.hpp"
#include "app/ui/standalone_host_shell_model.hpp"
#include "tests/app/presenters/window/fake_window_actions.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::drainEvents;
using testing::qtApplication;
using testing::runEventsUntil;

// The model's side as the shell drives it; the stop finishes when the test says.
class FakeModel final : public testing::RecordingWindowActions<HostShellModel> {
public:
    int starts = 0;
    int stops = 0;
    int presentIfNeeded = 0;
    int recoveries = 0;
    std::function<void()> pendingStop;
    HostShellSnapshot state;

    HostShellSnapshot snapshot() const override { return state; }
    // Lays three fields of the shell state over the window state, so a test that edits state once
    // sees the same values in both snapshots.
    HostWindowSnapshot windowSnapshot() const override {
        HostWindowSnapshot out = window;
        out.state.statusMessage = state.statusMessage;
        out.state.isShowingPermissionSetup = state.isShowingPermissionSetup;
        out.state.isEmergencyRecoveryRunning = state.isEmergencyRecoveryRunning;
        return out;
    }
    void start() override { ++starts; }
    // Keeps the completion instead of calling it, which lets a test look at the shell while the
    // stop is still under way.
    void stop(std::function<void()> completion) override {
        ++stops;
        pendingStop = std::move(completion);
    }
    void setPairingCode(std::string) override {}
    void submitPairingCode() override {}
    void changeSessionMode(const DeviceID&, DeviceSessionPreset) override {}
    void presentPermissionSetupIfNeeded() override { ++presentIfNeeded; }
    // Stores the flag without a notification; setStatusMessage is the setter here that tells the
    // shell.
    void setShowingPermissionSetup(bool showing) override {
        state.isShowingPermissionSetup = showing;
    }
    void setStatusMessage(std::string message) override {
        state.statusMessage = std::move(message);
        // The callback can be unset, and calling an empty std::function throws.
        if (onChange) onChange();
    }
    void recoverCursorAndDisconnectAll() override { ++recoveries; }
};

class CountingMonitor final : public PowerSessionMonitor {
public:
    int starts = 0;
    void start(std::function<void(PowerSessionEvent)>) override { ++starts; }
    void stop() override {}
};

class FakeLoginItems final : public LoginItemService {
public:
    LoginItemStatus status() const override { return LoginItemStatus::notRegistered; }
    LoginItemChange registerApplication() override { return {}; }
    LoginItemChange unregisterApplication() override { return {}; }
};

class HostShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        HostShell::Options options;
        options.launchedInBackground = true;
        // Counts the request instead of ending the process, so the test can go on and check when
        // it came.
        options.terminate = [this] { ++terminations; };
        shell = std::make_unique<HostShell>(
            model, HostShellPlatform{actor, defaults, loginItems, monitor}, std::move(options));
    }
    void TearDown() override {
        // The shell goes first, and events still queued after it are then delivered while the
        // actor and the fakes it used are alive.
        shell.reset();
        drainEvents();
    }

    // First: the main actor posts to the application object, which must exist
    // before the actor is made (a case run on its own has no earlier one).
    QApplication& application = qtApplication();
    QtMainActor actor;
    FakeModel model;
    InMemoryUserDefaults defaults;
    FakeLoginItems loginItems;
    CountingMonitor monitor;
    int terminations = 0;
    // Declared last, so it would also be destroyed before the members it was built from.
    std::unique_ptr<HostShell> shell;
};

TEST_F(HostShellTest, RepeatedBootstrapsInstallObserversOnceAndOnlyAskTheModel) {
    // Started at login, but this platform has no tray to reach the host by, so
    // the window opens anyway.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    shell->launch();
    EXPECT_TRUE(shell->mainWindow().isVisible());
    EXPECT_EQ(model.starts, 2);  // the tray icon's appearance, then the window's
    shell->togglePanel();
    shell->openMainWindow();
    shell->togglePanel();
    // The three calls after the launch add only two starts, from 2 to 4, and the permission prompt
    // keeps pace with them. The monitor's count stays at 1 however often the bootstrap runs.
    EXPECT_EQ(monitor.starts, 1);
    EXPECT_EQ(model.starts, 4);  // the model ignores starts while it runs
    EXPECT_EQ(model.presentIfNeeded, 4);
    EXPECT_TRUE(shell->delegate().stopHandler);
    EXPECT_TRUE(shell->delegate().startHandler);
}

TEST_F(HostShellTest, ClosingTheWindowKeepsTheHostAndShowBringsItBack) {
    shell->launch();
    shell->openMainWindow();
    shell->mainWindow().close();
    drainEvents();
    EXPECT_FALSE(shell->mainWindow().isVisible());
    // Qt would otherwise quit the application when its last window closes.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(terminations, 0);
    // The text command reopens the window and answers ok; an unknown one gets an error text rather
    // than silence.
    EXPECT_EQ(shell->handleInstanceCommand("show"), QByteArray("ok"));
    EXPECT_TRUE(shell->mainWindow().isVisible());
    EXPECT_EQ(shell->handleInstanceCommand("bogus"), QByteArray("error unknown command"));
}

TEST_F(HostShellTest, QuitThroughTheTrayMenuWaitsForTheOrderlyStop) {
    shell->launch();
    QAction* quit = nullptr;
    // Matches the object name, so the entry's wording and position can change.
    for (auto* action : shell->trayMenu().actions()) {
        if (action->objectName() == QStringLiteral("host.tray.quit")) quit = action;
    }
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    quit->trigger();  // a second request starts no second stop
    // The stop is reached through the event loop and not inside trigger(). The drain that follows
    // gives a second stop the chance to show up before the count is checked.
    ASSERT_TRUE(runEventsUntil([&] { return model.pendingStop != nullptr; }));
    drainEvents();
    EXPECT_EQ(model.stops, 1);
    EXPECT_EQ(terminations, 0);
    // Releases the held completion. Only now may the shell ask to terminate, and by then the tray
    // icon must be hidden.
    model.pendingStop();
    ASSERT_TRUE(runEventsUntil([&] { return terminations == 1; }));
    EXPECT_FALSE(shell->trayIcon().isVisible());
}

TEST_F(HostShellTest, RecoveryCommandFollowsTheModelsRecoveryFlag) {
    shell->launch();
    auto* recovery =
        shell->mainWindow().commandAction(HostCommandID::recoverCursorAndDisconnectAll);
    ASSERT_NE(recovery, nullptr);
    EXPECT_TRUE(recovery->isEnabled());
    EXPECT_EQ(recovery->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Meta+R")));
    recovery->trigger();
    EXPECT_EQ(model.recoveries, 1);

    // Changing the field alone notifies nobody, so the shell learns of it from the status message
    // set next.
    model.state.isEmergencyRecoveryRunning = true;
    model.setStatusMessage("복구 중");  // publishes
    ASSERT_TRUE(runEventsUntil([&] { return !recovery->isEnabled(); }));
    // Goes past the disabled action and calls the command directly. The count stays at 1, so the
    // command path itself must honour the recovery flag.
    shell->runCommand(HostCommandID::recoverCursorAndDisconnectAll);
    EXPECT_EQ(model.recoveries, 1);
}

TEST_F(HostShellTest, PermissionAssistantCommandShowsTheAssistantAndSaysSo) {
    shell->launch();
    shell->mainWindow().commandAction(HostCommandID::permissionAssistant)->trigger();
    EXPECT_TRUE(model.state.isShowingPermissionSetup);
    // Draws the state at once, so the label can be read without running the event loop.
    shell->renderNow();
    auto* status =
        shell->mainWindow().findChild<QLabel*>(QStringLiteral("host.main.status-message"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), HostCommandTexts::permissionAssistantStatus);
}

TEST(HostShellLaunch, ALaunchByTheUserOpensTheWindow) {
    qtApplication();
    QtMainActor actor;
    StandaloneHostShellModel model(actor);
    InMemoryUserDefaults defaults;
    defaults.set(MenuBarPanelTexts::menuBarQuickPresetKey, "calibrationSensor");
    FakeLoginItems loginItems;
    CountingMonitor monitor;
    HostShell::Options options;
    options.terminate = [] {};
    {
        // The inner scope ends the shell before the events are drained and before the model,
        // monitor and defaults it refers to are destroyed.
        HostShell shell(model, HostShellPlatform{actor, defaults, loginItems, monitor},
                        std::move(options));
        shell.launch();
        EXPECT_TRUE(shell.mainWindow().isVisible());
        EXPECT_EQ(shell.mainWindow().objectName(), QStringLiteral("brelvane.host.main"));
        EXPECT_EQ(shell.mainWindow().windowTitle(), QStringLiteral("Brelvane"));
        EXPECT_TRUE(model.isRunning());
        // A stored purpose outside the offer reads as display and speaker, unchanged on disk.
        EXPECT_EQ(shell.panel().presentation().segments.at(2).selected, true);
        // Reading an unoffered purpose must not write the fallback back to the defaults.
        EXPECT_EQ(defaults.string(MenuBarPanelTexts::menuBarQuickPresetKey), "calibrationSensor");
        EXPECT_EQ(shell.trayIcon().toolTip(), QStringLiteral("Brelvane, 연결 대기"));
    }
    drainEvents();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
