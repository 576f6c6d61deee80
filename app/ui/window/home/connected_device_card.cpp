/*
 * Draws one connected device as a card whose header button sends a select command through the
 * sink; the mode picker is given the same sink. The constructor creates the widgets for the
 * optional parts too, and apply() shows, hides and fills them from the presentation. shown_ serves
 * both as the last state to compare with and as the source of the command sent on a click.
 */
#include "app/ui/window/home/connected_device_card.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/elided_label.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// The selected look takes its blue from the colour role and lowers the alpha to 9% for the fill
// and 65% for the border. The unselected look is a fixed grey at about 5% (14 of 255) and 18% (46
// of 255).
CardFrame::Look cardLook(bool selected) {
    if (selected) {
        QColor fill = colourOf(ColourRole::blue);
        fill.setAlphaF(0.09);
        QColor border = colourOf(ColourRole::blue);
        border.setAlphaF(0.65);
        return {fill, border, 2, 12};
    }
    return {QColor(128, 128, 128, 14), QColor(128, 128, 128, 46), 1, 12};
}

}  // namespace

ConnectedDeviceCard::ConnectedDeviceCard(CommandSink sink, QWidget* parent)
    : CardFrame(cardLook(false), parent), sink_(std::move(sink)) {
    setMinimumHeight(154);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);

    select_ = new QPushButton;
    select_->setFlat(true);
    select_->setCursor(Qt::PointingHandCursor);
    select_->setAutoDefault(false);
    select_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* header = new QHBoxLayout(select_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    roleSymbol_ = new QLabel;
    header->addWidget(roleSymbol_);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = new ElidedLabel;
    applyTextLook(name_, ColourRole::primary, TextStyle::headline, true, name_->font());
    names->addWidget(name_);
    role_ = new ElidedLabel;
    applyTextLook(role_, ColourRole::secondary, TextStyle::caption, false, role_->font());
    names->addWidget(role_);
    header->addLayout(names, 1);
    header->addSpacing(8);
    mark_ = new QLabel;
    header->addWidget(mark_);
    // QPushButton takes its size hint from its own text and icon, not from the layout placed
    // inside it, so without this minimum the header could be squeezed to a bare button's height.
    select_->setMinimumHeight(44);
    // The command is read from shown_ at the click, not captured here, so a card kept across
    // renders sends the command of its latest presentation. With an empty sink the click does
    // nothing.
    connect(select_, &QPushButton::clicked, this, [this] {
        if (sink_) sink_(shown_.select);
    });
    layout->addWidget(select_);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(7);
    phase_ = new ChipLabel;
    chips->addWidget(phase_);
    presentation_ = new ChipLabel;
    chips->addWidget(presentation_);
    chips->addStretch(1);
    layout->addLayout(chips);

    channel_ = new LabelRow(1);
    layout->addWidget(channel_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider_ = divider;
    layout->addWidget(divider_);

    // The member sink_ is used because the parameter was moved from in the initialiser list.
    mode_ = new CommandPicker(PickerStyle::segmented, sink_);
    layout->addWidget(mode_);

    progress_ = new QWidget;
    auto* progressLine = new QHBoxLayout(progress_);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(8);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    progressLine->addWidget(bar);
    auto* progressText = plainLabel();
    progressText->setText(QStringLiteral("사용 모드 전환 중…"));
    applyTextLook(progressText, ColourRole::secondary, TextStyle::caption, true,
                  progressText->font());
    progressLine->addWidget(progressText, 1);
    layout->addWidget(progress_);
    layout->addStretch(1);
}

void ConnectedDeviceCard::apply(const ConnectedDeviceCardPresentation& p) {
    if (applied_ && p == shown_) return;
    const bool first = !applied_;
    applied_ = true;
    // On the first call shown_ still holds defaults that the new values may equal, so first forces
    // the symbols and the look to be set. After that a pixmap is made again only when its input
    // changed.
    if (first || p.roleSymbol != shown_.roleSymbol) {
        countWidgetWrite();
        roleSymbol_->setPixmap(symbolPixmap(p.roleSymbol, ColourRole::blue, 28));
    }
    if (first || p.selected != shown_.selected) {
        countWidgetWrite();
        mark_->setPixmap(symbolPixmap(p.selected ? "checkmark.circle.fill" : "circle",
                                      p.selected ? ColourRole::blue : ColourRole::secondary, 20));
        setLook(cardLook(p.selected));
    }
    setTextIfChanged(name_, qs(p.name));
    setTextIfChanged(role_, qs(p.roleText));
    setAccessibleNameIfChanged(select_, qs(p.selectAccessibleName));
    setAccessibleDescriptionIfChanged(select_, qs(p.selectAccessibleDescription));
    phase_->setText(qs(p.phase.text));
    phase_->setColour(colourOf(p.phase.colour));
    setShownIfChanged(presentation_, p.presentation.has_value());
    if (p.presentation) {
        presentation_->setText(qs(p.presentation->text));
        presentation_->setColour(colourOf(p.presentation->colour));
    }
    setShownIfChanged(channel_, p.channel.has_value());
    if (p.channel) channel_->apply(*p.channel);
    // The divider belongs to whichever lower part is present, the mode picker or the progress
    // line, and goes when neither is.
    setShownIfChanged(divider_, p.mode.has_value() || p.modeChangeInProgress);
    setShownIfChanged(mode_, p.mode.has_value());
    if (p.mode) mode_->apply(*p.mode);
    setShownIfChanged(progress_, p.modeChangeInProgress);
    // Stored last, since the symbol and selection checks above compare against the previous
    // presentation.
    shown_ = p;
}

}  // namespace quorvel
