#pragma once

#include <QWidget>
#include <vector>

#include "app/presenters/window/advanced/head_pointer_section_presenter.hpp"
#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/command_toggle.hpp"
#include "app/ui/window/keyed_rows.hpp"

class QLabel;
class QPushButton;

namespace quorvel {

class CommandButton;
class LabelRow;
class ReservedLinesLabel;

// The head-pointer section of the advanced page: header with the switch,
// the status line, and while the feature is on the screen cards, the reset
// row and the help text. GUI thread only.
class HeadPointerSection : public QWidget {
public:
    explicit HeadPointerSection(CommandSink sink, QWidget* parent = nullptr);

    void apply(const HeadPointerSectionPresentation& presentation);

    CommandSwitch* enabledSwitch() const { return switch_; }
    LabelRow* status() const { return status_; }
    QWidget* body() const { return body_; }
    std::vector<QPushButton*> cards() const;
    CommandButton* reset() const { return reset_; }
    CommandButton* permission() const { return permission_; }

private:
    CommandSink sink_;
    QLabel* title_;
    QLabel* caption_;
    CommandSwitch* switch_;
    LabelRow* status_;
    QWidget* body_;
    KeyedRows<DeviceID, QWidget> cards_;
    CommandButton* reset_;
    CommandButton* permission_;
    ReservedLinesLabel* help_;
    HeadPointerSectionPresentation presentation_;
    bool applied_ = false;
};

}  // namespace quorvel
