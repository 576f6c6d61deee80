/*
 * Builds the whole panel once, from top to bottom, and afterwards refreshes it in place. The apply
 * method hands the parts of the calibration presentation to the widgets that show them; optional
 * parts hide their widget or frame, and speakers, clocks and displays go through keyed rows by
 * device id. It ends with placeHeader, which also runs on a resize, because both the room and the
 * header's texts decide whether title and buttons share a line.
 */
#include "app/ui/window/calibration/calibration_page.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/calibration/calibration_pieces.hpp"
#include "app/ui/window/calibration/left_speaker_choice_block.hpp"
#include "app/ui/window/calibration/room_measurement_section.hpp"
#include "app/ui/window/calibration/synchronized_pulse_row.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/mac_sound_switches.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// The alpha runs from 0 to 255: the 26 used for the progress panel is about 10 percent of the
// role's colour, so what lies behind shows through.
CardFrame* tintedPanel(ColourRole role, int alpha) {
    QColor fill = colourOf(role);
    fill.setAlpha(alpha);
    return new CardFrame({fill, QColor(0, 0, 0, 0), 0, 12});
}

// Installs the column on the panel as its layout. A widget takes one layout, so call this once for
// a panel.
QVBoxLayout* paddedColumn(QWidget* panel, int spacing) {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(spacing);
    return column;
}

}  // namespace

CalibrationPage::CalibrationPage(const CommandSink& sink, QWidget* parent)
    : WorkspacePage(parent), sink_(sink) {
    setObjectName(QStringLiteral("host.page.advanced"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Starts as a row; placeHeader turns it into a column when the page is narrow. The buttons sit
    // in a layout of their own, so they stay side by side either way.
    header_ = new QBoxLayout(QBoxLayout::LeftToRight);
    title_ = plainLabel();
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    header_->addWidget(title_);
    header_->addStretch(1);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    speakerTest_ = new CommandButton(sink_);
    applyToDisplays_ = new CommandButton(sink_);
    cameraAutoFit_ = new CommandButton(sink_);
    actions->addWidget(speakerTest_);
    actions->addWidget(applyToDisplays_);
    actions->addWidget(cameraAutoFit_);
    header_->addLayout(actions);
    column->addLayout(header_);

    cameraStatus_ = new LabelRow(2);
    column->addWidget(cameraStatus_);
    speakerTestStatus_ = new LabelRow(2);
    column->addWidget(speakerTestStatus_);
    distance_ = new AcousticMeasurementRow(sink_, 2);
    column->addWidget(distance_);
    listener_ = new AcousticMeasurementRow(sink_, 3);
    column->addWidget(listener_);
    room_ = new RoomMeasurementSection(sink_);
    column->addWidget(room_);

    auto* macSound = tintedPanel(ColourRole::blue, 15);
    macSound->setObjectName(QStringLiteral("host.calibration.mac-sound"));
    auto* macColumn = paddedColumn(macSound, 10);
    // Made before the header row, because that row takes the sound switch from it, while the
    // widget itself goes below.
    switches_ = new MacSoundSwitches(sink_, 3);
    auto* macHeader = new QHBoxLayout;
    macSoundSymbol_ = new QLabel;
    macHeader->addWidget(macSoundSymbol_);
    macHeader->addWidget(switches_->soundSwitch());
    macHeader->addStretch(1);
    macColumn->addLayout(macHeader);
    macColumn->addWidget(switches_);
    auto* layoutRow = new QHBoxLayout;
    layoutTitle_ = new LabelRow(1);
    layoutRow->addWidget(layoutTitle_, 1);
    restoreRecommended_ = new CommandButton(sink_);
    layoutRow->addWidget(restoreRecommended_);
    macColumn->addLayout(layoutRow);
    auto* trims = new QVBoxLayout;
    macColumn->addLayout(trims);
    // The rows object gets its layout now and stays without rows until apply brings the speakers.
    trims_ = std::make_unique<KeyedRows<DeviceID, SpeakerTrimRow>>(trims);
    pulse_ = new SynchronizedPulseRow(sink_);
    macColumn->addWidget(pulse_);
    // Holds the divider, the heading and the rows together, so that apply can hide them in one
    // step when there are no clocks.
    clocks_ = new QWidget;
    auto* clockColumn = new QVBoxLayout(clocks_);
    clockColumn->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    clockColumn->addWidget(divider);
    clockHeading_ = new LabelRow(1);
    clockColumn->addWidget(clockHeading_);
    auto* clockRows = new QVBoxLayout;
    clockColumn->addLayout(clockRows);
    clockRows_ = std::make_unique<KeyedRows<DeviceID, DeviceClockRow>>(clockRows);
    macColumn->addWidget(clocks_);
    // Minimum makes the size hint the least height, so the panel may grow but its rows are not
    // squeezed.
    macSound->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(macSound);

    // The frame, not the block within, is what apply hides, so that no empty tinted panel is left
    // behind. The two panels after it work the same way.
    choiceFrame_ = tintedPanel(ColourRole::blue, 18);
    choice_ = new LeftSpeakerChoiceBlock(sink_);
    paddedColumn(choiceFrame_, 10)->addWidget(choice_);
    column->addWidget(choiceFrame_);
    progressFrame_ = tintedPanel(ColourRole::blue, 26);
    progress_ = new CameraCalibrationProgressBlock(sink_);
    paddedColumn(progressFrame_, 10)->addWidget(progress_);
    column->addWidget(progressFrame_);
    proposalFrame_ = tintedPanel(ColourRole::green, 26);
    proposal_ = new CalibrationProposalBlock(sink_);
    paddedColumn(proposalFrame_, 12)->addWidget(proposal_);
    column->addWidget(proposalFrame_);

    empty_ = new QWidget;
    empty_->setMinimumHeight(160);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyTitle_ = plainLabel();
    emptyTitle_->setAlignment(Qt::AlignCenter);
    applyTextLook(emptyTitle_, ColourRole::secondary, TextStyle::headline, true,
                  emptyTitle_->font());
    emptyColumn->addWidget(emptyTitle_);
    emptyDescription_ = plainLabel();
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyDescription_->setWordWrap(true);
    applyTextLook(emptyDescription_, ColourRole::secondary, TextStyle::caption, false,
                  emptyDescription_->font());
    emptyColumn->addWidget(emptyDescription_);
    column->addWidget(empty_);
    auto* displays = new QVBoxLayout;
    displays->setSpacing(12);
    column->addLayout(displays);
    displays_ = std::make_unique<KeyedRows<DeviceID, DisplayFineTuningCard>>(displays);
}

void CalibrationPage::resizeEvent(QResizeEvent* event) {
    WorkspacePage::resizeEvent(event);
    placeHeader();
}

// Compares the page's width with the size hints of the title and the buttons plus 48. Hints of
// 150, 120, 130 and 110 need 558, so a width of 500 puts the title above the buttons. If
// applyToDisplays_, the 130 here, is hidden, 428 is enough and the row stays. It has to be left
// out by hand, since a hidden widget still reports a size hint.
void CalibrationPage::placeHeader() {
    const int needed = title_->sizeHint().width() + speakerTest_->sizeHint().width() +
                       (applyToDisplays_->isHidden() ? 0 : applyToDisplays_->sizeHint().width()) +
                       cameraAutoFit_->sizeHint().width() + 48;
    const auto direction = width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (header_->direction() != direction) header_->setDirection(direction);
}

void CalibrationPage::apply(const HostWindowPresentation& presentation) {
    const CalibrationPanelPresentation& p = presentation.calibration;
    setTextIfChanged(title_, qs(p.title));
    speakerTest_->apply(p.headerActions.speakerTest);
    // Whether the presentation carries this button decides if it is shown. The value is read only
    // behind the same check, as an empty optional must not be dereferenced, so a hidden button
    // keeps what it showed last.
    setShownIfChanged(applyToDisplays_, p.headerActions.applyToDisplays.has_value());
    if (p.headerActions.applyToDisplays) applyToDisplays_->apply(*p.headerActions.applyToDisplays);
    cameraAutoFit_->apply(p.headerActions.cameraAutoFit);
    cameraStatus_->apply(p.cameraStatus);
    speakerTestStatus_->apply(p.speakerTestStatus);
    distance_->apply(p.distance);
    listener_->apply(p.listener);
    room_->apply(p.room);

    const auto& mac = p.macSound;
    if (macSoundSymbolShown_ != mac.headerSymbol.symbol) {
        countWidgetWrite();
        macSoundSymbolShown_ = mac.headerSymbol.symbol;
        macSoundSymbol_->setPixmap(
            symbolPixmap(mac.headerSymbol.symbol, mac.headerSymbol.colour, 20));
    }
    switches_->apply(mac.switches);
    layoutTitle_->apply(mac.layout.title);
    setShownIfChanged(restoreRecommended_, mac.layout.restoreRecommended.has_value());
    if (mac.layout.restoreRecommended) restoreRecommended_->apply(*mac.layout.restoreRecommended);
    std::vector<DeviceID> trimKeys;
    for (const auto& row : mac.speakers) trimKeys.push_back(row.id);
    // The keys follow the order of mac.speakers, which lets index i fetch the data for the row.
    // The clocks and the displays below rely on the same match.
    trims_->update(
        trimKeys, [this](std::size_t) { return new SpeakerTrimRow(sink_); },
        [&](SpeakerTrimRow* row, std::size_t i) { row->apply(mac.speakers[i]); });
    pulse_->apply(mac.pulse);
    setShownIfChanged(clocks_, !mac.clocks.empty());
    clockHeading_->apply(mac.clockHeading);
    std::vector<DeviceID> clockKeys;
    for (const auto& row : mac.clocks) clockKeys.push_back(row.id);
    clockRows_->update(
        clockKeys, [](std::size_t) { return new DeviceClockRow; },
        [&](DeviceClockRow* row, std::size_t i) { row->apply(mac.clocks[i]); });

    // The three optional panels are independent of each other, so more than one may be shown at
    // once.
    setShownIfChanged(choiceFrame_, p.leftSpeakerChoice.has_value());
    if (p.leftSpeakerChoice) choice_->apply(*p.leftSpeakerChoice);
    setShownIfChanged(progressFrame_, p.cameraProgress.has_value());
    if (p.cameraProgress) progress_->apply(*p.cameraProgress);
    setShownIfChanged(proposalFrame_, p.proposal.has_value());
    if (p.proposal) proposal_->apply(*p.proposal);

    // The placeholder follows p.empty alone. The display cards are updated either way, and with no
    // displays the list of keys is empty.
    setShownIfChanged(empty_, p.empty.has_value());
    if (p.empty) {
        setTextIfChanged(emptyTitle_, qs(p.empty->title));
        setTextIfChanged(emptyDescription_, qs(p.empty->description));
    }
    std::vector<DeviceID> displayKeys;
    for (const auto& card : p.displays) displayKeys.push_back(card.id);
    displays_->update(
        displayKeys, [this](std::size_t) { return new DisplayFineTuningCard(sink_); },
        [&](DisplayFineTuningCard* card, std::size_t i) { card->apply(p.displays[i]); });
    // Comes last, because the title, the button texts and the visibility of applyToDisplays_ may
    // have changed the width needed without a resize event.
    placeHeader();
}

}  // namespace quorvel
