#pragma once

#include <QWidget>

#include "app/presenters/window/sound/program_audio_controls_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;

namespace quorvel {

class CommandButton;
class LabelRow;
class MixerSlider;

// One speaker channel's strip: the gain title and percentage, the gain
// slider (never disabled) and the Host group mute and solo buttons, tinted
// while on. The slider reports through the sink with the channel's gain
// command; the buttons hand their own commands. GUI thread only.
class ChannelMixerControl : public QWidget {
public:
    explicit ChannelMixerControl(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ChannelMixerControlPresentation& presentation);
    MixerSlider* slider() const { return slider_; }
    CommandButton* muteButton() const { return mute_; }
    CommandButton* soloButton() const { return solo_; }

private:
    CommandSink sink_;
    LabelRow* title_;
    QLabel* percent_;
    MixerSlider* slider_;
    CommandButton* mute_;
    CommandButton* solo_;
    ChannelMixerControlPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
