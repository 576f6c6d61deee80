#pragma once

#include <QWidget>
#include <memory>

#include "app/presenters/window/sound/audio_only_devices_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class CardFrame;
class CommandButton;
class LabelRow;
class LeftSpeakerChoiceBlock;
class SynchronizedPulseRow;

// One speaker-only device: its phase badge, name, roles and phase, and the
// safe disconnect. GUI thread only.
class AudioOnlyDeviceRow : public QWidget {
public:
    explicit AudioOnlyDeviceRow(CommandSink sink, QWidget* parent = nullptr);
    void apply(const AudioOnlyDeviceRowPresentation& presentation);

private:
    QLabel* badge_;
    QLabel* name_;
    QLabel* detail_;
    CommandButton* disconnect_;
    std::optional<ColourRole> badgeColour_;
};

// The sound workspace's speaker-only devices: the header, the synchronized
// pulse while no display is connected, the left/right test card and the
// rows. GUI thread only.
class AudioOnlyDevicesSection : public QWidget {
public:
    explicit AudioOnlyDevicesSection(CommandSink sink, QWidget* parent = nullptr);
    void apply(const AudioOnlyDevicesPresentation& presentation);
    LeftSpeakerChoiceBlock* leftSpeakerChoice() const { return choice_; }

private:
    CommandSink sink_;
    QLabel* title_;
    LabelRow* badge_;
    SynchronizedPulseRow* pulse_;
    CommandButton* testButton_;
    LabelRow* testStatus_;
    CardFrame* choiceFrame_;
    LeftSpeakerChoiceBlock* choice_;
    std::unique_ptr<KeyedRows<DeviceID, AudioOnlyDeviceRow>> rows_;
    AudioOnlyDevicesPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
