#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <vector>

#include "app/presenters/host_command_presenter.hpp"
#include "app/presenters/main_window_presenter.hpp"

class QAction;
class QLabel;
class QVBoxLayout;

namespace quorvel {

// The main window ("brelvane.host.main"): for now its status area, which
// shows the model's status line, the permission guidance and the readiness
// checks, and the menu commands (application menu and "안전"). Closing it only
// hides it. Presentations are applied in place. GUI thread only.
class MainWindow final : public QMainWindow {
public:
    std::function<void(HostCommandID)> onCommand;
    std::function<void()> onQuit;
    // Runs each time the window appears.
    std::function<void()> onAppear;

    MainWindow();

    void apply(const MainWindowPresentation& presentation,
               const std::vector<HostCommandPresentation>& commands);

    QAction* commandAction(HostCommandID id) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus(const std::vector<HostCommandPresentation>& commands);

    MainWindowPresentation presentation_;
    bool rendered_ = false;
    QLabel* statusMessage_;
    QLabel* permissionGuidance_;
    QVBoxLayout* readinessLayout_;
    struct ReadinessRow {
        QWidget* widget;
        QLabel* symbol;
        QLabel* title;
        QLabel* detail;
    };
    std::vector<std::pair<std::string, ReadinessRow>> readinessRows_;
    std::map<HostCommandID, QAction*> commands_;
};

}  // namespace quorvel
