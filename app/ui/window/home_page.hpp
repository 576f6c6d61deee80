#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/ui/window/workspace_page.hpp"

class QLabel;
class QVBoxLayout;

namespace quorvel {

// The home workspace's page: until its own sections come, the status area:
// the model's status line, the permission guidance and the readiness checks.
class HomePage : public WorkspacePage {
public:
    explicit HomePage(QWidget* parent = nullptr);

    void apply(const HostWindowPresentation& presentation) override;

private:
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
