#pragma once

#include <QWidget>
#include <functional>

#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"

class QLabel;

namespace quorvel {

class LabelRow;
class MixerSlider;

// The group volume of both computer-sound cards: the title and percentage, the
// slider between two speaker symbols, and the caption. A value widget: it
// shows the presentation it is given and reports each move through
// `onChange`. GUI thread only.
class GroupVolumeControl : public QWidget {
public:
    explicit GroupVolumeControl(QWidget* parent = nullptr);

    std::function<void(double)> onChange;

    void apply(const GroupVolumeControlPresentation& presentation);
    MixerSlider* slider() const { return slider_; }

private:
    LabelRow* title_;
    QLabel* percent_;
    MixerSlider* slider_;
    QLabel* caption_;
    GroupVolumeControlPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
