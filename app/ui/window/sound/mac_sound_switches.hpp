#pragma once

#include <QWidget>

#include "app/presenters/window/sound/speakers_panel_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/command_toggle.hpp"

class QLabel;
class QVBoxLayout;

namespace quorvel {

class CommandButton;
class GroupVolumeControl;
class LabelRow;

// The part both computer-sound cards share: the computer's-speaker switch, the
// group volume, the status line, the capture settings button and the output
// line. The main switch belongs to each card's header and is made here for
// it (`soundSwitch()`). GUI thread only.
class MacSoundSwitches : public QWidget {
public:
    // `statusLines` is how many lines the status reserves (0: it wraps).
    MacSoundSwitches(CommandSink sink, int statusLines, QWidget* parent = nullptr);

    void apply(const MacSoundSwitchesPresentation& presentation);
    CommandSwitch* soundSwitch() const { return soundSwitch_; }
    CommandSwitch* macSpeakerSwitch() const { return macSpeakerSwitch_; }
    GroupVolumeControl* volume() const { return volume_; }
    // Where a card puts what stands between the volume and the status.
    QVBoxLayout* middle() const { return middle_; }

private:
    CommandSwitch* soundSwitch_;
    CommandSwitch* macSpeakerSwitch_;
    GroupVolumeControl* volume_;
    QVBoxLayout* middle_;
    LabelRow* status_;
    int statusLines_;
    CommandButton* captureSettings_;
    QLabel* outputDetail_;
};

}  // namespace quorvel
