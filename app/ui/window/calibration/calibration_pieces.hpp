/*
 * Declares the building blocks of the calibration panel. They share one pattern: a constructor
 * that builds the children and an apply() that copies a presentation into them, with no other way
 * to set content. Those that can issue commands take a CommandSink when constructed. The child
 * pointers are not deleted by these classes; they belong to the Qt parent tree.
 */
#pragma once

#include <QWidget>

#include "app/presenters/window/calibration/calibration_panel_presenter.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;
class QProgressBar;

namespace quorvel {

class CommandButton;
class CommandMenuButton;
class CommandPicker;
class LabelRow;
class SpeakerRoleControl;

// A measurement row of the calibration panel: its button and its status.
class AcousticMeasurementRow : public QWidget {
public:
    // The sink is taken by value and moved on to the single button.
    AcousticMeasurementRow(CommandSink sink, int statusLines, QWidget* parent = nullptr);
    void apply(const AcousticMeasurementRowPresentation& presentation);
    CommandButton* button() const { return button_; }

private:
    CommandButton* button_;
    LabelRow* status_;
};

// One output channel's row in the calibration panel's computer-sound card.
class SpeakerTrimRow : public QWidget {
public:
    explicit SpeakerTrimRow(CommandSink sink, QWidget* parent = nullptr);
    void apply(const SpeakerTrimRowPresentation& presentation);

private:
    QLabel* symbol_;
    QLabel* name_;
    CommandPicker* role_;
    QLabel* stereo_;
    CommandMenuButton* menu_;
    QLabel* timing_;
    QLabel* health_;
    // The symbol last drawn into symbol_; apply() redraws the pixmap only when the new one differs
    // from it.
    LabelPresentation shownSymbol_;
};

// One device clock: the phase dot, the name with the phase, the clock line.
class DeviceClockRow : public QWidget {
public:
    // Takes no sink because the row only displays and has nothing to press.
    explicit DeviceClockRow(QWidget* parent = nullptr);
    void apply(const DeviceClockRowPresentation& presentation);

private:
    QLabel* dot_;
    QLabel* title_;
    QLabel* detail_;
    // Empty until the first apply(), which tells "nothing painted yet" apart from every real
    // colour.
    std::optional<ColourRole> dotColour_;
};

// The camera measurement in progress.
class CameraCalibrationProgressBlock : public QWidget {
public:
    explicit CameraCalibrationProgressBlock(CommandSink sink, QWidget* parent = nullptr);
    void apply(const CameraCalibrationProgressPresentation& presentation);

private:
    LabelRow* title_;
    QLabel* count_;
    QProgressBar* bar_;
    QLabel* detail_;
    CommandButton* cancel_;
};

// The proposal under review with its two buttons.
class CalibrationProposalBlock : public QWidget {
public:
    explicit CalibrationProposalBlock(CommandSink sink, QWidget* parent = nullptr);
    void apply(const CalibrationProposalReviewPresentation& presentation);
    CommandButton* keepButton() const { return keep_; }

private:
    LabelRow* title_;
    QLabel* confidence_;
    QLabel* explanation_;
    QLabel* reference_;
    QLabel* order_;
    QLabel* placements_;
    // Shown only while the presentation carries a validating text; it sits ahead of the two
    // buttons in their row.
    QLabel* validating_;
    CommandButton* keep_;
    CommandButton* apply_;
};

// One receiver display's fine-tuning card.
class DisplayFineTuningCard : public CardFrame {
public:
    explicit DisplayFineTuningCard(CommandSink sink, QWidget* parent = nullptr);
    void apply(const DisplayFineTuningCardPresentation& presentation);
    CommandMenuButton* colourMenu() const { return colour_; }
    SpeakerRoleControl* speakerRole() const { return speakerRole_; }

private:
    QLabel* symbol_;
    QLabel* name_;
    QLabel* info_;
    CommandButton* disconnect_;
    CommandButton* presentation_;
    CommandMenuButton* mode_;
    CommandMenuButton* colour_;
    CommandMenuButton* position_;
    SpeakerRoleControl* speakerRole_;
    // The name of the symbol last drawn, kept so that an unchanged card does not render its pixmap
    // again.
    std::string shownSymbol_;
};

}  // namespace quorvel
