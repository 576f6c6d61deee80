/*
 * Shows the model's pending dialogs one at a time. ConfirmationDialog displays a presentation and
 * reports the index of a chosen button; ConfirmationDialogHost owns the standing dialog together
 * with its session and turns a choice or a dismissal into a session call made through the runner.
 * Handlers act only while their dialog is the current one and is not being closed by the host.
 * When the host closes a dialog itself, it cuts those handlers off first, so the session does not
 * take it for the user's dismissal.
 */
#include "app/ui/window/confirmation_dialog.hpp"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/reserved_lines_label.hpp"

namespace quorvel {

ConfirmationDialog::ConfirmationDialog(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setMinimumWidth(420);
    setMaximumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(14);
    title_ = new ReservedLinesLabel(4);
    title_->setReservesHeight(false);
    title_->setObjectName(QStringLiteral("host.dialog.title"));
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    layout->addWidget(title_);
    buttonLayout_ = new QVBoxLayout;
    buttonLayout_->setSpacing(8);
    layout->addLayout(buttonLayout_);
    message_ = new ReservedLinesLabel(8);
    message_->setReservesHeight(false);
    message_->setObjectName(QStringLiteral("host.dialog.message"));
    applyTextLook(message_, ColourRole::secondary, TextStyle::caption, false, message_->font());
    layout->addWidget(message_);
}

void ConfirmationDialog::apply(const HostDialogPresentation& p) {
    if (applied_ && p == presentation_) return;
    const bool buttonsChanged = !applied_ || p.buttons != presentation_.buttons;
    applied_ = true;
    setObjectNameIfChanged(this, qs(p.objectName));
    // A title bar has one line, so the flattened text is both compared and set.
    const QString windowTitleText = ElidedLabel::oneLine(qs(p.title));
    if (windowTitle() != windowTitleText) {
        countWidgetWrite();
        setWindowTitle(windowTitleText);
    }
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(message_, qs(p.message));
    setAccessibleNameIfChanged(this, qs(p.title));
    setAccessibleDescriptionIfChanged(this, qs(p.message));
    if (buttonsChanged) {
        countWidgetWrite();
        // The button being clicked may be among these, as a choice can lead to a new render.
        // Deletion therefore waits for the event loop, while the layout lets go of the button at
        // once.
        for (auto* button : buttons_) {
            buttonLayout_->removeWidget(button);
            button->hide();
            button->deleteLater();
        }
        buttons_.clear();
        for (std::size_t i = 0; i < p.buttons.size(); ++i) {
            const auto& choice = p.buttons[i];
            auto* button = new QPushButton;
            button->setObjectName(qs(choice.objectName));
            // A receiver's name may be any length: the label is cut, the
            // accessible name and the tip keep it whole.
            button->setText(buttonLabel(qs(choice.title), button->font(), kButtonLabelWidth));
            button->setAccessibleName(qs(choice.title));
            button->setToolTip(plainToolTip(qs(choice.title)));
            button->setAutoDefault(false);
            if (choice.role == HostDialogButtonRole::destructive) {
                button->setStyleSheet(
                    buttonStyleSheet(ButtonStyle::prominent)
                        .replace(QStringLiteral("#1e6fe8"), QStringLiteral("#d70015"))
                        .replace(QStringLiteral("#1a62cf"), QStringLiteral("#b80012")));
            } else if (choice.role == HostDialogButtonRole::normal) {
                button->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
            }
            // Cancel takes the same path as Escape: reject() emits finished, which the host turns
            // into session.close(). Other buttons report their index and leave the dialog
            // standing.
            if (choice.role == HostDialogButtonRole::cancel) {
                connect(button, &QPushButton::clicked, this, &QDialog::reject);
            } else {
                connect(button, &QPushButton::clicked, this, [this, i] {
                    if (onChoice) onChoice(i);
                });
            }
            buttonLayout_->addWidget(button);
            buttons_.push_back(button);
        }
    }
    presentation_ = p;
}

ConfirmationDialogHost::ConfirmationDialogHost(QWidget* window, Runner run)
    : window_(window), run_(std::move(run)) {}

// The parent window may have deleted the widget already; the guarded pointer is then null.
// Otherwise the flag is set first, so a handler that runs during deletion does nothing.
ConfirmationDialogHost::~ConfirmationDialogHost() {
    if (current_ && current_->widget) {
        current_->closing = true;
        delete current_->widget.data();
    }
}

void ConfirmationDialogHost::apply(const std::vector<HostDialogPresentation>& dialogs) {
    const HostDialogPresentation* first = dialogs.empty() ? nullptr : &dialogs.front();
    // Only the front of the list counts. With A showing, the list [B, A] closes A and opens B,
    // while [A, B] keeps A and updates it in place if its content differs.
    if (current_ && (first == nullptr || first->id != current_->session.dialog().id)) {
        closeQuietly();
    }
    if (first == nullptr) return;
    if (!current_) return open(*first);
    if (!(current_->session.dialog() == *first)) {
        current_->session.update(*first);
        if (current_->widget) current_->widget->apply(*first);
    }
}

void ConfirmationDialogHost::open(const HostDialogPresentation& dialog) {
    countWidgetWrite();
    QWidget* parent =
        dialog.belongsToControlCenter && controlCenterSheet_ ? controlCenterSheet_ : window_;
    auto* widget = new ConfirmationDialog(parent);
    current_ = std::make_unique<Shown>(Shown{HostDialogSession(dialog), widget});
    // Serves the handlers as the identity of this dialog. They compare it with current_ before
    // reading through it, because the object may be gone by then; the order of the two tests
    // matters.
    Shown* shown = current_.get();
    widget->onChoice = [this, shown](std::size_t button) {
        if (current_.get() != shown || shown->closing) return;
        // The inner function holds the bare pointer without testing it again, so it relies on run_
        // calling it while this Shown still exists.
        run_([shown, button](HostWindowCommandContext context) {
            shown->session.choose(button, context);
        });
    };
    QObject::connect(widget, &QDialog::finished, widget, [this, shown](int) {
        if (current_.get() != shown || shown->closing) return;
        run_([shown](HostWindowCommandContext context) { shown->session.close(context); });
    });
    // Filled before it opens, so it appears with its text and buttons in place. open() returns at
    // once, and the answer arrives through the handlers.
    widget->apply(dialog);
    widget->open();
}

// Needs a current dialog, which apply() has checked. current_ is emptied before the widget closes,
// so code that runs during the closing finds no dialog standing.
void ConfirmationDialogHost::closeQuietly() {
    countWidgetWrite();
    current_->closing = true;
    QPointer<ConfirmationDialog> widget = current_->widget;
    current_.reset();
    if (!widget) return;
    // Closed because its field was cleared: nothing of it runs any more.
    widget->onChoice = nullptr;
    // done() emits finished, which the handler from open() would otherwise receive as a dismissal
    // by the user.
    QObject::disconnect(widget.data(), &QDialog::finished, nullptr, nullptr);
    // The dialog may be the one whose button is being handled.
    widget->done(QDialog::Rejected);
    widget->deleteLater();
}

}  // namespace quorvel
