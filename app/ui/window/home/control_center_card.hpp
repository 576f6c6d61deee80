#pragma once

#include <QWidget>

#include "app/presenters/window/home/control_center_card_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;

namespace quorvel {

class CommandButton;
class LabelRow;

// The home page's control-center card: one row of the symbol, the title
// over the model's status line, the open button and the device count over
// the supported range. GUI thread only.
class ControlCenterCard : public QWidget {
public:
    explicit ControlCenterCard(CommandSink sink, QWidget* parent = nullptr);

    void apply(const ControlCenterCardPresentation& presentation);

    CommandButton* openButton() const { return open_; }
    QLabel* count() const { return count_; }
    LabelRow* status() const { return status_; }

private:
    QLabel* symbol_;
    QLabel* title_;
    LabelRow* status_;
    CommandButton* open_;
    QWidget* countColumn_;
    QLabel* count_;
    QLabel* summary_;
    ControlCenterCardPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
