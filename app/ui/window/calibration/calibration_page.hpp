/*
 * Holds one page's widgets and takes their content from the HostWindowPresentation passed to
 * apply(). The widgets are plain pointers that this class does not delete, so their lifetime rests
 * with the Qt parent tree. The three KeyedRows objects are owned here and keep their rows under a
 * DeviceID.
 */
#pragma once

#include <memory>

#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/keyed_rows.hpp"
#include "app/ui/window/workspace_page.hpp"

class QLabel;
class QBoxLayout;

namespace quorvel {

class AcousticMeasurementRow;
class CalibrationProposalBlock;
class CameraCalibrationProgressBlock;
class CardFrame;
class CommandButton;
class DeviceClockRow;
class DisplayFineTuningCard;
class LabelRow;
class LeftSpeakerChoiceBlock;
class MacSoundSwitches;
class RoomMeasurementSection;
class SpeakerTrimRow;
class SynchronizedPulseRow;

// The advanced workspace's calibration panel, in the order its presenter
// gives. The header shows its title beside the actions while they fit, and
// above them otherwise. GUI thread only.
class CalibrationPage : public WorkspacePage {
public:
    explicit CalibrationPage(const CommandSink& sink, QWidget* parent = nullptr);
    void apply(const HostWindowPresentation& presentation) override;
    MacSoundSwitches* switches() const { return switches_; }
    CalibrationProposalBlock* proposal() const { return proposal_; }
    AcousticMeasurementRow* listener() const { return listener_; }
    RoomMeasurementSection* room() const { return room_; }
    CommandButton* applyToDisplays() const { return applyToDisplays_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeHeader();

    CommandSink sink_;
    // A QBoxLayout can switch between a row and a column at run time, so the header can change its
    // arrangement without being rebuilt.
    QBoxLayout* header_;
    QLabel* title_;
    CommandButton* speakerTest_;
    CommandButton* applyToDisplays_;
    CommandButton* cameraAutoFit_;
    LabelRow* cameraStatus_;
    LabelRow* speakerTestStatus_;
    // This row and listener_ belong to the page directly; room_ builds a further one of its own,
    // reached through its measurement().
    AcousticMeasurementRow* distance_;
    AcousticMeasurementRow* listener_;
    RoomMeasurementSection* room_;
    QLabel* macSoundSymbol_;
    MacSoundSwitches* switches_;
    LabelRow* layoutTitle_;
    CommandButton* restoreRecommended_;
    std::unique_ptr<KeyedRows<DeviceID, SpeakerTrimRow>> trims_;
    SynchronizedPulseRow* pulse_;
    QWidget* clocks_;
    LabelRow* clockHeading_;
    std::unique_ptr<KeyedRows<DeviceID, DeviceClockRow>> clockRows_;
    // The block inside does not show or hide itself in its own apply(), so whether it is on screen
    // has to be decided outside it. The progress and proposal pairs below work the same way.
    CardFrame* choiceFrame_;
    LeftSpeakerChoiceBlock* choice_;
    CardFrame* progressFrame_;
    CameraCalibrationProgressBlock* progress_;
    CardFrame* proposalFrame_;
    CalibrationProposalBlock* proposal_;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    std::unique_ptr<KeyedRows<DeviceID, DisplayFineTuningCard>> displays_;
    std::string macSoundSymbolShown_;
};

}  // namespace quorvel
