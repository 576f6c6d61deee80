/*
 * Builds a sheet of fixed instructions with buttons that send commands. All its text, including
 * the steps made from the install folder, is set in the constructor, so later snapshots change
 * nothing. The close and done buttons send the same dismiss command, and the other two ask for a
 * place to be opened. The sheet does not close itself or open anything; it leaves both to whoever
 * handles the sink.
 */
#include "app/ui/window/removal_guide_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = RemovalGuideSheetTexts;

namespace {

// The button has no parent yet; it gets one when its layout joins the sheet's. Auto-default is off
// so that, in a dialog, Return does not press whichever button has the focus.
QPushButton* button(std::string_view text, const char* objectName) {
    auto* out = new QPushButton(qs(text));
    out->setObjectName(QString::fromUtf8(objectName));
    out->setAutoDefault(false);
    return out;
}

QLabel* wrapped(std::string_view text, ColourRole colour, TextStyle style) {
    auto* label = plainLabel();
    label->setText(qs(text));
    label->setWordWrap(true);
    // A path is selectable, so the user can copy it.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextLook(label, colour, style, false, label->font());
    return label;
}

}  // namespace

// installFolder is read only during construction, so showing another folder takes a new sheet.
RemovalGuideSheet::RemovalGuideSheet(QWidget* window, CommandSink sink,
                                     const std::string& installFolder)
    : HostSheet(window), sink_(std::move(sink)) {
    auto* layout = frameSheet("host.removal-guide", T::title, T::width, 22);

    auto* header = new QHBoxLayout;
    // The stretch of 1 gives the title the spare width and pushes the close button to the far
    // edge.
    header->addLayout(sheetTitleLine(T::title, T::symbol), 1);
    close_ = button(T::close, "host.removal-guide.close");
    header->addWidget(close_);
    layout->addLayout(header);

    layout->addWidget(wrapped(T::introduction, ColourRole::secondary, TextStyle::body));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(6);
    for (const auto& step : removalGuideSteps(installFolder)) {
        steps->addWidget(wrapped(step, ColourRole::primary, TextStyle::body));
    }
    layout->addLayout(steps);
    layout->addWidget(wrapped(T::caution, ColourRole::secondary, TextStyle::caption));

    auto* buttons = new QHBoxLayout;
    applications_ = button(T::openApplicationsFolder, "host.removal-guide.applications-folder");
    keychain_ = button(T::openKeychainAccess, "host.removal-guide.keychain");
    done_ = button(T::done, "host.removal-guide.done");
    // This changes only the look; the button does not become the dialog's default.
    done_->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
    buttons->addWidget(applications_);
    buttons->addWidget(keychain_);
    buttons->addStretch(1);
    buttons->addWidget(done_);
    layout->addLayout(buttons);

    // One handler serves both buttons. It reaches sink_ through this, and passing this as the
    // connection's context drops the connection when the sheet is destroyed.
    const auto dismiss = [this] { sink_(WindowCommand::DismissSheet{HostSheetID::removalGuide}); };
    connect(close_, &QPushButton::clicked, this, dismiss);
    connect(done_, &QPushButton::clicked, this, dismiss);
    connect(applications_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::OpenApplicationsFolder{}); });
    connect(keychain_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::OpenKeychainAccess{}); });
}

// Empty because nothing on the sheet depends on the snapshot or the view state.
void RemovalGuideSheet::apply(const HostWindowSnapshot&, const HostRootViewState&) {}

}  // namespace quorvel
