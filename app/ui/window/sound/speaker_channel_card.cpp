/*
 * Builds the widgets of one channel's card once and from then on only refills them. The
 * constructor lays out every row, those for optional parts included; apply then shows or hides the
 * optional ones and passes each part of the presentation to its widget. `shown_` holds the last
 * presentation, against which the next one is compared.
 */
#include "app/ui/window/sound/speaker_channel_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_menu_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/channel_mixer_control.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

SpeakerChannelCard::SpeakerChannelCard(CommandSink sink, QWidget* parent)
    : CardFrame({QColor(128, 128, 128, 13), QColor(128, 128, 128, 60), 1, 12}, parent) {
    setMinimumHeight(170);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(15, 15, 15, 15);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    symbol_ = new QLabel;
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    name_ = plainLineLabel();
    applyTextLook(name_, ColourRole::primary, TextStyle::headline, false, name_->font());
    names->addWidget(name_);
    timing_ = plainLabel();
    timing_->setWordWrap(true);
    applyTextLook(timing_, ColourRole::secondary, TextStyle::smallCaption, false, timing_->font());
    names->addWidget(timing_);
    header->addLayout(names, 1);
    column->addLayout(header);

    role_ = new CommandPicker(PickerStyle::menu, sink);
    column->addWidget(role_);
    stereo_ = new LabelRow(1);
    column->addWidget(stereo_);
    mixer_ = new ChannelMixerControl(sink);
    column->addWidget(mixer_);

    auto* output = new QHBoxLayout;
    select_ = new CommandButton(sink);
    output->addWidget(select_);
    localOutput_ = new LabelRow(1);
    output->addWidget(localOutput_);
    output->addStretch(1);
    trimMenu_ = new CommandMenuButton(sink);
    output->addWidget(trimMenu_);
    column->addLayout(output);
    // Takes up spare height, so the rows stay together at the top when the card is made taller
    // than its content.
    column->addStretch(1);
}

void SpeakerChannelCard::apply(const SpeakerChannelCardPresentation& p) {
    // `applied_` covers the first call: a presentation equal to the default-built `shown_` would
    // otherwise be skipped and leave the card blank.
    if (applied_ && p == shown_) return;
    const bool first = !applied_;
    applied_ = true;
    // Drawn on the first call whatever the symbol, since `shown_` then holds only defaults and no
    // pixmap has been set yet.
    if (first || p.symbol != shown_.symbol) {
        countWidgetWrite();
        symbol_->setPixmap(symbolPixmap(p.symbol.symbol, p.symbol.colour, 26));
    }
    setTextIfChanged(name_, qs(p.deviceName));
    setTextIfChanged(timing_, qs(p.timingDetail));
    setToolTipIfChanged(timing_, qs(p.timingDetail));
    setShownIfChanged(role_, p.rolePicker.has_value());
    // An absent optional leaves its hidden widget with the old content, which the next value
    // overwrites.
    if (p.rolePicker) role_->apply(*p.rolePicker);
    setShownIfChanged(stereo_, p.stereoLabel.has_value());
    if (p.stereoLabel) stereo_->apply(*p.stereoLabel);
    mixer_->apply(p.mixer);
    setShownIfChanged(select_, p.selectDevice.has_value());
    if (p.selectDevice) select_->apply(*p.selectDevice);
    setShownIfChanged(localOutput_, p.localOutput.has_value());
    if (p.localOutput) localOutput_->apply(*p.localOutput);
    trimMenu_->apply(p.trimMenu);
    // Stored last, because the symbol test above still needs the previous presentation.
    shown_ = p;
}

}  // namespace quorvel
