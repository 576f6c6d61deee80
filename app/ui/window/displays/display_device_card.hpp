#pragma once

#include "app/presenters/window/displays/display_device_cards_presenter.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;

namespace quorvel {

class ChipLabel;
class CommandButton;
class CommandMenuButton;
class LabelRow;
class SpeakerRoleControl;

// One receiver display's card on the displays page and in the control
// center. GUI thread only.
class DisplayDeviceCard : public CardFrame {
public:
    explicit DisplayDeviceCard(CommandSink sink, QWidget* parent = nullptr);

    void apply(const DisplayDeviceCardPresentation& presentation);

    QLabel* name() const { return name_; }
    QLabel* modeLine() const { return modeLine_; }
    QLabel* capLine() const { return capLine_; }
    CommandButton* cursor() const { return cursor_; }
    CommandButton* sendWindow() const { return sendWindow_; }
    SpeakerRoleControl* speakerRole() const { return speakerRole_; }
    CommandButton* presentationButton() const { return presentation_; }
    CommandMenuButton* brightness() const { return brightness_; }
    CommandMenuButton* quality() const { return quality_; }
    LabelRow* mirroredNote() const { return note_; }
    CommandMenuButton* more() const { return more_; }
    QLabel* status() const { return status_; }

private:
    QLabel* symbol_;
    QLabel* name_;
    QLabel* modeLine_;
    QLabel* capLine_;
    ChipLabel* badge_;
    CommandButton* cursor_;
    CommandButton* sendWindow_;
    SpeakerRoleControl* speakerRole_;
    CommandButton* presentation_;
    CommandMenuButton* brightness_;
    CommandMenuButton* quality_;
    LabelRow* note_;
    CommandMenuButton* more_;
    QLabel* status_;
    DisplayDeviceCardPresentation shown_;
    bool applied_ = false;
};

}  // namespace quorvel
