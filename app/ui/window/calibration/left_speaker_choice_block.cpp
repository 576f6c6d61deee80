/*
 * Builds the block once and then updates it from a presentation, with a list of choice buttons
 * that can change in length and a fixed pair of re-listen buttons. The choice buttons are made
 * during apply() through KeyedRows, which is why the sink is kept as a member. They are keyed by
 * their text, so a choice whose text changes counts as a different one.
 */
#include "app/ui/window/calibration/left_speaker_choice_block.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/presenters/window/adaptive_grid_metrics.hpp"
#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"

namespace quorvel {

LeftSpeakerChoiceBlock::LeftSpeakerChoiceBlock(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    summary_ = new LabelRow(2);
    column->addWidget(summary_);
    basis_ = new LabelRow(3);
    column->addWidget(basis_);
    instruction_ = plainLabel();
    instruction_->setWordWrap(true);
    applyTextLook(instruction_, ColourRole::primary, TextStyle::body, true, instruction_->font());
    column->addWidget(instruction_);
    // As many columns of at least 180 points as fit, each as wide as the
    // room allows; the buttons keep their own width at the cell's start.
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("host.left-speaker-choice.grid"));
    auto* choices = new AdaptiveGridLayout(180, kUnboundedGridColumn, 8, grid);
    choices->setCellAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(grid);
    choices_ = std::make_unique<KeyedRows<std::string, CommandButton>>(choices);
    auto* relisten = new QHBoxLayout;
    relisten->setSpacing(8);
    // Exactly two buttons are made here, and apply() does not add more. They use sink_, because
    // the parameter was already moved from in the initialiser list.
    for (int i = 0; i < 2; ++i) {
        relisten_.push_back(new CommandButton(sink_));
        relisten->addWidget(relisten_.back());
    }
    relisten->addStretch(1);
    column->addLayout(relisten);
}

void LeftSpeakerChoiceBlock::apply(const LeftSpeakerChoicePresentation& p) {
    summary_->apply(p.summary);
    setShownIfChanged(basis_, p.basisExplanation.has_value());
    if (p.basisExplanation) basis_->apply(*p.basisExplanation);
    setTextIfChanged(instruction_, qs(p.instruction));
    std::vector<std::string> keys;
    for (const auto& choice : p.choices) keys.push_back(choice.text);
    // The first function only creates a button; the second fills it by index, so keys and
    // p.choices must stay in the same order.
    choices_->update(
        keys, [this](std::size_t) { return new CommandButton(sink_); },
        [&](CommandButton* button, std::size_t i) { button->apply(p.choices[i]); });
    // Stops at the shorter list: with one entry the second button keeps what it showed before, and
    // a third entry would be ignored.
    for (std::size_t i = 0; i < relisten_.size() && i < p.relisten.size(); ++i) {
        relisten_[i]->apply(p.relisten[i]);
    }
}

}  // namespace quorvel
