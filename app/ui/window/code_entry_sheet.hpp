#pragma once

#include "app/presenters/window/code_entry_sheet_presenter.hpp"
#include "app/ui/window/sheet_host.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

// The sheet where the user types the six digits the receiver shows. The
// field shows the model's form of the code: every keystroke goes to the
// model, whose answer replaces the text only where it differs (the caret
// then stands after the last digit). Return in the field submits whatever
// it holds; neither button answers Return. Escape, like "취소", ends the
// pairing. Under the field stands the model's status line, which the sheet
// covers: what became of the code. GUI thread only.
class CodeEntrySheet final : public HostSheet {
public:
    CodeEntrySheet(QWidget* window, CommandSink sink);

    void apply(const HostWindowSnapshot& snapshot, const HostRootViewState& viewState) override;

    QLineEdit* field() const { return field_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    CommandSink sink_;
    QLineEdit* field_;
    QLabel* status_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace quorvel
