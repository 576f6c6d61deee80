/*
 * Passes the user's moves to `onChange` and holds the slider at the position of `shown_`, with
 * signals blocked around its own writes so that they never come back in as moves.
 */
#include "app/ui/window/sound/mixer_slider.hpp"

#include <QSignalBlocker>

#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"
#include "app/ui/widget_updates.hpp"

namespace quorvel {

MixerSlider::MixerSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kMixerSliderSteps);
    setSingleStep(kMixerSliderSteps / 100);
    setPageStep(kMixerSliderSteps / 10);
    connect(this, &QSlider::valueChanged, this, [this](int position) { userMoved(position); });
}

void MixerSlider::setValueQuietly(double value) {
    // Stored ahead of the early return: a value within the same step moves nothing, yet userMoved
    // still goes by it.
    shown_ = value;
    const int position = mixerSliderPosition(value);
    if (this->value() == position) return;
    countWidgetWrite();
    QSignalBlocker block(this);
    setValue(position);
}

void MixerSlider::userMoved(int position) {
    if (onChange) onChange(mixerSliderValue(position));
    // The model's value, whatever became of the change.
    const int wanted = mixerSliderPosition(shown_);
    if (value() != wanted) {
        QSignalBlocker block(this);
        setValue(wanted);
    }
}

}  // namespace quorvel
