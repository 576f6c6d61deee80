/*
 * Stacks the two sections of the displays page and hands each the slice of the host window
 * presentation that it draws, leaving change checks to the sections themselves.
 */
#include "app/ui/window/displays/displays_page.hpp"

#include <QVBoxLayout>

#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/displays/display_device_cards_section.hpp"
#include "app/ui/window/displays/quick_display_switching_section.hpp"

namespace quorvel {

DisplaysPage::DisplaysPage(CommandSink sink, QWidget* parent) : WorkspacePage(parent) {
    setObjectName(QStringLiteral("host.page.displays"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    auto* card = new CardFrame({QColor(30, 111, 232, 14), QColor(30, 111, 232, 46), 1, 16});
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 14, 16, 14);
    // Both sections take the sink by value from the same parameter, so it is copied here; moving
    // it into the first would leave the second a moved-from sink.
    quick_ = new QuickDisplaySwitchingSection(sink);
    cardLayout->addWidget(quick_);
    layout->addWidget(card);
    cards_ = new DisplayDeviceCardsSection(sink);
    layout->addWidget(cards_);
}

void DisplaysPage::apply(const HostWindowPresentation& presentation) {
    quick_->apply(presentation.displays.quickSwitching);
    cards_->apply(presentation.displays.displayCards);
}

}  // namespace quorvel
