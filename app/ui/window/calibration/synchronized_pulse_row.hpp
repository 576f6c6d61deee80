#pragma once

#include <QWidget>

#include "app/presenters/window/calibration/synchronized_pulse_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

class CommandButton;
class LabelRow;

// The synchronized pulse: its start or stop button beside its status, and
// the caution under them. GUI thread only.
class SynchronizedPulseRow : public QWidget {
public:
    explicit SynchronizedPulseRow(CommandSink sink, QWidget* parent = nullptr);
    void apply(const SynchronizedPulsePresentation& presentation);
    CommandButton* button() const { return button_; }

private:
    CommandButton* button_;
    LabelRow* status_;
    LabelRow* caution_;
};

}  // namespace quorvel
