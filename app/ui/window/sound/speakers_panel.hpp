#pragma once

#include <QWidget>
#include <memory>
#include <utility>

#include "app/presenters/window/sound/speakers_panel_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class AdaptiveGridLayout;
class ChipLabel;
class CommandButton;
class LabelRow;
class MacSoundSwitches;
class SpeakerChannelCard;

// The speakers panel: the computer-sound card, the mixer header, the channel
// cards or the empty state, and the two notes. The sound workspace shows one
// and the control center's audio page another; both apply the same
// presentation. GUI thread only.
class SpeakersPanel : public QWidget {
public:
    explicit SpeakersPanel(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SpeakersPanelPresentation& presentation);
    MacSoundSwitches* switches() const { return switches_; }
    SpeakerChannelCard* card(std::size_t index) const;

private:
    CommandSink sink_;
    LabelRow* title_;
    ChipLabel* badge_;
    CommandButton* pause_;
    MacSoundSwitches* switches_;
    LabelRow* skinHeading_;
    ChipLabel* skinMode_;
    QWidget* skinRow_;
    QLabel* skinTitle_;
    QLabel* skinCharacter_;
    CommandButton* skinApply_;
    QLabel* skinStatus_;
    QLabel* skinCaption_;
    LabelRow* isolation_;
    QLabel* mixerTitle_;
    CommandButton* clearSolo_;
    CommandButton* resetMixer_;
    LabelRow* caution_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    AdaptiveGridLayout* cardsLayout_;
    std::unique_ptr<KeyedRows<std::pair<DeviceID, std::size_t>, SpeakerChannelCard>> cards_;
    std::vector<LabelRow*> notes_;
    SpeakersPanelPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
