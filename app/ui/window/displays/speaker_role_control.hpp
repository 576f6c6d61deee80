#pragma once

#include <QWidget>

#include "app/presenters/window/displays/speaker_role_control_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

namespace quorvel {

class CommandButton;

// The speaker-role control of one display: the add or re-prepare button,
// the preparing row, or nothing (then it hides). GUI thread only.
class SpeakerRoleControl : public QWidget {
public:
    explicit SpeakerRoleControl(CommandSink sink, QWidget* parent = nullptr);

    void apply(const SpeakerRoleControlPresentation& presentation);

    CommandButton* button() const { return button_; }
    QWidget* preparingRow() const { return preparing_; }

private:
    CommandButton* button_;
    QWidget* preparing_;
    SpeakerRoleControlPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
