/*
 * Builds the calibration panel's smaller widgets and refreshes them from presentation structs.
 * Each constructor creates its child widgets and layouts once; apply() then pushes new values into
 * those same children, so it can be called repeatedly without rebuilding anything. Most writes are
 * guarded by a comparison with what is already shown, which keeps an unchanged presentation from
 * causing repaints or layout work. Buttons, menus and pickers receive a CommandSink when they are
 * built, so apply() needs only the data.
 */
#include "app/ui/window/calibration/calibration_pieces.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/command_menu_button.hpp"
#include "app/ui/window/command_picker.hpp"
#include "app/ui/window/displays/speaker_role_control.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// A label that does not wrap comes from plainLineLabel() rather than plainLabel(), so `wrap` picks
// the kind of label as well as its word-wrap flag. The caller adds the result to a layout, which
// gives it a parent.
QLabel* text(ColourRole colour, TextStyle style, bool bold = false, bool wrap = true) {
    auto* label = wrap ? plainLabel() : plainLineLabel();
    label->setWordWrap(wrap);
    applyTextLook(label, colour, style, bold, label->font());
    return label;
}

// A line of changing numbers: `text` in the monospaced digits, named `name`.
QLabel* digitsText(const char* name, ColourRole colour, TextStyle style, bool bold = false,
                   bool wrap = true) {
    auto* label = text(colour, style, bold, wrap);
    label->setObjectName(QString::fromLatin1(name));
    // The look is applied a second time because the digits font is derived from the font that
    // text() has just set. Digits of equal width keep the line from shifting sideways while its
    // numbers change.
    applyTextLook(label, colour, style, bold, monospacedDigitsFont(label->font()));
    return label;
}

// Puts a line break between entries, but only once something has been written. An empty list gives
// an empty string, {"A", "", "B"} keeps its blank middle line, and {"", "A"} gives just "A"
// because leading empty entries leave no break.
QString joined(const std::vector<std::string>& lines) {
    QString out;
    for (const auto& line : lines) {
        if (!out.isEmpty()) out += QLatin1Char('\n');
        out += qs(line);
    }
    return out;
}

}  // namespace

// The button stays at the top at its own width while the status takes the remaining width, so a
// status that grows taller does not pull the button down. `statusLines` goes unchanged to the
// LabelRow.
AcousticMeasurementRow::AcousticMeasurementRow(CommandSink sink, int statusLines, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new CommandButton(std::move(sink));
    row->addWidget(button_, 0, Qt::AlignTop);
    status_ = new LabelRow(statusLines);
    row->addWidget(status_, 1);
}

void AcousticMeasurementRow::apply(const AcousticMeasurementRowPresentation& p) {
    button_->apply(p.button);
    status_->apply(p.status);
}

SpeakerTrimRow::SpeakerTrimRow(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* header = new QHBoxLayout;
    symbol_ = new QLabel;
    header->addWidget(symbol_);
    name_ = text(ColourRole::primary, TextStyle::body, false, false);
    header->addWidget(name_, 1);
    role_ = new CommandPicker(PickerStyle::menu, sink);
    header->addWidget(role_);
    stereo_ = text(ColourRole::secondary, TextStyle::caption, false, false);
    header->addWidget(stereo_);
    menu_ = new CommandMenuButton(sink);
    header->addWidget(menu_);
    column->addLayout(header);
    timing_ = text(ColourRole::secondary, TextStyle::caption);
    // Indents this line, and the health line below, past the symbol, which is drawn at size 18 at
    // the row's left edge.
    timing_->setContentsMargins(28, 0, 0, 0);
    column->addWidget(timing_);
    health_ = text(ColourRole::secondary, TextStyle::caption);
    health_->setContentsMargins(28, 0, 0, 0);
    column->addWidget(health_);
}

// Optional parts are hidden when they have no value. The stereo and health labels are also
// emptied, so no old text stays behind in them, while the role picker keeps its last content until
// a new value arrives.
void SpeakerTrimRow::apply(const SpeakerTrimRowPresentation& p) {
    // A pixmap cannot be compared cheaply with a symbol description, so the description last drawn
    // is remembered instead. The whole presentation is compared, although only its symbol and
    // colour are drawn.
    if (shownSymbol_ != p.symbol) {
        countWidgetWrite();
        shownSymbol_ = p.symbol;
        symbol_->setPixmap(symbolPixmap(p.symbol.symbol, p.symbol.colour, 18));
    }
    setTextIfChanged(name_, qs(p.deviceName));
    setShownIfChanged(role_, p.rolePicker.has_value());
    if (p.rolePicker) role_->apply(*p.rolePicker);
    setShownIfChanged(stereo_, p.stereoLabel.has_value());
    setTextIfChanged(stereo_, qs(p.stereoLabel.value_or("")));
    menu_->apply(p.trimMenu);
    setTextIfChanged(timing_, qs(p.timingDetail));
    setShownIfChanged(health_, p.playbackHealthDetail.has_value());
    setTextIfChanged(health_, qs(p.playbackHealthDetail.value_or("")));
}

DeviceClockRow::DeviceClockRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    dot_ = new QLabel;
    dot_->setFixedSize(8, 8);
    row->addWidget(dot_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    title_ = text(ColourRole::primary, TextStyle::caption, true, false);
    lines->addWidget(title_);
    detail_ =
        digitsText("host.calibration.clock-line", ColourRole::secondary, TextStyle::smallCaption);
    lines->addWidget(detail_);
    row->addLayout(lines, 1);
}

void DeviceClockRow::apply(const DeviceClockRowPresentation& p) {
    // dotColour_ starts without a value, so the first call writes the style sheet whatever the
    // colour is. Later calls skip it while the colour stays the same, since setting a style sheet
    // makes Qt restyle the widget.
    if (dotColour_ != p.dot) {
        countWidgetWrite();
        dotColour_ = p.dot;
        dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px; margin-top: 5px;")
                                .arg(colourOf(p.dot).name()));
    }
    setTextIfChanged(title_, qs(p.title));
    setTextIfChanged(detail_, qs(p.detail));
    // The row itself carries both texts as one accessible name: the title "Clock" and the detail
    // "2 ms" become "Clock 2 ms".
    setAccessibleNameIfChanged(this, qs(p.title + " " + p.detail));
}

CameraCalibrationProgressBlock::CameraCalibrationProgressBlock(CommandSink sink, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    title_ = new LabelRow(1);
    header->addWidget(title_, 1);
    count_ = digitsText("host.calibration.camera.count", ColourRole::primary, TextStyle::headline,
                        false, false);
    header->addWidget(count_);
    column->addLayout(header);
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    column->addWidget(bar_);
    detail_ = text(ColourRole::secondary, TextStyle::caption);
    column->addWidget(detail_);
    cancel_ = new CommandButton(std::move(sink));
    column->addWidget(cancel_, 0, Qt::AlignLeft);
}

void CameraCalibrationProgressBlock::apply(const CameraCalibrationProgressPresentation& p) {
    title_->apply(p.title);
    setTextIfChanged(count_, qs(p.count));
    // QProgressBar works with int, so the 64-bit counts are capped before they are narrowed: the
    // total at 1 << 20, which is 1048576, and the value at that capped total. A value of 15 out of
    // 12 therefore shows as 12 of 12. A total of 0 gives the range 0 to 0, which Qt draws as a
    // busy indicator.
    const int total = static_cast<int>(std::min<std::int64_t>(p.progressTotal, 1 << 20));
    const int value = static_cast<int>(std::min<std::int64_t>(p.progressValue, total));
    if (bar_->maximum() != total || bar_->value() != value) {
        countWidgetWrite();
        // The range has to be set before the value, because QProgressBar ignores a value outside
        // its current range. Going from a range of 5 to 8 out of 10, setting the value first would
        // lose the 8.
        bar_->setRange(0, total);
        bar_->setValue(value);
    }
    setTextIfChanged(detail_, qs(p.detail));
    cancel_->apply(p.cancel);
}

CalibrationProposalBlock::CalibrationProposalBlock(CommandSink sink, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = new LabelRow(1);
    header->addWidget(title_, 1);
    confidence_ = digitsText("host.calibration.proposal.confidence", ColourRole::primary,
                             TextStyle::caption, false, false);
    header->addWidget(confidence_);
    column->addLayout(header);
    explanation_ = text(ColourRole::secondary, TextStyle::caption);
    column->addWidget(explanation_);
    reference_ = text(ColourRole::primary, TextStyle::caption, true);
    column->addWidget(reference_);
    order_ = text(ColourRole::secondary, TextStyle::caption);
    column->addWidget(order_);
    placements_ =
        digitsText("host.calibration.proposal.placements", ColourRole::primary, TextStyle::caption);
    column->addWidget(placements_);
    auto* buttons = new QHBoxLayout;
    validating_ = text(ColourRole::secondary, TextStyle::caption, false, false);
    buttons->addWidget(validating_);
    keep_ = new CommandButton(sink);
    buttons->addWidget(keep_);
    apply_ = new CommandButton(sink);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// The placement lines share one label, joined by line breaks, so their number can change without
// adding or removing widgets. The validating note is hidden and emptied when absent; the two
// buttons are refreshed either way.
void CalibrationProposalBlock::apply(const CalibrationProposalReviewPresentation& p) {
    title_->apply(p.title);
    setTextIfChanged(confidence_, qs(p.confidence));
    setTextIfChanged(explanation_, qs(p.explanation));
    setTextIfChanged(reference_, qs(p.referenceLine));
    setTextIfChanged(order_, qs(p.orderLine));
    setTextIfChanged(placements_, joined(p.placementLines));
    setShownIfChanged(validating_, p.validating.has_value());
    setTextIfChanged(validating_, qs(p.validating.value_or("")));
    keep_->apply(p.keep);
    apply_->apply(p.apply);
}

// The card draws its own background through CardFrame. Its column keeps the layout's default
// margins, unlike the other pieces here, which set theirs to zero, and so the content stays clear
// of the card's edge.
DisplayFineTuningCard::DisplayFineTuningCard(CommandSink sink, QWidget* parent)
    : CardFrame(CardFrame::deviceCard(), parent) {
    setMinimumHeight(118);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    symbol_ = new QLabel;
    symbol_->setFixedWidth(32);
    header->addWidget(symbol_);
    auto* names = new QVBoxLayout;
    name_ = text(ColourRole::primary, TextStyle::headline, false, false);
    names->addWidget(name_);
    info_ = digitsText("host.fine-tuning.info-line", ColourRole::secondary, TextStyle::caption);
    // Limits the info text to two lines plus 2 pixels of slack: a line spacing of 14 gives a
    // maximum height of 30. The metrics are read after digitsText() has set the font and are not
    // read again, so a later font change would need this limit recomputed.
    info_->setMaximumHeight(info_->fontMetrics().lineSpacing() * 2 + 2);
    names->addWidget(info_);
    header->addLayout(names, 1);
    disconnect_ = new CommandButton(sink);
    header->addWidget(disconnect_);
    column->addLayout(header);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    presentation_ = new CommandButton(sink);
    controls->addWidget(presentation_);
    mode_ = new CommandMenuButton(sink);
    controls->addWidget(mode_);
    colour_ = new CommandMenuButton(sink);
    controls->addWidget(colour_);
    position_ = new CommandMenuButton(sink);
    controls->addWidget(position_);
    controls->addStretch(1);
    column->addLayout(controls);
    // The sink is moved here, so this must stay its last use in the constructor; the controls
    // above were given it before the move.
    speakerRole_ = new SpeakerRoleControl(std::move(sink));
    column->addWidget(speakerRole_);
}

void DisplayFineTuningCard::apply(const DisplayFineTuningCardPresentation& p) {
    // shownSymbol_ starts as an empty string, so the first symbol that is not empty gets drawn,
    // and after that only a different one does.
    if (shownSymbol_ != p.headerSymbol) {
        countWidgetWrite();
        shownSymbol_ = p.headerSymbol;
        symbol_->setPixmap(symbolPixmap(p.headerSymbol, ColourRole::primary, 26));
    }
    setTextIfChanged(name_, qs(p.name));
    setTextIfChanged(info_, qs(p.infoLine));
    setToolTipIfChanged(info_, qs(p.infoToolTip));
    disconnect_->apply(p.disconnect);
    presentation_->apply(p.presentation);
    mode_->apply(p.modeMenu);
    colour_->apply(p.colourMenu);
    position_->apply(p.positionMenu);
    speakerRole_->apply(p.speakerRole);
}

}  // namespace quorvel
