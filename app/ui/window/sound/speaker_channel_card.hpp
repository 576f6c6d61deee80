#pragma once

#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;

namespace quorvel {

class ChannelMixerControl;
class CommandButton;
class CommandMenuButton;
class CommandPicker;
class LabelRow;

// One speaker channel's card on the sound workspace: device symbol, name and
// timing line, the role picker or the stereo label, the mixer strip, and the
// row with the device selection (or the computer's local-output label) and
// the "고급" menu. A card is made per channel and per set of role options.
// GUI thread only.
class SpeakerChannelCard : public CardFrame {
public:
    explicit SpeakerChannelCard(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SpeakerChannelCardPresentation& presentation);
    ChannelMixerControl* mixer() const { return mixer_; }
    CommandMenuButton* trimMenu() const { return trimMenu_; }

private:
    QLabel* symbol_;
    QLabel* name_;
    QLabel* timing_;
    CommandPicker* role_;
    LabelRow* stereo_;
    ChannelMixerControl* mixer_;
    CommandButton* select_;
    LabelRow* localOutput_;
    CommandMenuButton* trimMenu_;
    SpeakerChannelCardPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
