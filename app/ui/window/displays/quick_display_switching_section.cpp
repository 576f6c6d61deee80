/*
 * Builds the widgets of the quick switching section once, then writes each new presentation into
 * them. The buttons and the target menu each get a copy of the sink, so the section itself only
 * passes state down. apply() compares the incoming presentation with the last one it stored and
 * does nothing when they match.
 */
#include "app/ui/window/displays/quick_display_switching_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/label_row.hpp"

namespace quorvel {

QuickDisplaySwitchingSection::QuickDisplaySwitchingSection(CommandSink sink, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("host.control-center.quick-switching"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    title_ = new LabelRow(1);
    header->addWidget(title_, 1);
    caption_ = plainLabel();
    applyTextLook(caption_, ColourRole::secondary, TextStyle::caption, false, caption_->font());
    header->addWidget(caption_);
    layout->addLayout(header);

    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(10);
    previous_ = new CommandButton(sink);
    previous_->setFixedWidth(36);
    targetRow->addWidget(previous_);
    target_ = new CommandPicker(PickerStyle::menu, sink);
    target_->setMaximumWidth(320);
    // The menu has the row's stretch but stops at 320 pixels; in a wider row the stretch after
    // next_ takes what is left, which keeps that button beside the menu.
    targetRow->addWidget(target_, 1);
    next_ = new CommandButton(sink);
    next_->setFixedWidth(36);
    targetRow->addWidget(next_);
    targetRow->addStretch(0);
    targetRow->addSpacing(8);
    layout->addLayout(targetRow);

    auto* actions = new QWidget;
    auto* grid = new AdaptiveGridLayout(180, 260, 10, actions);
    grid->setContentsMargins(0, 0, 0, 0);
    moveCursor_ = new CommandButton(sink);
    sendWindow_ = new CommandButton(sink);
    returnWindow_ = new CommandButton(sink);
    for (auto* button : {moveCursor_, sendWindow_, returnWindow_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(button);
    }
    layout->addWidget(actions);

    note_ = new LabelRow(2);
    layout->addWidget(note_);
}

void QuickDisplaySwitchingSection::apply(const QuickDisplaySwitchingPresentation& p) {
    // applied_ lets the first call through even when its presentation equals the
    // default-constructed presentation_; otherwise the widgets would stay unfilled.
    if (applied_ && p == presentation_) return;
    applied_ = true;
    title_->apply(p.title);
    setTextIfChanged(caption_, qs(p.caption));
    previous_->apply(p.previous);
    target_->apply(p.target);
    next_->apply(p.next);
    moveCursor_->apply(p.moveCursor);
    sendWindow_->apply(p.sendWindow);
    returnWindow_->apply(p.returnWindow);
    // Without a note the row is hidden and keeps its old content, since the optional may be read
    // only when it holds a value.
    setShownIfChanged(note_, p.note.has_value());
    if (p.note) note_->apply(*p.note);
    presentation_ = p;
}

}  // namespace quorvel
