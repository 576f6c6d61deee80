#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

#include "app/model/host_platform.hpp"
#include "app/model/shell/host_application_delegate.hpp"
#include "app/model/shell/host_launch_at_login_controller.hpp"
#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/host_shell_model.hpp"
#include "app/presenters/menu_bar_label_presenter.hpp"

class QMenu;
class QSystemTrayIcon;

namespace quorvel {

class MainWindow;
class MenuBarPanel;

// The application shell: owns the delegate, the launch-at-login controller,
// the main window, the tray icon with its control panel, and the menu
// commands, and connects them to the model. The tray icon's first appearance,
// the panel's and the window's each run the bootstrap (handlers to the
// delegate, its observers, the login state, start, the permission assistant
// when due); repeating it has no further effect. Closing the window leaves the
// host running in the tray; a quit waits for the orderly stop of the model
// (bounded by the delegate). Model changes are coalesced into one render per
// event-loop turn. GUI thread (the main actor) only.
class HostShell {
public:
    struct Options {
        // Started by the session at login: the tray icon alone appears.
        bool launchedInBackground = false;
        // Ends the process's event loop once the quit may go ahead.
        std::function<void()> terminate;
        // Opens the desktop's settings of login items.
        std::function<void()> openLoginItemSettings;
    };

    // The model and the platform come from the composition root and outlive
    // the shell.
    HostShell(HostShellModel& model, const HostShellPlatform& platform, Options options);
    ~HostShell();
    HostShell(const HostShell&) = delete;
    HostShell& operator=(const HostShell&) = delete;

    // Shows the tray icon (and the window when launched by the user or when
    // there is no tray to reach the host by).
    void launch();
    void bootstrapHostServices();
    void openMainWindow();
    void togglePanel();
    // Asks to quit through the delegate's termination rules.
    void requestQuit();
    // A later launch's request over the single-instance socket: "show",
    // "panel" (as a click on the tray icon), "status" or "quit"; the answer is
    // one line. Every other line on that socket is a verb of the command
    // channel, which the model answers.
    static bool isInstanceCommand(const QByteArray& command);
    QByteArray handleInstanceCommand(const QByteArray& command);
    void runCommand(HostCommandID id);

    MainWindow& mainWindow() { return *window_; }
    MenuBarPanel& panel() { return *panel_; }
    QSystemTrayIcon& trayIcon() { return *tray_; }
    QMenu& trayMenu() { return *trayMenu_; }
    HostApplicationDelegate& delegate() { return *delegate_; }
    HostLaunchAtLoginController& launchAtLogin() { return launchAtLogin_; }

    // Renders now instead of at the end of the turn (tests).
    void renderNow();

private:
    class PanelActions;

    void scheduleRender();
    void finishQuit();
    void activate();

    HostShellModel& model_;
    MainActor& mainActor_;
    UserDefaults& defaults_;
    PowerSessionMonitor& powerMonitor_;
    Options options_;
    std::shared_ptr<HostApplicationDelegate> delegate_;
    HostLaunchAtLoginController launchAtLogin_;
    std::unique_ptr<PanelActions> panelActions_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<MenuBarPanel> panel_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    MenuBarLabelPresentation label_;
    bool renderPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
