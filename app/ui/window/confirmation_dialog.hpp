#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "app/presenters/window/confirmation_dialogs_presenter.hpp"

class QPushButton;
class QVBoxLayout;

namespace quorvel {

class ReservedLinesLabel;

// One confirmation: its title, its buttons in order (the cancel one last)
// and its message, all plain text. Window-modal over its parent, opened
// with open(). A choice reports its index; Escape, the close button and the
// cancel button reject. GUI thread only.
class ConfirmationDialog : public QDialog {
public:
    std::function<void(std::size_t button)> onChoice;

    explicit ConfirmationDialog(QWidget* parent);

    void apply(const HostDialogPresentation& presentation);
    // The dialog's buttons, in the presentation's order.
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

    static constexpr int kButtonLabelWidth = 380;

private:
    ReservedLinesLabel* title_;
    ReservedLinesLabel* message_;
    QVBoxLayout* buttonLayout_;
    std::vector<QPushButton*> buttons_;
    HostDialogPresentation presentation_;
    bool applied_ = false;
};

// Shows the confirmations one at a time, in their attach order: the first
// whose field is set opens, the others wait until it closes. A dialog
// closes as soon as its field is cleared, whoever clears it; a dialog of
// the control center opens over its sheet while the sheet is open. GUI
// thread only.
class ConfirmationDialogHost {
public:
    // Runs a dialog session's step in the window's command context, then the
    // window renders again from the model.
    using Runner = std::function<void(const std::function<void(HostWindowCommandContext)>&)>;

    ConfirmationDialogHost(QWidget* window, Runner run);
    ~ConfirmationDialogHost();

    void apply(const std::vector<HostDialogPresentation>& dialogs);
    // The control-center sheet while it is open, else null.
    void setControlCenterSheet(QWidget* sheet) { controlCenterSheet_ = sheet; }

    ConfirmationDialog* current() const { return current_ ? current_->widget : nullptr; }

private:
    struct Shown {
        HostDialogSession session;
        QPointer<ConfirmationDialog> widget;
        bool closing = false;
    };

    void open(const HostDialogPresentation& dialog);
    void closeQuietly();

    QWidget* window_;
    Runner run_;
    QWidget* controlCenterSheet_ = nullptr;
    std::unique_ptr<Shown> current_;
};

}  // namespace quorvel
