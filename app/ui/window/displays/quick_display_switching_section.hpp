#pragma once

#include <QWidget>

#include "app/presenters/window/displays/quick_display_switching_presenter.hpp"
#include "app/ui/window/command_sink.hpp"

class QLabel;

namespace quorvel {

class CommandButton;
class CommandPicker;
class LabelRow;

// The quick display switching section: the header, the target row (ring
// buttons and the target menu), the three moves and the note. On the
// displays page and in the control center alike. GUI thread only.
class QuickDisplaySwitchingSection : public QWidget {
public:
    explicit QuickDisplaySwitchingSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const QuickDisplaySwitchingPresentation& presentation);

    CommandButton* previous() const { return previous_; }
    CommandButton* next() const { return next_; }
    CommandPicker* target() const { return target_; }
    CommandButton* moveCursor() const { return moveCursor_; }
    CommandButton* sendWindow() const { return sendWindow_; }
    CommandButton* returnWindow() const { return returnWindow_; }
    LabelRow* note() const { return note_; }

private:
    LabelRow* title_;
    QLabel* caption_;
    CommandButton* previous_;
    CommandPicker* target_;
    CommandButton* next_;
    CommandButton* moveCursor_;
    CommandButton* sendWindow_;
    CommandButton* returnWindow_;
    LabelRow* note_;
    QuickDisplaySwitchingPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
