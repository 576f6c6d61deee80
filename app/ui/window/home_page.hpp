#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/ui/window/workspace_page.hpp"

class QLabel;
class QVBoxLayout;

namespace quorvel {

class ConnectedDevicesSection;
class ControlCenterCard;
class RecoveryToolsSection;

// The home workspace's page: the control-center card, the quick recovery
// panel and the connected devices, then the status area: the model's
// status line, the permission guidance and the readiness checks.
class HomePage : public WorkspacePage {
public:
    explicit HomePage(CommandSink sink = {}, QWidget* parent = nullptr);

    void apply(const HostWindowPresentation& presentation) override;

    ControlCenterCard* controlCenterCard() const { return card_; }
    RecoveryToolsSection* recoveryTools() const { return recovery_; }
    ConnectedDevicesSection* connectedDevices() const { return devices_; }

private:
    ControlCenterCard* card_;
    RecoveryToolsSection* recovery_;
    QWidget* recoveryFrame_;
    ConnectedDevicesSection* devices_;
    struct ReadinessRow {
        QWidget* widget;
        QLabel* symbol;
        QLabel* title;
        QLabel* detail;
    };

    QLabel* statusMessage_;
    QLabel* permissionGuidance_;
    QVBoxLayout* readinessLayout_;
    std::vector<std::pair<std::string, ReadinessRow>> readinessRows_;
    HomeStatusAreaPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
