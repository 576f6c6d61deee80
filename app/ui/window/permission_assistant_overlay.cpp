/*
 * Covers a widget with a dimmed layer and a centred card that leads through the permission steps.
 * The owner drives it through apply, which fills the card when the presentation changed, then
 * shows the overlay with an entrance or marks a new step with a short fade. Buttons and keys only
 * send commands to the sink; the overlay stays up until apply is called with shown false. Both
 * animations work on the card's one opacity effect, and the entrance also moves the card through
 * placeCard.
 */
#include "app/ui/window/permission_assistant_overlay.hpp"

#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace T = PermissionAssistantTexts;

// The covered widget becomes the parent and must not be null: its size is read here and again
// whenever the overlay is shown.
PermissionAssistantOverlay::PermissionAssistantOverlay(QWidget* covered, CommandSink sink)
    : QWidget(covered), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.permission-assistant.overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Qt doesn't resize a child along with its parent outside a layout, so the overlay watches the
    // parent's resize events to keep covering it.
    covered->installEventFilter(this);
    setGeometry(covered->rect());

    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("host.permission-assistant.card"));
    card_->setAttribute(Qt::WA_StyledBackground);
    // The dots in the object name are escaped because a plain dot in a selector starts a class
    // name. Selecting by name keeps the border and background off the widgets inside the card.
    card_->setStyleSheet(
        QStringLiteral("QWidget#host\\.permission-assistant\\.card { background: #f5f5f7; "
                       "border: 1px solid rgba(0, 0, 0, 40); border-radius: 14px; }"));
    card_->setFixedWidth(T::width);
    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    tile_ = new QLabel;
    tile_->setFixedSize(44, 44);
    tile_->setAlignment(Qt::AlignCenter);
    header->addWidget(tile_, 0, Qt::AlignTop);
    auto* headerColumn = new QVBoxLayout;
    headerColumn->setSpacing(3);
    auto* title = plainLabel();
    title->setObjectName(qs(T::identifier));
    title->setText(qs(T::title));
    title->setAccessibleName(qs(T::title));
    QFont titleFont = fontFor(TextStyle::headline, title->font(), true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    headerColumn->addWidget(title);
    stepTitle_ = plainLabel();
    stepTitle_->setObjectName(QStringLiteral("host.permission-assistant.step"));
    headerColumn->addWidget(stepTitle_);
    stepText_ = plainLabel();
    stepText_->setWordWrap(true);
    applyTextLook(stepText_, ColourRole::secondary, TextStyle::body, false, stepText_->font());
    headerColumn->addWidget(stepText_);
    header->addLayout(headerColumn, 1);
    layout->addLayout(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 30);"));
    layout->addWidget(divider);

    // One index stands for the same row in all three vectors, and present relies on that.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* symbol = new QLabel;
        symbol->setFixedWidth(22);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(1);
        auto* rowTitle = new LabelRow(1);
        column->addWidget(rowTitle);
        auto* subtitle = plainLabel();
        applyTextLook(subtitle, ColourRole::secondary, TextStyle::caption, false, subtitle->font());
        column->addWidget(subtitle);
        row->addLayout(column, 1);
        layout->addLayout(row);
        rowSymbols_.push_back(symbol);
        rowTitles_.push_back(rowTitle);
        rowSubtitles_.push_back(subtitle);
    }

    auto* note = plainLabel();
    note->setText(qs(T::note));
    note->setWordWrap(true);
    applyTextLook(note, ColourRole::secondary, TextStyle::caption, false, note->font());
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    later_ = new QPushButton(qs(T::later));
    later_->setObjectName(QStringLiteral("host.permission-assistant.later"));
    later_->setAccessibleName(qs(T::later));
    buttons->addWidget(later_);
    buttons->addStretch(1);
    // Has no text yet: its title depends on the step and is set by present.
    continue_ = new QPushButton;
    continue_->setObjectName(qs(T::continueIdentifier));
    continue_->setStyleSheet(buttonStyleSheet(ButtonStyle::prominent));
    buttons->addWidget(continue_);
    layout->addLayout(buttons);
    connect(later_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::DismissPermissionAssistant{}); });
    connect(continue_, &QPushButton::clicked, this,
            [this] { sink_(WindowCommand::ContinuePermissionSetup{}); });

    // The card owns the effect. Both animations end at an opacity of 1, so the card is opaque
    // after either one.
    auto* fade = new QGraphicsOpacityEffect(card_);
    fade->setOpacity(1.0);
    card_->setGraphicsEffect(fade);
    enter_ = new QPropertyAnimation(fade, "opacity", this);
    enter_->setDuration(200);
    enter_->setStartValue(0.0);
    enter_->setEndValue(1.0);
    // The card grows from 98 % about its centre while it fades in.
    connect(enter_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Maps the fade's 0 to 1 onto the scale: starting from 0.98, half way through gives 0.98 +
        // 0.02 * 0.5 = 0.99.
        placeCard(T::enterScale + (1.0 - T::enterScale) * value.toDouble());
    });
    stepChange_ = new QPropertyAnimation(fade, "opacity", this);
    stepChange_->setDuration(T::stepChangeMilliseconds);
    // Starts at 0.6 rather than 0, so the card stays readable while its step changes.
    stepChange_->setStartValue(0.6);
    stepChange_->setEndValue(1.0);
    stepChange_->setEasingCurve(QEasingCurve::OutCubic);
    hide();
}

void PermissionAssistantOverlay::apply(bool shown, const HostWindowSnapshot& snapshot) {
    if (!shown) {
        if (isVisible()) {
            countWidgetWrite();
            hide();
        }
        return;
    }
    PermissionAssistantPresentation next = presentPermissionAssistant(snapshot);
    // Must be read before presentation_ is overwritten below. The first presentation has no
    // earlier step to differ from, so it doesn't count as a change.
    const bool stepChanged = applied_ && next.step != presentation_.step;
    if (!applied_ || !(next == presentation_)) {
        present(next);
        presentation_ = std::move(next);
        applied_ = true;
    }
    // The card is filled before this point, so placeCard measures the text that is about to be
    // seen. A step that changed while the overlay was hidden gets the entrance alone.
    if (!isVisible()) {
        countWidgetWrite();
        setGeometry(parentWidget()->rect());
        // Siblings created after the overlay would otherwise lie on top of it.
        raise();
        show();
        // Puts the card at its starting place before the animation's first step.
        placeCard(T::enterScale);
        enter_->start();
        continue_->setFocus(Qt::OtherFocusReason);
    } else if (stepChanged) {
        stepChange_->start();
    }
}

// Brings running animations to their end at once, so the card is left in its final state without
// waiting.
void PermissionAssistantOverlay::finishTransitions() {
    for (auto* animation : {enter_, stepChange_}) {
        if (animation->state() == QAbstractAnimation::Running) {
            // Setting the time to the full duration applies the end value: opacity 1 and, for the
            // entrance, placeCard(1.0) through valueChanged. The animation then stops by itself.
            animation->setCurrentTime(animation->duration());
        }
    }
}

void PermissionAssistantOverlay::present(const PermissionAssistantPresentation& p) {
    // One count stands for the pixmaps and style sheet, which are written without a comparison;
    // the helpers used for the texts compare for themselves.
    countWidgetWrite();
    const QColor colour = colourOf(p.colour);
    tile_->setPixmap(symbolPixmap(p.symbol, p.colour, 26));
    // An alpha of 36 out of 255 tints the tile with about 14 % of the step's colour.
    tile_->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 36); border-radius: 10px;")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue()));
    setTextIfChanged(stepTitle_, qs(p.stepTitle));
    // The base is the step text's font, which stays as the constructor set it. Starting from the
    // title's own font would build on the style given to it last time.
    applyTextLook(stepTitle_, p.colour, TextStyle::headline, true, stepText_->font());
    setTextIfChanged(stepText_, qs(p.stepText));
    setTextIfChanged(continue_, qs(p.actionTitle));
    setAccessibleNameIfChanged(continue_, qs(p.actionTitle));
    // Stops at the shorter of the two lists, so neither is read past its end; presentation rows
    // beyond the third aren't shown.
    for (std::size_t i = 0; i < rowTitles_.size() && i < p.rows.size(); ++i) {
        const auto& row = p.rows[i];
        rowSymbols_[i]->setPixmap(symbolPixmap(row.symbol, row.colour, 18));
        rowTitles_[i]->apply(
            LabelPresentation{row.title, "", ColourRole::primary, TextStyle::body, true});
        setTextIfChanged(rowSubtitles_[i], qs(row.subtitle));
    }
}

void PermissionAssistantOverlay::placeCard(double scale) {
    // The width is fixed, so only the height comes from the content and changes with the texts.
    const QSize full = card_->sizeHint().expandedTo(QSize(T::width, 0));
    const QSize size(T::width, full.height());
    const QPoint centre = rect().center();
    // The card keeps its layout at full size; only where it stands moves, so
    // that it grows from its centre.
    const int inset = static_cast<int>((1.0 - scale) * size.width() / 2.0);
    card_->setGeometry(centre.x() - size.width() / 2 + inset,
                       centre.y() - size.height() / 2 + inset, size.width(), size.height());
}

bool PermissionAssistantOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // A resize puts the card at its final place; if the entrance is still running, its next
        // step places it again within the new size.
        placeCard(1.0);
    }
    // The event is passed on, so the covered widget still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void PermissionAssistantOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Children paint after their parent, so the dimming lies under the card. The opacity is a
    // fraction: 0.3 would give an alpha of 76, as the cast drops the rest.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(255 * T::dimOpacity)));
}

// Receives the keys that the focused button leaves unhandled, since Qt passes ignored key events
// up to the parent.
void PermissionAssistantOverlay::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            sink_(WindowCommand::ContinuePermissionSetup{});
            // Returning without calling the base class leaves the event accepted, so the covered
            // widget doesn't act on the same key.
            return;
        case Qt::Key_Escape:
            sink_(WindowCommand::DismissPermissionAssistant{});
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// The direction is ignored because with two stops both ways lead to the other button. If neither
// has the focus, it goes to the later button.
bool PermissionAssistantOverlay::focusNextPrevChild(bool) {
    // Two buttons: Tab and Shift-Tab go from one to the other, never out.
    (later_->hasFocus() ? continue_ : later_)->setFocus(Qt::TabFocusReason);
    // Tells Qt that the focus has moved, so it doesn't look for the next widget in the window
    // behind.
    return true;
}

}  // namespace quorvel
