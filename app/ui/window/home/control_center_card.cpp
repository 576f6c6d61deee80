/*
 * Fills a fixed row of widgets from the control-center presentation. The symbol is set once in the
 * constructor; texts, looks, status line and button come through apply(), which skips a
 * presentation equal to the last one. The open button gets the sink directly, so the card handles
 * no click itself.
 */
#include "app/ui/window/home/control_center_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/reserved_lines_label.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

ControlCenterCard::ControlCenterCard(CommandSink sink, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("host.control-center.card"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    symbol_ = new QLabel;
    symbol_->setPixmap(symbolPixmap("display.2", ColourRole::blue, 30));
    row->addWidget(symbol_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel();
    column->addWidget(title_);
    status_ = new LabelRow(2);
    column->addWidget(status_);
    row->addLayout(column, 1);

    open_ = new CommandButton(sink);
    row->addWidget(open_, 0, Qt::AlignVCenter);

    countColumn_ = new QWidget;
    countColumn_->setObjectName(QStringLiteral("host.control-center.count"));
    auto* countLayout = new QVBoxLayout(countColumn_);
    countLayout->setContentsMargins(0, 0, 0, 0);
    countLayout->setSpacing(2);
    count_ = plainLabel();
    count_->setObjectName(QStringLiteral("host.control-center.count-line"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLayout->addWidget(count_);
    summary_ = plainLabel();
    summary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLayout->addWidget(summary_);
    // Minimum makes the column's size hint its least width, so a tight row does not squeeze the
    // count below its text.
    countColumn_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    row->addWidget(countColumn_, 0, Qt::AlignVCenter);
}

void ControlCenterCard::apply(const ControlCenterCardPresentation& p) {
    if (applied_ && p == presentation_) return;
    applied_ = true;
    setTextIfChanged(title_, qs(p.title.text));
    // The look is set with each new presentation, because colour, style and weight may change with
    // it. The base is the card's font, not the label's, so a size set by an earlier call is not
    // built upon.
    applyTextLook(title_, p.title.colour, p.title.style, p.title.bold, font());
    status_->apply(p.status);
    open_->apply(p.open);
    setTextIfChanged(count_, qs(p.count.text));
    applyTextLook(count_, p.count.colour, p.count.style, p.count.bold,
                  monospacedDigitsFont(font()));
    setTextIfChanged(summary_, qs(p.limitSummary.text));
    applyTextLook(summary_, p.limitSummary.colour, p.limitSummary.style, false, font());
    // Name and tooltip sit on the column, so they cover the count and the summary beneath it as
    // one item.
    setAccessibleNameIfChanged(countColumn_, qs(p.countAccessibleName));
    setToolTipIfChanged(countColumn_, qs(p.countToolTip));
    presentation_ = p;
}

}  // namespace quorvel
