/*
 * Stacks two sections in one page and hands each new presentation on to them: the head pointer
 * gets its own part, while calibration, itself a workspace page, takes the whole. The widgets are
 * made without a parent and become children of this page through the layouts, which ties their
 * lifetime to it.
 */
#include "app/ui/window/advanced/advanced_page.hpp"

#include <QVBoxLayout>

#include "app/ui/window/advanced/head_pointer_section.hpp"
#include "app/ui/window/calibration/calibration_page.hpp"
#include "app/ui/window/card_frame.hpp"

namespace quorvel {

AdvancedPage::AdvancedPage(CommandSink sink, QWidget* parent) : WorkspacePage(parent) {
    setObjectName(QStringLiteral("host.page.advanced"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* card = new CardFrame({QColor(255, 255, 255), QColor(128, 128, 128, 46), 1, 16});
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 14);
    headPointer_ = new HeadPointerSection(sink);
    cardLayout->addWidget(headPointer_);
    layout->addWidget(card);
    calibration_ = new CalibrationPage(sink);
    // The page's own name belongs to this page while it is a section here.
    calibration_->setObjectName(QStringLiteral("host.calibration.panel"));
    layout->addWidget(calibration_);
}

void AdvancedPage::apply(const HostWindowPresentation& presentation) {
    headPointer_->apply(presentation.headPointer);
    calibration_->apply(presentation);
}

}  // namespace quorvel
