#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <vector>

#include "app/presenters/window/sidebar_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

// The sidebar's status header: the tile, the product name and the
// readiness line, drawn as one label whose text is both lines, so a screen
// reader reads them together. GUI thread only.
class SidebarStatusHeader : public QLabel {
public:
    explicit SidebarStatusHeader(QWidget* parent = nullptr);

    void apply(const SidebarStatusHeaderPresentation& presentation);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarStatusHeaderPresentation presentation_;
    bool applied_ = false;
};

// One workspace row: checked while its workspace is the selection.
class WorkspaceRowButton : public QPushButton {
public:
    explicit WorkspaceRowButton(CommandSink sink, QWidget* parent = nullptr);
    void apply(const WorkspaceRowPresentation& presentation);

private:
    CommandSink sink_;
    WorkspaceRowPresentation presentation_;
    bool applied_ = false;
};

// The status header and the "작업 공간" rows. GUI thread only.
class SidebarNavigation : public QWidget {
public:
    explicit SidebarNavigation(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SidebarNavigationPresentation& presentation);
    WorkspaceRowButton* row(HostWorkspace workspace) const;

private:
    SidebarStatusHeader* header_;
    QLabel* heading_;
    std::vector<WorkspaceRowButton*> rows_;
    SidebarNavigationPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
