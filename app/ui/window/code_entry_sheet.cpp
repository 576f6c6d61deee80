/*
 * Builds the sheet as one centred column and links it to the model in both directions. Outwards,
 * the field and the two buttons turn typing, Return and clicks into commands for the sink.
 * Inwards, apply() turns a snapshot into a presentation and writes the code, the confirm button's
 * state and the status text from it. The sheet does not judge the code itself: whether it may be
 * confirmed comes with the presentation.
 */
#include "app/ui/window/code_entry_sheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = CodeEntrySheetTexts;

// The sink must hold a callable: the handlers below call it untested, and an empty std::function
// throws std::bad_function_call.
CodeEntrySheet::CodeEntrySheet(QWidget* window, CommandSink sink)
    : HostSheet(window), sink_(std::move(sink)) {
    auto* layout = frameSheet("host.code-entry", T::title, T::width, 24);

    auto* symbol = new QLabel;
    symbol->setPixmap(symbolPixmap(T::symbol, ColourRole::blue, T::symbolSize));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title = plainLabel();
    title->setText(qs(T::title));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = fontFor(TextStyle::headline, title->font(), true);
    // Scaling needs a font sized in points, because Qt reports -1 for one sized in pixels. A 12
    // point headline becomes 15 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* instruction = plainLabel();
    instruction->setText(qs(T::instruction));
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignCenter);
    applyTextLook(instruction, ColourRole::secondary, TextStyle::body, false, instruction->font());
    layout->addWidget(instruction);

    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("host.code-entry.field"));
    field_->setPlaceholderText(qs(T::placeholder));
    field_->setAccessibleName(qs(T::fieldName));
    field_->setAlignment(Qt::AlignCenter);
    field_->setFixedWidth(T::fieldWidth);
    QFont digits = monospacedDigitsFont(field_->font());
    digits.setPointSize(T::fieldPointSize);
    digits.setWeight(QFont::DemiBold);
    field_->setFont(digits);
    // The model keeps the digits: every keystroke, paste and drop goes to it.
    // textChanged, not textEdited: an accessibility client's text counts as
    // typed too; the model's own answer is written with signals blocked.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        sink_(WindowCommand::SetPairingCode{text.toStdString()});
    });
    // Not tied to the confirm button's enabled state, so the submit command can arrive while that
    // button is disabled.
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { sink_(WindowCommand::SubmitPairingCode{}); });
    layout->addWidget(field_, 0, Qt::AlignHCenter);

    status_ = plainLabel();
    status_->setObjectName(QStringLiteral("host.code-entry.status"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignCenter);
    applyTextLook(status_, ColourRole::secondary, TextStyle::caption, false, status_->font());
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new QPushButton(qs(T::cancel));
    cancel_->setObjectName(QStringLiteral("host.code-entry.cancel"));
    // Inside a QDialog a push button is auto-default unless told otherwise, and Return in the
    // field would then press one as well as submit.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::CancelPairing{}); });
    buttons->addWidget(cancel_);
    confirm_ = new QPushButton(qs(T::confirm));
    confirm_->setObjectName(QStringLiteral("host.code-entry.confirm"));
    confirm_->setAutoDefault(false);
    confirm_->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
    // Stays disabled until the first apply() brings the model's verdict.
    confirm_->setEnabled(false);
    connect(confirm_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::SubmitPairingCode{}); });
    buttons->addWidget(confirm_);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    field_->setFocus();
}

// If the user types "12a" and the model keeps "12", the field differs from the presentation and is
// rewritten as "12"; if the model keeps the text as typed, the field is left alone and the caret
// stays where it was.
void CodeEntrySheet::apply(const HostWindowSnapshot& snapshot, const HostRootViewState&) {
    const CodeEntrySheetPresentation p = presentCodeEntrySheet(snapshot);
    // setText leaves the caret after the last character: after the digits.
    setTextIfChanged(field_, qs(p.pairingCode));
    setEnabledIfChanged(confirm_, p.confirmEnabled);
    setTextIfChanged(status_, qs(p.status));
    // An empty status hides the label, so it takes no room in the column.
    setShownIfChanged(status_, !p.status.empty());
}

}  // namespace quorvel
