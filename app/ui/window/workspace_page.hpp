#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "app/presenters/window/host_window_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

// The page of one workspace in the detail column's scroll area. A page is
// built when its workspace is shown and replaced whole when the workspace
// changes; it applies its part of the window's presentation. GUI thread
// only.
class WorkspacePage : public QWidget {
public:
    using QWidget::QWidget;
    virtual void apply(const HostWindowPresentation& presentation) = 0;
};

// Builds the page of a workspace; the window's pages come from
// makeWorkspacePage, and a workspace's own sections replace them by handing
// the window another factory.
using WorkspacePageFactory =
    std::function<std::unique_ptr<WorkspacePage>(HostWorkspace, const CommandSink&)>;

std::unique_ptr<WorkspacePage> makeWorkspacePage(HostWorkspace workspace, const CommandSink& sink);

}  // namespace quorvel
