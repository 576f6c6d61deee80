/*
 * Shows a volume and reports slider moves to its owner through onChange, without knowing what
 * command they become. apply skips an unchanged presentation and otherwise writes the value, the
 * enabled state and the texts into the child widgets. A move alone changes neither the percentage
 * nor the caption; they follow when the owner applies a new presentation.
 */
#include "app/ui/window/sound/group_volume_control.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/mixer_slider.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// The label is returned without a parent, for the slider's row to take in. Its pixmap is drawn
// once, and apply does not touch it later.
QLabel* speakerSymbol(const char* name) {
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(name, ColourRole::secondary, 16));
    return symbol;
}

}  // namespace

GroupVolumeControl::GroupVolumeControl(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    title_ = new LabelRow(1);
    titleRow->addWidget(title_, 1);
    percent_ = plainLabel();
    percent_->setObjectName(QStringLiteral("host.audio.group-volume.percent"));
    applyTextLook(percent_, ColourRole::blue, TextStyle::caption, true,
                  monospacedDigitsFont(percent_->font()));
    titleRow->addWidget(percent_);
    column->addLayout(titleRow);

    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(10);
    sliderRow->addWidget(speakerSymbol("speaker.fill"));
    slider_ = new MixerSlider;
    // onChange is looked up at each move, so the owner can set it after construction; while it is
    // empty, moves are dropped.
    slider_->onChange = [this](double value) {
        if (onChange) onChange(value);
    };
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(speakerSymbol("speaker.wave.3.fill"));
    column->addLayout(sliderRow);

    caption_ = plainLabel();
    caption_->setWordWrap(true);
    applyTextLook(caption_, ColourRole::secondary, TextStyle::caption, false, caption_->font());
    column->addWidget(caption_);
}

void GroupVolumeControl::apply(const GroupVolumeControlPresentation& p) {
    // applied_ lets the first call through even when p equals a default-built presentation,
    // because the widgets have not been filled yet.
    if (applied_ && p == shown_) return;
    applied_ = true;
    title_->apply(p.title);
    setTextIfChanged(percent_, qs(p.percentText));
    // The quiet setter is used because this value comes from the owner and should not return to it
    // as a user's move.
    slider_->setValueQuietly(p.value);
    setEnabledIfChanged(slider_, p.enabled);
    setAccessibleNameIfChanged(slider_, qs(p.accessibleName));
    setAccessibleDescriptionIfChanged(slider_, qs(p.accessibleValue));
    setTextIfChanged(caption_, qs(p.caption));
    shown_ = p;
}

}  // namespace quorvel
