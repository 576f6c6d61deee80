#include "app/ui/window/detail_column.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/layout_settling.hpp"
#include "app/ui/window/workspace_header.hpp"

namespace quorvel {

DetailColumn::DetailColumn(CommandSink sink, WorkspacePageFactory pages, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("host.detail"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new WorkspaceHeader(sink_);
    layout->addWidget(header_);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 28);"));
    layout->addWidget(divider);

    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("host.detail.scroll"));
    scroll_->setAccessibleName(QStringLiteral("host.detail.scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pageHost_ = new QWidget;
    pageHost_->setObjectName(QStringLiteral("host.detail.page"));
    pageLayout_ = new QVBoxLayout(pageHost_);
    pageLayout_->setContentsMargins(28, 22, 28, 28);
    pageLayout_->setSpacing(20);
    pageLayout_->addStretch(1);
    scroll_->setWidget(pageHost_);
    layout->addWidget(scroll_, 1);

    statusBar_ = new QFrame;
    statusBar_->setObjectName(QStringLiteral("host.detail.status-bar"));
    auto* statusLayout = new QVBoxLayout(statusBar_);
    statusLayout->setContentsMargins(28, 6, 28, 8);
    status_ = new ElidedLabel;
    status_->setObjectName(QStringLiteral("host.detail.status"));
    applyTextLook(status_, ColourRole::secondary, TextStyle::caption, false, status_->font());
    statusLayout->addWidget(status_);
    statusBar_->hide();
    layout->addWidget(statusBar_);
}

void DetailColumn::setPageFactory(WorkspacePageFactory pages) {
    pages_ = std::move(pages);
    pageWorkspace_.reset();
}

void DetailColumn::apply(const HostWindowPresentation& p) {
    header_->apply(p.header);
    if (pageWorkspace_ != p.workspace) {
        countWidgetWrite();
        if (page_ != nullptr) {
            // The page may hold the control whose click is being handled.
            pageLayout_->removeWidget(page_);
            page_->hide();
            page_->deleteLater();
            page_ = nullptr;
        }
        auto page = pages_ ? pages_(p.workspace, sink_) : makeWorkspacePage(p.workspace, sink_);
        page_ = page.release();
        pageLayout_->insertWidget(0, page_);
        // Shown now rather than by the layout's queued call, so that its
        // first presentation is laid out before anything is painted.
        if (pageHost_->isVisible()) page_->show();
        pageWorkspace_ = p.workspace;
        scroll_->verticalScrollBar()->setValue(0);
    }
    page_->apply(p);
    settleLayouts();
    setShownIfChanged(statusBar_, p.status.visible);
    setTextIfChanged(status_, qs(p.status.text));
    setToolTipIfChanged(status_, qs(p.status.text));
}

}  // namespace quorvel
