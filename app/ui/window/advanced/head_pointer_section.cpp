/*
 * Builds the widgets once and then writes snapshots into them. HeadPointerSection::apply compares
 * a snapshot with the last one, updates the header and, if the cards are shown, passes each
 * ScreenCard the part for its screen. Commands go the other way: the cards, the switch and the
 * buttons are given the sink, and a click on a card sends the command held in that card's latest
 * snapshot.
 */
#include "app/ui/window/advanced/head_pointer_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// One screen's card: the whole card is the button that registers it.
class ScreenCard final : public QPushButton {
public:
    explicit ScreenCard(CommandSink sink) : sink_(std::move(sink)) {
        setMinimumHeight(62);
        // Keeps the Enter key in a dialog from taking this card as the default button.
        setAutoDefault(false);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(10);
        symbol_ = new QLabel;
        row->addWidget(symbol_);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        name_ = new ElidedLabel;
        applyTextLook(name_, ColourRole::primary, TextStyle::body, true, name_->font());
        column->addWidget(name_);
        // The detail line ignores the width of its own text, so a long one is cut instead of
        // widening the card beyond its column.
        detail_ = plainLineLabel();
        applyTextLook(detail_, ColourRole::secondary, TextStyle::caption, false, detail_->font());
        column->addWidget(detail_);
        row->addLayout(column, 1);
        state_ = new QLabel;
        row->addWidget(state_);
        // Reads shown_ at the moment of the click, so the one connection made here sends the
        // command of the newest snapshot. With an empty sink a click does nothing.
        connect(this, &QPushButton::clicked, this, [this] {
            if (sink_) sink_(shown_.registerDirection);
        });
    }

    void apply(const HeadPointerScreenCardPresentation& p) {
        if (applied_ && p == shown_) return;
        // The first snapshot writes the pixmaps and the style even where it equals the
        // default-made shown_, which has never been drawn.
        const bool first = !applied_;
        applied_ = true;
        if (first || p.symbol != shown_.symbol || p.symbolColour != shown_.symbolColour) {
            // A pixmap has no setter among the shared ones, so the comparison and the count are
            // done by hand here.
            countWidgetWrite();
            symbol_->setPixmap(symbolPixmap(p.symbol, p.symbolColour, 24));
        }
        if (first || p.stateSymbol != shown_.stateSymbol || p.stateColour != shown_.stateColour) {
            countWidgetWrite();
            state_->setPixmap(symbolPixmap(p.stateSymbol, p.stateColour, 20));
        }
        if (first || p.current != shown_.current) {
            setStyleSheetIfChanged(
                this, p.current
                          ? QStringLiteral("QPushButton { background: rgba(30, 111, 232, 28); "
                                           "border: 1px solid rgba(30, 111, 232, 140); "
                                           "border-radius: 10px; }")
                          : QStringLiteral("QPushButton { background: rgba(0, 0, 0, 6); "
                                           "border: 1px solid rgba(128, 128, 128, 41); "
                                           "border-radius: 10px; }"));
        }
        setTextIfChanged(name_, qs(p.name));
        setTextIfChanged(detail_, qs(p.detail));
        // The button has no text of its own, so a screen reader gets the two labels joined: "Desk"
        // and "Left" become "Desk, Left".
        setAccessibleNameIfChanged(this, qs(p.name + ", " + p.detail));
        setEnabledIfChanged(this, p.enabled);
        // Stored last, because the comparisons above need the old values.
        shown_ = p;
    }

private:
    CommandSink sink_;
    QLabel* symbol_;
    QLabel* name_;
    QLabel* detail_;
    QLabel* state_;
    HeadPointerScreenCardPresentation shown_;
    bool applied_ = false;
};

}  // namespace

HeadPointerSection::HeadPointerSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)), cards_(nullptr) {
    setObjectName(QStringLiteral("host.head-pointer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = new CardFrame({QColor(30, 111, 232, 28), QColor(), 0, 10});
    tile->setFixedSize(46, 46);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto* tileSymbol = new QLabel;
    tileSymbol->setAlignment(Qt::AlignCenter);
    tileSymbol->setPixmap(symbolPixmap("airpodspro", ColourRole::blue, 26));
    tileLayout->addWidget(tileSymbol);
    header->addWidget(tile);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = plainLabel();
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    text->addWidget(title_);
    caption_ = plainLabel();
    applyTextLook(caption_, ColourRole::secondary, TextStyle::caption, false, caption_->font());
    text->addWidget(caption_);
    header->addLayout(text, 1);
    // Passes the member, because the parameter was moved from in the initialiser list and may be
    // empty by now.
    switch_ = new CommandSwitch(sink_);
    header->addWidget(switch_);
    layout->addLayout(header);

    status_ = new LabelRow(3);
    layout->addWidget(status_);

    body_ = new QWidget;
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    auto* grid = new QWidget;
    // A grid 600 wide fits three columns, as 3 * 185 + 2 * 10 = 575 and a fourth would need 770;
    // each is then about 193 wide.
    auto* gridLayout = new AdaptiveGridLayout(185, 260, 10, grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // Replaces the rows object made with a null layout in the initialiser list, when the grid did
    // not exist yet. It has to happen before the first apply.
    cards_ = KeyedRows<DeviceID, QWidget>(gridLayout);
    body->addWidget(grid);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    reset_ = new CommandButton(sink_);
    buttons->addWidget(reset_);
    permission_ = new CommandButton(sink_);
    buttons->addWidget(permission_);
    buttons->addStretch(1);
    body->addLayout(buttons);
    help_ = new ReservedLinesLabel(4);
    // This label does not come from plainLabel, so the plain text format is set here.
    help_->setTextFormat(Qt::PlainText);
    applyTextLook(help_, ColourRole::secondary, TextStyle::caption, false, help_->font());
    body->addWidget(help_);
    layout->addWidget(body_);
}

std::vector<QPushButton*> HeadPointerSection::cards() const {
    std::vector<QPushButton*> out;
    // The cast holds because apply creates nothing but ScreenCard for these rows, and that is a
    // QPushButton.
    for (const auto& [id, card] : cards_.rows()) out.push_back(static_cast<QPushButton*>(card));
    return out;
}

void HeadPointerSection::apply(const HeadPointerSectionPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    presentation_ = p;
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(caption_, qs(p.caption));
    switch_->apply(p.enabled);
    status_->apply(p.status);
    setShownIfChanged(body_, p.cardsShown);
    // The hidden cards, buttons and help text keep their last content; the next snapshot that
    // shows them brings them up to date.
    if (!p.cardsShown) return;
    std::vector<DeviceID> keys;
    for (const auto& card : p.cards) keys.push_back(card.id);
    // The keys are in the order of p.cards, so index i stands for the same screen in both.
    cards_.update(
        keys, [this](std::size_t) -> QWidget* { return new ScreenCard(sink_); },
        [&](QWidget* card, std::size_t i) { static_cast<ScreenCard*>(card)->apply(p.cards[i]); });
    reset_->apply(p.reset);
    setShownIfChanged(permission_, p.permissionButtonShown);
    permission_->apply(p.permission);
    setTextIfChanged(help_, qs(p.help.text));
}

}  // namespace quorvel
