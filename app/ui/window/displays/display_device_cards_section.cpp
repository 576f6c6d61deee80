#include "app/ui/window/displays/display_device_cards_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/content_unavailable_view.hpp"
#include "app/ui/window/displays/display_device_card.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

DisplayDeviceCardsSection::DisplayDeviceCardsSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), cards_(nullptr) {
    setObjectName(QStringLiteral("host.control-center.displays"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = plainLabel();
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    header->addWidget(title_);
    header->addStretch(1);
    caption_ = plainLabel();
    applyTextLook(caption_, ColourRole::secondary, TextStyle::smallCaption, false,
                  caption_->font());
    header->addWidget(caption_);
    layout->addLayout(header);
    placeholder_ = new ContentUnavailableView;
    layout->addWidget(placeholder_);
    grid_ = new QWidget;
    auto* grid = new AdaptiveGridLayout(310, 430, 12, grid_);
    grid->setContentsMargins(0, 0, 0, 0);
    cards_ = KeyedRows<DeviceID, QWidget>(grid);
    layout->addWidget(grid_);
}

QWidget* DisplayDeviceCardsSection::placeholder() const {
    return placeholder_;
}

std::vector<DisplayDeviceCard*> DisplayDeviceCardsSection::cards() const {
    std::vector<DisplayDeviceCard*> out;
    for (const auto& [id, card] : cards_.rows())
        out.push_back(static_cast<DisplayDeviceCard*>(card));
    return out;
}

void DisplayDeviceCardsSection::apply(const DisplayDeviceCardsPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool first = !applied_;
    applied_ = true;
    presentation_ = p;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(caption_, qs(p.caption));
    setShownIfChanged(placeholder_, p.empty);
    setShownIfChanged(grid_, !p.empty);
    if (first) placeholder_->setSymbol(p.emptySymbol);
    setTextIfChanged(placeholder_->title(), qs(p.emptyTitle));
    setTextIfChanged(placeholder_->description(), qs(p.emptyDescription));
    std::vector<DeviceID> keys;
    for (const auto& card : p.cards) keys.push_back(card.id);
    cards_.update(
        keys, [this](std::size_t) -> QWidget* { return new DisplayDeviceCard(sink_); },
        [&](QWidget* card, std::size_t i) {
            static_cast<DisplayDeviceCard*>(card)->apply(p.cards[i]);
        });
}

}  // namespace quorvel
