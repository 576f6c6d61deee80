#pragma once

#include <optional>

#include "app/presenters/window/home/connected_devices_presenter.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;
class QPushButton;

namespace quorvel {

class ChipLabel;
class CommandPicker;
class LabelRow;

// One connected device's card: the header button that makes it the quick
// control target, the phase and presentation chips, the channel and the
// session-mode switch or its progress line. GUI thread only.
class ConnectedDeviceCard : public CardFrame {
public:
    explicit ConnectedDeviceCard(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ConnectedDeviceCardPresentation& presentation);

    QPushButton* selectButton() const { return select_; }
    QLabel* name() const { return name_; }
    QLabel* roleText() const { return role_; }
    ChipLabel* phaseChip() const { return phase_; }
    ChipLabel* presentationChip() const { return presentation_; }
    LabelRow* channel() const { return channel_; }
    CommandPicker* modePicker() const { return mode_; }
    QWidget* progressRow() const { return progress_; }
    const ConnectedDeviceCardPresentation& shown() const { return shown_; }

private:
    CommandSink sink_;
    QPushButton* select_;
    QLabel* roleSymbol_;
    QLabel* name_;
    QLabel* role_;
    QLabel* mark_;
    ChipLabel* phase_;
    ChipLabel* presentation_;
    LabelRow* channel_;
    QWidget* divider_;
    CommandPicker* mode_;
    QWidget* progress_;
    ConnectedDeviceCardPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
