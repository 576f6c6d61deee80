#include "app/ui/window/displays/display_device_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_menu_button.hpp"
#include "app/ui/window/displays/speaker_role_control.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

DisplayDeviceCard::DisplayDeviceCard(CommandSink sink, QWidget* parent)
    : CardFrame({QColor(128, 128, 128, 14), QColor(128, 128, 128, 46), 1, 12}, parent) {
    setMinimumHeight(230);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    symbol_ = new QLabel;
    header->addWidget(symbol_, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    name_ = new ElidedLabel;
    applyTextLook(name_, ColourRole::primary, TextStyle::headline, true, name_->font());
    text->addWidget(name_);
    modeLine_ = new ElidedLabel;
    modeLine_->setObjectName(QStringLiteral("host.display-card.mode-line"));
    applyTextLook(modeLine_, ColourRole::secondary, TextStyle::caption, false,
                  monospacedDigitsFont(modeLine_->font()));
    text->addWidget(modeLine_);
    capLine_ = new ElidedLabel;
    applyTextLook(capLine_, ColourRole::secondary, TextStyle::caption, false, capLine_->font());
    text->addWidget(capLine_);
    header->addLayout(text, 1);
    badge_ = new ChipLabel;
    header->addWidget(badge_, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* pointer = new QHBoxLayout;
    pointer->setSpacing(8);
    cursor_ = new CommandButton(sink);
    sendWindow_ = new CommandButton(sink);
    for (auto* button : {cursor_, sendWindow_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pointer->addWidget(button, 1);
    }
    layout->addLayout(pointer);

    speakerRole_ = new SpeakerRoleControl(sink);
    layout->addWidget(speakerRole_);

    auto* presentationRow = new QHBoxLayout;
    presentationRow->setSpacing(8);
    presentation_ = new CommandButton(sink);
    presentationRow->addWidget(presentation_);
    brightness_ = new CommandMenuButton(sink);
    presentationRow->addWidget(brightness_);
    quality_ = new CommandMenuButton(sink);
    presentationRow->addWidget(quality_, 1);
    layout->addLayout(presentationRow);

    note_ = new LabelRow(2);
    layout->addWidget(note_);

    auto* footer = new QHBoxLayout;
    more_ = new CommandMenuButton(sink);
    footer->addWidget(more_);
    // The status takes all the room after the menu, at its trailing end: a
    // spacer beside it would halve what the status may show.
    status_ = new ElidedLabel;
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyTextLook(status_, ColourRole::secondary, TextStyle::caption, false, status_->font());
    footer->addWidget(status_, 1);
    layout->addLayout(footer);
    layout->addStretch(1);
}

void DisplayDeviceCard::apply(const DisplayDeviceCardPresentation& p) {
    if (applied_ && p == shown_) return;
    const bool first = !applied_;
    applied_ = true;
    if (first || p.symbol != shown_.symbol) {
        countWidgetWrite();
        symbol_->setPixmap(symbolPixmap(p.symbol, ColourRole::blue, 30));
    }
    setTextIfChanged(name_, qs(p.name));
    setTextIfChanged(modeLine_, qs(p.modeLine));
    setTextIfChanged(capLine_, qs(p.capLine));
    setToolTipIfChanged(capLine_, qs(p.capToolTip));
    badge_->setText(qs(p.badge.text));
    badge_->setColour(colourOf(p.badge.colour));
    cursor_->apply(p.cursor);
    sendWindow_->apply(p.sendWindow);
    speakerRole_->apply(p.speakerRole);
    presentation_->apply(p.presentation);
    brightness_->apply(p.brightness);
    quality_->apply(p.quality);
    setShownIfChanged(note_, p.mirroredNote.has_value());
    if (p.mirroredNote) note_->apply(*p.mirroredNote);
    more_->apply(p.more);
    setTextIfChanged(status_, qs(p.status));
    setToolTipIfChanged(status_, qs(p.status));
    shown_ = p;
}

}  // namespace quorvel
