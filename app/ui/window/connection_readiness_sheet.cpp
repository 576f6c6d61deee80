/*
 * Shows a readiness report as a header, a scrolling column of finding cards and a footer with an
 * optional fix button. Each apply presents the snapshot's readiness anew, stops if the result
 * equals the last one, and otherwise updates the header and matches the cards to the findings by
 * position. The two buttons only send commands to the sink. What they change becomes visible
 * through a later apply.
 */
#include "app/ui/window/connection_readiness_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <optional>

#include "app/model/host_window_snapshot.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = ConnectionReadinessSheetTexts;

// One finding's card, kept from render to render: it changes only what its
// finding changed, as a fresh card costs more than the rest of the sheet.
struct ConnectionReadinessSheet::Card {
    // These are plain pointers into Qt's widget tree. Destroying a Card deletes no widget, so
    // whoever drops one must also delete its frame, which takes the labels with it.
    CardFrame* frame;
    QLabel* symbol;
    QLabel* title;
    QLabel* detail;
    // Unset until the first apply, and an unset value equals no finding, so a new card is always
    // filled.
    std::optional<ConnectionReadinessCardPresentation> shown;

    // The frame starts without a parent and gets one when the sheet inserts it into its column.
    // The labels become children of the frame as they are added to its layout.
    Card()
        : frame(new CardFrame({})), symbol(new QLabel), title(plainLabel()), detail(plainLabel()) {
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        // The symbol's box is the same whatever the level: a theme's icon may
        // be smaller than asked, and the findings' titles stay in one column.
        symbol->setFixedSize(18, 18);
        symbol->setAlignment(Qt::AlignCenter);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        title->setWordWrap(true);
        applyTextLook(title, ColourRole::primary, TextStyle::headline, true, title->font());
        column->addWidget(title);
        detail->setWordWrap(true);
        applyTextLook(detail, ColourRole::secondary, TextStyle::caption, false, detail->font());
        column->addWidget(detail);
        row->addLayout(column, 1);
    }

    void apply(const ConnectionReadinessCardPresentation& p) {
        if (shown == p) return;
        countWidgetWrite();
        // Named after its check; the level's colour at 8 % behind it.
        setObjectNameIfChanged(frame, QString::fromUtf8(caseName(p.id).data()));
        QColor tint = colourOf(p.colour);
        // Alpha runs to 255, so 20 gives about 0.078 of full strength.
        tint.setAlpha(20);
        frame->setLook({tint, QColor(), 0, 8});
        // The pixmap depends on both the symbol and its colour, so either one redraws it, while a
        // change of words alone does not.
        if (!shown || shown->symbol != p.symbol || shown->colour != p.colour) {
            symbol->setPixmap(symbolPixmap(p.symbol, p.colour, 18));
        }
        setTextIfChanged(title, qs(p.title));
        setTextIfChanged(detail, qs(p.detail));
        shown = p;
    }
};

// Builds the fixed parts once; cards are left to apply. Both buttons call the sink without testing
// it, so the sheet must be given a callable one.
ConnectionReadinessSheet::ConnectionReadinessSheet(QWidget* window, CommandSink sink)
    : HostSheet(window), sink_(std::move(sink)) {
    auto* layout = frameSheet("host.connection-readiness", T::title, T::width, 22);
    setMinimumHeight(T::minimumHeight);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    headerSymbol_ = new QLabel;
    header->addWidget(headerSymbol_);
    auto* headerColumn = new QVBoxLayout;
    auto* title = plainLabel();
    title->setText(qs(T::title));
    QFont titleFont = fontFor(TextStyle::headline, title->font(), true);
    // A quarter larger than the headline style: 12 points become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    headerColumn->addWidget(title);
    summary_ = plainLabel();
    applyTextLook(summary_, ColourRole::secondary, TextStyle::caption, false, summary_->font());
    headerColumn->addWidget(summary_);
    header->addLayout(headerColumn, 1);
    close_ = new QPushButton(qs(T::close));
    close_->setObjectName(QStringLiteral("host.connection-readiness.close"));
    // An auto-default button can be pressed by Return in a dialog; switching it off leaves the
    // button to a deliberate click or key press.
    close_->setAutoDefault(false);
    // The click does not hide the sheet itself. It asks for the dismissal by sheet ID and leaves
    // the closing to whoever handles the command.
    connect(close_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::DismissSheet{HostSheetID::connectionReadiness}); });
    header->addWidget(close_);
    layout->addLayout(header);

    scroll_ = new QScrollArea;
    // The content follows the viewport's width, so long findings wrap. This is what makes it
    // workable to have no horizontal scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(T::findingsMaximumHeight);
    auto* content = new QWidget;
    cardColumn_ = new QVBoxLayout(content);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(8);
    // The stretch stays the last item and holds the cards at the top when they do not fill the
    // area. Apply relies on it when it works out where to insert.
    cardColumn_->addStretch(1);
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);

    auto* footer = new QHBoxLayout;
    auto* note = plainLabel();
    note->setText(qs(T::note));
    note->setWordWrap(true);
    applyTextLook(note, ColourRole::secondary, TextStyle::caption, false, note->font());
    footer->addWidget(note, 1);
    fix_ = new QPushButton;
    fix_->setObjectName(QStringLiteral("host.connection-readiness.fix"));
    fix_->setAutoDefault(false);
    fix_->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
    // Hidden until a report brings a fix, so the button is never shown without a title.
    fix_->setVisible(false);
    // The action is read at the moment of the click, so it belongs to the report rendered last.
    // With no fix in that report the click does nothing.
    connect(fix_, &QPushButton::clicked, this, [this] {
        if (presentation_.fix) {
            sink_(WindowCommand::PerformConnectionRecoveryAction{*presentation_.fix});
        }
    });
    footer->addWidget(fix_);
    layout->addLayout(footer);
}

// Defined here, where Card is a complete type, because destroying the vector of unique pointers
// needs its full definition.
ConnectionReadinessSheet::~ConnectionReadinessSheet() = default;

// The frames still belong to the sheet. A pointer from this list can go stale after an apply with
// fewer findings.
std::vector<CardFrame*> ConnectionReadinessSheet::cardFrames() const {
    std::vector<CardFrame*> frames;
    for (const auto& card : cards_) frames.push_back(card->frame);
    return frames;
}

void ConnectionReadinessSheet::apply(const HostWindowSnapshot& snapshot, const HostRootViewState&) {
    // The report of this very snapshot: never one kept from an earlier render.
    ConnectionReadinessSheetPresentation next = presentConnectionReadinessSheet(snapshot.readiness);
    if (applied_ && next == presentation_) return;
    // The header is compared before the move below, while the old presentation is still there. The
    // first render always draws it.
    if (!applied_ || next.headerSymbol != presentation_.headerSymbol ||
        next.headerColour != presentation_.headerColour) {
        countWidgetWrite();
        headerSymbol_->setPixmap(symbolPixmap(next.headerSymbol, next.headerColour, 28));
    }
    applied_ = true;
    presentation_ = std::move(next);
    // After the move next no longer holds the report, so everything below reads the stored one.
    const auto& p = presentation_;
    setTextIfChanged(summary_, qs(p.summary));
    // The cards follow the report in order: extra cards go, missing ones
    // are added at the end, every other card keeps its widgets.
    while (cards_.size() > p.cards.size()) {
        countWidgetWrite();
        cardColumn_->removeWidget(cards_.back()->frame);
        // The frame leaves the layout at once, but its deletion waits for the event loop. It has
        // to be reached through the Card before pop_back destroys that.
        cards_.back()->frame->deleteLater();
        cards_.pop_back();
    }
    while (cards_.size() < p.cards.size()) {
        countWidgetWrite();
        cards_.push_back(std::make_unique<Card>());
        // Inserts just ahead of the closing stretch. With two cards in place the count is 3, so
        // the new frame goes to index 2.
        cardColumn_->insertWidget(cardColumn_->count() - 1, cards_.back()->frame);
    }
    // Cards are matched by position, not by finding. If the first of three findings goes away, the
    // last card is removed and the other two take over the words of their new findings.
    for (std::size_t i = 0; i < p.cards.size(); ++i) cards_[i]->apply(p.cards[i]);
    // The title is written even while the button is hidden, so both follow the same report.
    setShownIfChanged(fix_, p.fix.has_value());
    setTextIfChanged(fix_, qs(p.fixTitle));
    setAccessibleNameIfChanged(fix_, qs(p.fixTitle));
}

}  // namespace quorvel
