/*
 * Joins the tray icon, its panel, the main window and the menu commands to one HostShellModel.
 * User actions enter through panel actions, window callbacks, tray signals and instance commands,
 * and go on to the model, the login controller or the shell's own windows. Changes come back
 * through onChange, which posts a render that reads fresh snapshots and applies them to window,
 * panel and tray. A quit passes through the delegate, which may hold it until the model has
 * stopped. Posted renders and late quit replies share a flag that tells them whether the shell
 * still exists.
 */
#include "app/ui/host_shell.hpp"

#include <QApplication>
#include <QCursor>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cstdio>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/menu_bar_panel_presenter.hpp"
#include "app/ui/main_window.hpp"
#include "app/ui/menu_bar_panel.hpp"
#include "app/ui/symbol_icon.hpp"
#include "app/ui/widget_updates.hpp"

namespace quorvel {

// Nested so that it can reach the shell's private members. It is made in the shell's initializer
// list, before the window and the panel, so its constructor may store the reference but not use
// the shell.
class HostShell::PanelActions final : public MenuBarPanelActions {
public:
    explicit PanelActions(HostShell& shell) : shell_(shell) {}

    void panelDidAppear() override {
        shell_.launchAtLogin_.refresh();
        shell_.bootstrapHostServices();
    }
    void refreshReceivers() override { shell_.model_.refreshReceivers(); }
    // Stores the choice under its case name, the text the constructor reads back to preselect the
    // panel. The model is told as well, because the shell reads that key just once, at
    // construction.
    void chooseQuickPreset(DeviceSessionPreset preset) override {
        shell_.defaults_.set(MenuBarPanelTexts::menuBarQuickPresetKey,
                             std::string(caseName(preset)));
        shell_.model_.setNewDeviceSessionPreset(preset);
    }
    void changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) override {
        shell_.model_.changeSessionMode(receiver, preset);
    }
    void disconnectReceiver(const DeviceID& receiver) override {
        shell_.model_.disconnectReceiver(receiver);
    }
    void connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) override {
        shell_.model_.connectUSBDevice(device, preset);
    }
    void connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) override {
        shell_.model_.connectReceiver(receiver, roles);
    }
    void setPairingCode(std::string code) override {
        shell_.model_.setPairingCode(std::move(code));
    }
    void submitPairingCode() override { shell_.model_.submitPairingCode(); }
    void cancelPairing() override { shell_.model_.cancelPairing(); }
    void setLaunchAtLogin(bool enabled) override { shell_.launchAtLogin_.setEnabled(enabled); }
    void openLoginItemSettings() override {
        // Without a handler the click does nothing; calling an empty std::function would throw.
        if (shell_.options_.openLoginItemSettings) shell_.options_.openLoginItemSettings();
    }
    void openMainWindow() override { shell_.openMainWindow(); }
    void recoverCursorAndDisconnectAll() override { shell_.model_.recoverCursorAndDisconnectAll(); }
    void quit() override { shell_.requestQuit(); }

private:
    HostShell& shell_;
};

// Members are built in the order the class declares them: the actions before the panel that refers
// to them, the menu before the tray icon. Destruction runs the other way, so the panel goes before
// its actions.
HostShell::HostShell(HostShellModel& model, const HostShellPlatform& platform, Options options)
    : model_(model),
      mainActor_(platform.mainActor),
      defaults_(platform.defaults),
      powerMonitor_(platform.powerMonitor),
      options_(std::move(options)),
      delegate_(std::make_shared<HostApplicationDelegate>(platform.mainActor)),
      launchAtLogin_(platform.loginItems),
      panelActions_(std::make_unique<PanelActions>(*this)),
      window_(std::make_unique<MainWindow>(model)),
      panel_(std::make_unique<MenuBarPanel>(*panelActions_)),
      trayMenu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    // A popup closes itself on a click outside it, which is why togglePanel asks isVisible() and
    // keeps no state of its own.
    panel_->setWindowFlags(Qt::Popup);
    panel_->setQuickPresetRawValue(
        defaults_.string(MenuBarPanelTexts::menuBarQuickPresetKey).value_or("displayAndAudio"));

    window_->onAppear = [this] { bootstrapHostServices(); };
    window_->onCommand = [this](HostCommandID id) { runCommand(id); };
    window_->onQuit = [this] { requestQuit(); };

    delegate_->onShutdownTimedOut = [] {
        std::fprintf(stderr,
                     "quorvel-host: the host services did not stop within %lld s; quitting "
                     "anyway\n",
                     static_cast<long long>(HostApplicationDelegate::shutdownWaitLimit.count()));
    };

    model_.onChange = [this] { scheduleRender(); };
    launchAtLogin_.onChange = [this] { scheduleRender(); };

    // This render also gives the tray icon its first picture and tooltip, before launch() shows
    // it.
    renderNow();  // builds the window's menus, which the tray menu shares
    trayMenu_->setObjectName(QStringLiteral("host.tray.menu"));
    auto* open = trayMenu_->addAction(symbolIcon(MenuBarPanelTexts::openDetailsSymbol),
                                      qs(MenuBarPanelTexts::openDetails));
    open->setObjectName(QStringLiteral("host.tray.open-details"));
    // The window serves as context object, so the connection ends with it and the captured shell
    // pointer is not used afterwards.
    QObject::connect(open, &QAction::triggered, window_.get(), [this] { openMainWindow(); });
    trayMenu_->addSeparator();
    for (auto id :
         {HostCommandID::permissionAssistant, HostCommandID::checkScreenCapturePermission,
          HostCommandID::checkAccessibilityPermission, HostCommandID::recoverCursorAndDisconnectAll,
          HostCommandID::exportDiagnostics}) {
        // The menu shows the window's own QAction objects without owning them, so a text or
        // enabled state set for the window appears here too. A command without an action is left
        // out.
        if (auto* action = window_->commandAction(id)) trayMenu_->addAction(action);
    }
    trayMenu_->addSeparator();
    auto* quit = trayMenu_->addAction(symbolIcon(MenuBarPanelTexts::quitSymbol),
                                      qs(MenuBarPanelTexts::quit));
    quit->setObjectName(QStringLiteral("host.tray.quit"));
    QObject::connect(quit, &QAction::triggered, window_.get(), [this] { requestQuit(); });
    // The tray icon does not take ownership of the menu; trayMenu_ keeps it alive.
    tray_->setContextMenu(trayMenu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, window_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) togglePanel();
                         if (reason == QSystemTrayIcon::MiddleClick) openMainWindow();
                     });
}

// The model outlives the shell, so its callback must be cleared. Renders already posted and quit
// replies still pending cannot be recalled; they hold their own share of alive_ and find it false.
HostShell::~HostShell() {
    *alive_ = false;
    model_.onChange = nullptr;
    launchAtLogin_.onChange = nullptr;
}

void HostShell::launch() {
    // Qt by default ends the application with its last window, so the delegate's answer must be
    // set before a window can close.
    QApplication::setQuitOnLastWindowClosed(delegate_->shouldTerminateAfterLastWindowClosed());
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    tray_->show();
    // What the tray icon does when it first appears.
    delegate_->openMainWindowHandler = [this] { openMainWindow(); };
    bootstrapHostServices();
    // A background start with a tray gives false || false, so no window opens. A background start
    // without a tray gives false || true and opens it.
    if (!options_.launchedInBackground || !trayAvailable) delegate_->openMainWindowHandler();
}

// Runs again on later appearances, so its steps must bear repetition; the handlers are simply
// replaced by equal ones. They are set before the observers are installed and the model starts, so
// the delegate has them when an event arrives.
void HostShell::bootstrapHostServices() {
    // Captures the model and not the shell: the delegate is held by shared pointer, and the model
    // is the one promised to live longer.
    delegate_->stopHandler = [&model = model_](HostApplicationDelegate::Completion done) {
        model.stop(std::move(done));
    };
    delegate_->startHandler = [&model = model_] { model.start(); };
    delegate_->installSecurityObservers(powerMonitor_);
    launchAtLogin_.refresh();
    model_.start();
    model_.presentPermissionSetupIfNeeded();
}

void HostShell::openMainWindow() {
    panel_->hide();
    // show() alone does not lift the minimized state.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    activate();
}

void HostShell::activate() {
    window_->raise();
    window_->activateWindow();
}

void HostShell::togglePanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // A panel that has not been shown yet has no settled size, and the placement below depends on
    // it.
    panel_->adjustSize();
    const QSize size = panel_->size();
    QRect anchor = tray_->geometry();
    // Some desktops do not report where the tray icon is. The pointer, usually still on the
    // clicked icon, then stands in as a 1 by 1 anchor.
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1600, 1000);
    // Below an icon at the top of the screen, above one at the bottom.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.center().y() < area.center().y() ? anchor.bottom() + 4
                                                    : anchor.top() - size.height() - 4;
    // Example: area 1920x1040 at 0,0, panel 320x400, icon 24x24 at 1880,1048. The x of 1891 - 160
    // = 1731 is cut to 1919 - 320 = 1599, and the y of 1048 - 400 - 4 = 644 to 1039 - 400 = 639.
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a panel larger than the area starts at its left or top edge.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() - size.height()));
    panel_->move(x, y);
    panel_->show();
}

// The delegate either allows the quit at once through its reply or decides later through the
// callback. The shell may be gone by then, so the flag is tested before anything of the shell is
// touched.
void HostShell::requestQuit() {
    auto reply = delegate_->replyToTerminationRequest([this, alive = alive_](bool terminate) {
        if (*alive && terminate) finishQuit();
    });
    if (reply == HostApplicationDelegate::TerminateReply::terminateNow) finishQuit();
}

void HostShell::finishQuit() {
    panel_->hide();
    window_->hide();
    tray_->hide();
    if (options_.terminate) options_.terminate();
}

// Must list the same words as handleInstanceCommand. A word handled there but absent here would go
// to the command channel instead. The comparison is exact, including case.
bool HostShell::isInstanceCommand(const QByteArray& command) {
    return command == "show" || command == "panel" || command == "quit" || command == "status";
}

QByteArray HostShell::handleInstanceCommand(const QByteArray& command) {
    if (command == "show") {
        delegate_->handleReopen(window_->isVisible(), [this] { activate(); });
        // A second launch compares the reply with this very text to report that the running host's
        // window comes forward.
        return "ok";
    }
    if (command == "panel") {
        togglePanel();
        return "ok";
    }
    if (command == "quit") {
        requestQuit();
        // Confirms that the quit was requested, not that it is done; "quitting" in the status
        // tells whether the delegate still waits.
        return "ok";
    }
    if (command == "status") {
        QJsonObject status;
        status[QStringLiteral("window")] = window_->isVisible();
        status[QStringLiteral("tray")] = tray_->isVisible();
        status[QStringLiteral("trayAvailable")] = QSystemTrayIcon::isSystemTrayAvailable();
        // The icon theme's name of the tray icon; empty for the drawn one.
        status[QStringLiteral("trayIconName")] = tray_->icon().name();
        status[QStringLiteral("panel")] = panel_->isVisible();
        const auto g = panel_->frameGeometry();
        // For example "1599,639 320x400". A tray icon without a known place gives "0,0 0x0" below.
        status[QStringLiteral("panelGeometry")] =
            QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
        const auto t = tray_->geometry();
        status[QStringLiteral("trayGeometry")] =
            QStringLiteral("%1,%2 %3x%4").arg(t.x()).arg(t.y()).arg(t.width()).arg(t.height());
        status[QStringLiteral("quitting")] = delegate_->isWaitingForShutdown();
        // The compact form has no line breaks, as the one-line answer requires.
        return QJsonDocument(status).toJson(QJsonDocument::Compact);
    }
    return "error unknown command";
}

void HostShell::runCommand(HostCommandID id) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a command is added.
    switch (id) {
        case HostCommandID::permissionAssistant:
            return openPermissionAssistant(model_);
        case HostCommandID::checkScreenCapturePermission:
            return model_.requestScreenCapturePermission();
        case HostCommandID::checkAccessibilityPermission:
            return model_.requestAccessibilityPermission();
        case HostCommandID::recoverCursorAndDisconnectAll:
            // A shortcut may still arrive in the turn before the item greys out.
            if (model_.snapshot().isEmergencyRecoveryRunning) return;
            return model_.recoverCursorAndDisconnectAll();
        case HostCommandID::exportDiagnostics:
            // The same save dialog as the sidebar's button.
            return window_->perform(WindowCommand::ExportDiagnostics{});
    }
}

// Of three changes in one turn, the first posts the render and the other two return at the flag.
// Nothing is lost, since the render reads the model's state when it runs.
void HostShell::scheduleRender() {
    if (renderPending_) return;
    renderPending_ = true;
    mainActor_.post([this, alive = alive_] {
        if (!*alive) return;
        renderNow();
    });
}

void HostShell::renderNow() {
    // Cleared before the state is read, so a change reported during the render posts another one
    // instead of being swallowed.
    renderPending_ = false;
    // Commands, panel and tray label are all derived from this one snapshot, so they agree with
    // each other.
    const auto snapshot = model_.snapshot();
    const LaunchAtLoginSnapshot login{launchAtLogin_.isRegistered(),
                                      launchAtLogin_.requiresApproval(),
                                      launchAtLogin_.isUpdating(), launchAtLogin_.statusText()};
    window_->apply(model_.windowSnapshot(), presentHostCommands(snapshot));
    panel_->apply(snapshot, login);
    auto label = presentMenuBarLabel(snapshot);
    // The null check covers the first render, when the new label may equal the default label_
    // although no icon is set yet.
    if (label != label_ || tray_->icon().isNull()) {
        // When the text alone differs, the icon is left as it is and just the tooltip changes.
        if (label.symbol != label_.symbol || tray_->icon().isNull()) {
            tray_->setIcon(themedTrayIcon(label.symbol));
        }
        tray_->setToolTip(qs(label.accessibleText));
        label_ = std::move(label);
    }
}

}  // namespace quorvel
