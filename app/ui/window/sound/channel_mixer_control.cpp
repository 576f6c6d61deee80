/*
 * Ties one channel's gain slider and its mute and solo buttons to the sink and to the last applied
 * presentation. apply stores the presentation before it touches the widgets, and the slider's
 * callback reads the device from that stored copy. The buttons work without a callback here, since
 * they hold the sink and are given their presentations directly.
 */
#include "app/ui/window/sound/channel_mixer_control.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/mixer_slider.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// A button's tint while on: its border and text take the state's colour.
QString tintStyle(const std::optional<ColourRole>& tint) {
    // Without a tint the style sheet is empty, which removes the one set while the button was
    // tinted.
    if (!tint) return {};
    return QStringLiteral(
               "QPushButton { border: 1px solid %1; border-radius: 6px; "
               "padding: 4px 10px; %2 }")
        .arg(colourOf(*tint).name(), colourStyle(*tint));
}

}  // namespace

ChannelMixerControl::ChannelMixerControl(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    title_ = new LabelRow(1);
    titleRow->addWidget(title_, 1);
    percent_ = plainLabel();
    percent_->setObjectName(QStringLiteral("host.audio.channel-gain.percent"));
    // Digits of equal width keep the label from changing size between, say, 41 and 78.
    applyTextLook(percent_, ColourRole::blue, TextStyle::caption, true,
                  monospacedDigitsFont(percent_->font()));
    titleRow->addWidget(percent_);
    column->addLayout(titleRow);

    slider_ = new MixerSlider;
    // The device is read from shown_ at each move and not captured here, so the same callback
    // stays right when apply switches the control to another device.
    slider_->onChange = [this](double gain) {
        if (sink_) sink_(SoundCommand::SetProgramAudioChannelGain{gain, shown_.device});
    };
    column->addWidget(slider_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    mute_ = new CommandButton(sink_);
    solo_ = new CommandButton(sink_);
    buttons->addWidget(mute_);
    buttons->addWidget(solo_);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void ChannelMixerControl::apply(const ChannelMixerControlPresentation& p) {
    if (applied_ && p == shown_) return;
    const bool first = !applied_;
    applied_ = true;
    // The device first: a move while applying reports for this channel.
    const ChannelMixerControlPresentation before = shown_;
    shown_ = p;
    title_->apply(p.title);
    setTextIfChanged(percent_, qs(p.percentText));
    // Set quietly, since a report through onChange would send the presentation's own value back to
    // the sink as a new gain command.
    slider_->setValueQuietly(p.gain);
    setAccessibleNameIfChanged(slider_, qs(p.gainAccessibleName));
    setAccessibleDescriptionIfChanged(slider_, qs(p.gainAccessibleValue));
    mute_->apply(p.mute);
    solo_->apply(p.solo);
    // The comparison needs the copy taken earlier: shown_ already equals p, so its tints would
    // never differ. The first call sets both styles without comparing.
    if (first || p.muteTint != before.muteTint)
        setStyleSheetIfChanged(mute_, tintStyle(p.muteTint));
    if (first || p.soloTint != before.soloTint)
        setStyleSheetIfChanged(solo_, tintStyle(p.soloTint));
}

}  // namespace quorvel
