#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "app/presenters/menu_bar_panel_actions.hpp"
#include "app/presenters/menu_bar_panel_presenter.hpp"

class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;

class QToolButton;
class QVBoxLayout;

namespace quorvel {

// One connected device in the panel: symbol, name, roles and phase, the mode
// menu (or a progress mark while its mode changes) and the disconnect button.
// A new presentation is applied in place; the mode menu is rebuilt only when
// its items change, so an open menu survives updates. GUI thread only.
class PanelConnectedRowWidget final : public QFrame {
public:
    PanelConnectedRowWidget(MenuBarPanelActions& actions, const PanelConnectedRow& row);
    void apply(const PanelConnectedRow& row);
    const DeviceID& id() const { return row_.id; }

private:
    MenuBarPanelActions& actions_;
    PanelConnectedRow row_;
    QLabel* symbol_;
    QLabel* name_;
    QLabel* detail_;
    QProgressBar* progress_;
    QToolButton* mode_;
    QMenu* menu_;
    QToolButton* disconnect_;
};

// A cable device or nearby receiver: one flat button over the whole row. GUI
// thread only.
class PanelConnectableRowWidget final : public QPushButton {
public:
    explicit PanelConnectableRowWidget(const PanelConnectableRow& row);
    void apply(const PanelConnectableRow& row);
    std::size_t sourceIndex() const { return row_.sourceIndex; }

private:
    PanelConnectableRow row_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* purpose_;
};

// The tray's control panel: whether the host runs and how many devices it
// serves, the purpose of the next connection, the connected, cable and nearby
// devices, launch at login, the main window and quit. It shows what the
// presenter derives from the model and sends each click to `actions`; its own
// state is the stored quick purpose and the disconnect-all question. Every
// object a test or assistive tool looks for has a stable object name
// ("host.menu-bar.…"). GUI thread only.
class MenuBarPanel final : public QFrame {
public:
    explicit MenuBarPanel(MenuBarPanelActions& actions, QWidget* parent = nullptr);

    void setQuickPresetRawValue(std::string rawValue);
    void apply(const HostShellSnapshot& model, const LaunchAtLoginSnapshot& launchAtLogin);

    const MenuBarPanelPresentation& presentation() const { return presentation_; }
    const MenuBarPanelViewState& viewState() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void render();
    void applyConnectedRows();
    void applyConnectableRows(QVBoxLayout* layout, std::vector<PanelConnectableRowWidget*>& widgets,
                              const std::vector<PanelConnectableRow>& rows, bool usb);
    void confirmDisconnectAll(bool confirmed);

    MenuBarPanelActions& actions_;
    HostShellSnapshot model_;
    LaunchAtLoginSnapshot launchAtLogin_;
    MenuBarPanelViewState view_;
    MenuBarPanelPresentation presentation_;
    bool rendered_ = false;

    QLabel* status_ = nullptr;
    QLabel* badge_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QLabel* quickDetail_ = nullptr;
    std::vector<QToolButton*> segments_;
    QWidget* connectedSection_ = nullptr;
    QVBoxLayout* connectedRows_ = nullptr;
    std::vector<PanelConnectedRowWidget*> connectedWidgets_;
    QWidget* usbSection_ = nullptr;
    QVBoxLayout* usbRows_ = nullptr;
    std::vector<PanelConnectableRowWidget*> usbWidgets_;
    QLabel* usbOnlyNote_ = nullptr;
    QWidget* searching_ = nullptr;
    QVBoxLayout* receiverRows_ = nullptr;
    std::vector<PanelConnectableRowWidget*> receiverWidgets_;
    QCheckBox* launchAtLoginSwitch_ = nullptr;
    QPushButton* approve_ = nullptr;
    QLabel* launchAtLoginStatus_ = nullptr;
    QPushButton* openDetails_ = nullptr;
    QPushButton* disconnectAll_ = nullptr;
    QToolButton* quit_ = nullptr;
    QFrame* confirmation_ = nullptr;
    QFrame* codeEntry_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QPushButton* codeConfirm_ = nullptr;
};

}  // namespace quorvel
