#pragma once

#include <QWidget>
#include <memory>

#include "app/ui/window/workspace_page.hpp"

class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class ElidedLabel;
class WorkspaceHeader;

// The detail column: the workspace header on its white bar, a divider, the
// scroll area "host.detail.scroll" holding the shown workspace's page, and
// the status line at the foot. The page is built when its workspace shows
// and replaced whole when the workspace changes. GUI thread only.
class DetailColumn : public QWidget {
public:
    DetailColumn(CommandSink sink, WorkspacePageFactory pages, QWidget* parent = nullptr);

    void apply(const HostWindowPresentation& presentation);

    WorkspaceHeader& header() const { return *header_; }
    QScrollArea& scrollArea() const { return *scroll_; }
    WorkspacePage* page() const { return page_; }
    void setPageFactory(WorkspacePageFactory pages);

private:
    CommandSink sink_;
    WorkspacePageFactory pages_;
    WorkspaceHeader* header_;
    QScrollArea* scroll_;
    QWidget* pageHost_;
    QVBoxLayout* pageLayout_;
    WorkspacePage* page_ = nullptr;
    std::optional<HostWorkspace> pageWorkspace_;
    QWidget* statusBar_;
    ElidedLabel* status_;
};

}  // namespace quorvel
