/*
 * Declares a sidebar section that is built once and refreshed with whole presentations. The
 * controls report through the sink given at construction, and apply() feeds them new state.
 */
#pragma once

#include <QWidget>

#include "app/presenters/window/connection_settings_presenter.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/command_toggle.hpp"

class QLabel;

namespace quorvel {

class ReservedLinesLabel;

// The sidebar's always-open "빠른 연결" section. GUI thread only.
class QuickConnectionSection : public QWidget {
public:
    explicit QuickConnectionSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const QuickConnectionPresentation& presentation);

private:
    QLabel* heading_;
    CommandButton* qr_;
    CommandCheckBox* automaticReconnect_;
    QLabel* windowCaption_;
    CommandPicker* window_;
    ReservedLinesLabel* windowNote_;
    CommandPicker* timeout_;
    // The presentation shown last; apply() compares against it, and it means nothing until
    // applied_ is true.
    QuickConnectionPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
