#pragma once

#include <QFrame>

#include "app/presenters/window/workspace_header_presenter.hpp"
#include "app/ui/window/command_button.hpp"

class QLabel;

namespace quorvel {

class ElidedLabel;

// The white bar at the top of the detail column: the workspace's tile,
// title and one-line summary, and its button. GUI thread only.
class WorkspaceHeader : public QFrame {
public:
    explicit WorkspaceHeader(CommandSink sink, QWidget* parent = nullptr);

    void apply(const WorkspaceHeaderPresentation& presentation);
    CommandButton* button() const { return button_; }

private:
    QLabel* tile_;
    ElidedLabel* title_;
    ElidedLabel* summary_;
    CommandButton* button_;
    WorkspaceHeaderPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
