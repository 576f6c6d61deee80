/*
 * Builds the room measurement part of the calibration panel and the review rows inside it.
 * RoomMeasurementSection::apply() refreshes the measurement and ambience controls first, then
 * shows or hides the review card, and passes each review entry to a RoomCorrectionRow found by its
 * speaker's DeviceID. Rows are created on demand through KeyedRows with the section's stored sink.
 * Optional answers are carried as optional values, and a missing one hides its button.
 */
#include "app/ui/window/calibration/room_measurement_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/calibration/calibration_pieces.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

QLabel* captionText(ColourRole colour, bool bold = false) {
    auto* label = plainLabel();
    label->setWordWrap(true);
    applyTextLook(label, colour, TextStyle::caption, bold, label->font());
    return label;
}

}  // namespace

RoomCorrectionRow::RoomCorrectionRow(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    name_ = plainLineLabel();
    applyTextLook(name_, ColourRole::primary, TextStyle::body, true, name_->font());
    column->addWidget(name_);
    phase_ = new LabelRow(1);
    column->addWidget(phase_);
    gains_ = captionText(ColourRole::secondary);
    gains_->setObjectName(QStringLiteral("host.room-correction.gains"));
    // Applied again over the look from captionText(), this time with equal-width digits derived
    // from the font already set, so the gains do not shift as they change.
    applyTextLook(gains_, ColourRole::secondary, TextStyle::caption, false,
                  monospacedDigitsFont(gains_->font()));
    column->addWidget(gains_);
    verdicts_ = captionText(ColourRole::secondary);
    column->addWidget(verdicts_);
    row->addLayout(column, 1);
    approve_ = new CommandButton(sink);
    row->addWidget(approve_, 0, Qt::AlignTop);
    // Moves the sink, so approve_ has to be built before this line.
    reject_ = new CommandButton(std::move(sink));
    row->addWidget(reject_, 0, Qt::AlignTop);
}

// Gains and verdicts are hidden when their text is empty, so they take no space in the column. The
// approve and reject buttons depend on separate optional values, so either can appear without the
// other; a hidden button keeps its last content.
void RoomCorrectionRow::apply(const RoomCorrectionRowPresentation& p) {
    setTextIfChanged(name_, qs(p.name));
    phase_->apply(p.phase);
    setTextIfChanged(gains_, qs(p.gains));
    setShownIfChanged(gains_, !p.gains.empty());
    setTextIfChanged(verdicts_, qs(p.verdicts));
    setShownIfChanged(verdicts_, !p.verdicts.empty());
    setShownIfChanged(approve_, p.approve.has_value());
    if (p.approve) approve_->apply(*p.approve);
    setShownIfChanged(reject_, p.reject.has_value());
    if (p.reject) reject_->apply(*p.reject);
}

RoomMeasurementSection::RoomMeasurementSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.calibration.room"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    measurement_ = new AcousticMeasurementRow(sink_, 2);
    column->addWidget(measurement_);
    auto* ambienceRow = new QHBoxLayout;
    ambienceRow->setSpacing(10);
    ambience_ = new CommandSwitch(sink_);
    // Its name stays whole; the status beside it takes what is left.
    ambience_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ambienceRow->addWidget(ambience_, 0, Qt::AlignTop);
    ambienceStatus_ = new LabelRow(2);
    ambienceRow->addWidget(ambienceStatus_, 1);
    column->addLayout(ambienceRow);

    // Works on a local copy of the green, so the shared colour is untouched. An alpha of 26 out of
    // 255 makes it about a tenth opaque.
    QColor fill = colourOf(ColourRole::green);
    fill.setAlpha(26);
    // The border width of 0 makes CardFrame skip the outline, leaving a tinted card with a corner
    // radius of 12.
    reviewFrame_ = new CardFrame({fill, QColor(0, 0, 0, 0), 0, 12});
    reviewFrame_->setObjectName(QStringLiteral("host.room-correction.review"));
    auto* review = new QVBoxLayout(reviewFrame_);
    review->setContentsMargins(12, 12, 12, 12);
    review->setSpacing(10);
    heading_ = new LabelRow(1);
    review->addWidget(heading_);
    reviewStatus_ = new LabelRow(2);
    review->addWidget(reviewStatus_);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    review->addLayout(rows);
    // KeyedRows gets an inner layout of its own, which keeps the changing rows between the status
    // above and the buttons for all rows below.
    rows_ = std::make_unique<KeyedRows<DeviceID, RoomCorrectionRow>>(rows);
    auto* all = new QHBoxLayout;
    all->setSpacing(8);
    approveAll_ = new CommandButton(sink_);
    all->addWidget(approveAll_);
    rejectAll_ = new CommandButton(sink_);
    all->addWidget(rejectAll_);
    all->addStretch(1);
    review->addLayout(all);
    column->addWidget(reviewFrame_);
}

// Searches the current rows one by one and returns null when the speaker has none, so callers must
// check. Rows are left alone while there is no review, so a row from the last review can still be
// returned although its card is hidden.
RoomCorrectionRow* RoomMeasurementSection::row(const DeviceID& speaker) const {
    for (const auto& [id, row] : rows_->rows()) {
        if (id == speaker) return row;
    }
    return nullptr;
}

void RoomMeasurementSection::apply(const RoomMeasurementPresentation& p) {
    measurement_->apply(p.measurement);
    ambience_->apply(p.ambience);
    ambienceStatus_->apply(p.ambienceStatus);
    setShownIfChanged(reviewFrame_, p.review.has_value());
    // Without a review the card is already hidden by the line above, and there is nothing to read
    // below. Its heading, rows and buttons keep their old content until a review arrives again.
    if (!p.review) return;
    const RoomCorrectionReviewPresentation& review = *p.review;
    heading_->apply(review.heading);
    reviewStatus_->apply(review.status);
    std::vector<DeviceID> keys;
    for (const auto& row : review.rows) keys.push_back(row.id);
    // Keys and review.rows share one order, so index i in the second function addresses the entry
    // whose id is keys[i]. New rows are built with sink_, which is why the section stores it.
    rows_->update(
        keys, [this](std::size_t) { return new RoomCorrectionRow(sink_); },
        [&](RoomCorrectionRow* row, std::size_t i) { row->apply(review.rows[i]); });
    setShownIfChanged(approveAll_, review.approveAll.has_value());
    if (review.approveAll) approveAll_->apply(*review.approveAll);
    setShownIfChanged(rejectAll_, review.rejectAll.has_value());
    if (review.rejectAll) rejectAll_->apply(*review.rejectAll);
}

}  // namespace quorvel
