/*
 * Switches between a placeholder and a header with a grid of device cards, following the
 * presentation's empty flag. apply() fills both sides on a changed presentation, then hands
 * KeyedRows the device ids and the callbacks that create and fill a card. Each card gets a copy of
 * the section's sink, so its commands do not pass through this class.
 */
#include "app/ui/window/home/connected_devices_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/content_unavailable_view.hpp"
#include "app/ui/window/home/connected_device_card.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

// cards_ starts with a null layout because the grid does not exist yet; it is replaced at the end
// of the constructor, before any update.
ConnectedDevicesSection::ConnectedDevicesSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), cards_(nullptr) {
    setObjectName(QStringLiteral("host.control-center.devices"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* placeholder = new ContentUnavailableView;
    placeholder_ = placeholder;
    emptyTitle_ = placeholder->title();
    emptyDescription_ = placeholder->description();
    layout->addWidget(placeholder_);

    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = plainLabel();
    QFont titleFont = fontFor(TextStyle::headline, title_->font(), true);
    // A headline of 10 points, for example, becomes 11.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    title_->setFont(titleFont);
    header->addWidget(title_);
    header->addStretch(1);
    count_ = plainLabel();
    count_->setObjectName(QStringLiteral("host.control-center.devices.count"));
    // Digits of equal width keep the count from jittering as its number changes.
    applyTextLook(count_, ColourRole::secondary, TextStyle::body, true,
                  monospacedDigitsFont(count_->font()));
    header->addWidget(count_);
    column->addLayout(header);
    auto* grid = new QWidget;
    auto* gridLayout = new AdaptiveGridLayout(230, 360, 12, grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    cards_ = KeyedRows<DeviceID, QWidget>(gridLayout);
    column->addWidget(grid);
    layout->addWidget(content_);
}

std::vector<ConnectedDeviceCard*> ConnectedDevicesSection::cards() const {
    std::vector<ConnectedDeviceCard*> out;
    // The cast holds because the rows are created in apply(), and there as ConnectedDeviceCard
    // objects.
    for (const auto& [id, card] : cards_.rows())
        out.push_back(static_cast<ConnectedDeviceCard*>(card));
    return out;
}

void ConnectedDevicesSection::apply(const ConnectedDevicesPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool first = !applied_;
    applied_ = true;
    presentation_ = p;
    setShownIfChanged(placeholder_, p.empty);
    setShownIfChanged(content_, !p.empty);
    // The symbol is taken from the first presentation only, while the texts follow later ones.
    if (first) static_cast<ContentUnavailableView*>(placeholder_)->setSymbol(p.emptySymbol);
    setTextIfChanged(emptyTitle_, qs(p.emptyTitle));
    setTextIfChanged(emptyDescription_, qs(p.emptyDescription));
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(count_, qs(p.count));
    // keys[i] and p.cards[i] describe the same device, so the index given to the fill callback
    // finds the right card. That callback holds p by reference and must not be used after apply()
    // returns.
    std::vector<DeviceID> keys;
    for (const auto& card : p.cards) keys.push_back(card.id);
    cards_.update(
        keys, [this](std::size_t) -> QWidget* { return new ConnectedDeviceCard(sink_); },
        [&](QWidget* card, std::size_t i) {
            static_cast<ConnectedDeviceCard*>(card)->apply(p.cards[i]);
        });
}

}  // namespace quorvel
