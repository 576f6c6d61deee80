#pragma once

#include <QWidget>
#include <memory>

#include "app/presenters/window/calibration/room_measurement_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/command_toggle.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;

namespace quorvel {

class AcousticMeasurementRow;
class CardFrame;
class CommandButton;
class LabelRow;

// One measured speaker of the room review: its name and review line, its
// gains and verdicts, and its two answers while its proposal waits.
class RoomCorrectionRow : public QWidget {
public:
    explicit RoomCorrectionRow(CommandSink sink, QWidget* parent = nullptr);
    void apply(const RoomCorrectionRowPresentation& presentation);
    CommandButton* approveButton() const { return approve_; }
    CommandButton* rejectButton() const { return reject_; }

private:
    QLabel* name_;
    LabelRow* phase_;
    QLabel* gains_;
    QLabel* verdicts_;
    CommandButton* approve_;
    CommandButton* reject_;
};

// The calibration panel's room measurement: its row, the ambience switch
// with its status, and the review card while measured speakers exist. GUI
// thread only.
class RoomMeasurementSection : public QWidget {
public:
    explicit RoomMeasurementSection(CommandSink sink, QWidget* parent = nullptr);
    void apply(const RoomMeasurementPresentation& presentation);

    AcousticMeasurementRow* measurement() const { return measurement_; }
    CommandSwitch* ambience() const { return ambience_; }
    CardFrame* review() const { return reviewFrame_; }
    CommandButton* approveAll() const { return approveAll_; }
    CommandButton* rejectAll() const { return rejectAll_; }
    // The review row of `speaker`, or null.
    RoomCorrectionRow* row(const DeviceID& speaker) const;

private:
    CommandSink sink_;
    AcousticMeasurementRow* measurement_;
    CommandSwitch* ambience_;
    LabelRow* ambienceStatus_;
    CardFrame* reviewFrame_;
    LabelRow* heading_;
    LabelRow* reviewStatus_;
    std::unique_ptr<KeyedRows<DeviceID, RoomCorrectionRow>> rows_;
    CommandButton* approveAll_;
    CommandButton* rejectAll_;
};

}  // namespace quorvel
