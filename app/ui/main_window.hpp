#pragma once

#include <QMainWindow>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/window/workspace_page.hpp"

class QAction;
class QSplitter;

namespace quorvel {

class ConfirmationDialogHost;
class PermissionAssistantOverlay;
class DetailColumn;
class HostSidebar;
class SheetHost;
class SavePathProvider;

// The main window ("brelvane.host.main"): a split view of the settings
// sidebar and the detail column (header, page, status line), the
// confirmations and sheets it presents, and the menu commands (application
// menu and "안전"). It keeps the window's own view state and nothing else:
// every value comes from the model's snapshot, built once per render, and
// every control ends in one model operation or a view-state change. After a
// control's command the window takes a fresh snapshot at once, so a change
// the model refused snaps back. Closing it only hides it. GUI thread only.
class MainWindow final : public QMainWindow {
public:
    std::function<void(HostCommandID)> onCommand;
    std::function<void()> onQuit;
    // Runs each time the window appears.
    std::function<void()> onAppear;

    // Without `savePaths` the desktop's save dialog asks for files.
    explicit MainWindow(HostWindowActions& actions, SavePathProvider* savePaths = nullptr);
    ~MainWindow() override;

    // Renders the model's snapshot; the menus are built on the first call.
    void apply(HostWindowSnapshot snapshot, const std::vector<HostCommandPresentation>& commands);

    // Runs a control's command, then renders the model's answer.
    void perform(const HostWindowCommand& command);
    // For the controls of pages and sheets that set the view state directly.
    void updateViewState(const std::function<void(HostRootViewState&)>& change);

    const HostRootViewState& viewState() const { return viewState_; }
    const HostWindowPresentation& presentation() const { return presentation_; }
    QAction* commandAction(HostCommandID id) const;

    QSplitter& splitter() const { return *splitter_; }
    HostSidebar& sidebar() const { return *sidebar_; }
    DetailColumn& detail() const { return *detail_; }
    ConfirmationDialogHost& dialogs() const { return *dialogs_; }
    SheetHost& sheets() const { return *sheets_; }
    PermissionAssistantOverlay& permissionAssistant() const { return *assistant_; }

    // The slots later workspaces and sheets fill.
    void setPageFactory(WorkspacePageFactory pages);
    // The clock the QR sheet's countdown reads (the system's by default).
    void setWallClock(std::function<std::chrono::system_clock::time_point()> now);
    // The control center's two confirmations open over this while it is set.
    void setControlCenterSheet(QWidget* sheet);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus(const std::vector<HostCommandPresentation>& commands);
    void run(const std::function<void(HostWindowCommandContext)>& step);
    void refresh();
    void render();

    HostWindowActions& actions_;
    std::unique_ptr<SavePathProvider> ownSavePaths_;
    SavePathProvider* savePaths_;
    HostRootViewState viewState_;
    ControlCenterSelectionHook selectionHook_;
    std::optional<HostWindowSnapshot> snapshot_;
    HostWindowPresentation presentation_;
    bool rendered_ = false;
    QSplitter* splitter_;
    HostSidebar* sidebar_;
    DetailColumn* detail_;
    std::unique_ptr<ConfirmationDialogHost> dialogs_;
    std::unique_ptr<SheetHost> sheets_;
    PermissionAssistantOverlay* assistant_;
    std::map<HostCommandID, QAction*> commands_;
    std::function<std::chrono::system_clock::time_point()> wallClock_ = [] {
        return std::chrono::system_clock::now();
    };
};

}  // namespace quorvel
