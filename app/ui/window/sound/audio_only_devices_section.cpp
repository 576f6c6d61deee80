/*
 * Lays out a header, an optional pulse row, a stereo test card and a list of device rows, and
 * keeps them in step with one presentation. The section's apply returns at once if nothing
 * changed; otherwise it hands each piece to its child, hides the optional parts that are absent
 * and updates the rows by device id. Commands run the other way: the controls receive the sink
 * when they are built, so the section has no click handlers of its own.
 */
#include "app/ui/window/sound/audio_only_devices_section.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/calibration/left_speaker_choice_block.hpp"
#include "app/ui/window/calibration/synchronized_pulse_row.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// Replaces only the alpha of the role's colour, on a scale of 0 to 255: 31 gives a wash of about
// 12 percent.
QColor tinted(ColourRole role, int alpha) {
    QColor colour = colourOf(role);
    colour.setAlpha(alpha);
    return colour;
}

}  // namespace

AudioOnlyDeviceRow::AudioOnlyDeviceRow(CommandSink sink, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(14);
    badge_ = new QLabel;
    badge_->setFixedSize(48, 48);
    badge_->setAlignment(Qt::AlignCenter);
    row->addWidget(badge_);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    name_ = plainLineLabel();
    applyTextLook(name_, ColourRole::primary, TextStyle::headline, false, name_->font());
    names->addWidget(name_);
    detail_ = plainLineLabel();
    applyTextLook(detail_, ColourRole::secondary, TextStyle::caption, false, detail_->font());
    names->addWidget(detail_);
    // The stretch gives the names the spare width, which keeps the disconnect button at the far
    // edge.
    row->addLayout(names, 1);
    disconnect_ = new CommandButton(std::move(sink));
    row->addWidget(disconnect_);
}

void AudioOnlyDeviceRow::apply(const AudioOnlyDeviceRowPresentation& p) {
    // badgeColour_ starts empty, so the first call draws the badge whatever its colour. The
    // symbol's name and size are fixed, which makes the colour the only thing to compare.
    if (badgeColour_ != p.phaseColour) {
        countWidgetWrite();
        badgeColour_ = p.phaseColour;
        badge_->setPixmap(symbolPixmap("speaker.wave.2.fill", p.phaseColour, 24));
        // HexArgb carries the alpha into the style sheet; the default name() would leave it out
        // and paint a solid colour. The radius of 24 is half the badge's fixed side of 48, which
        // makes it a circle.
        badge_->setStyleSheet(QStringLiteral("background: %1; border-radius: 24px;")
                                  .arg(tinted(p.phaseColour, 31).name(QColor::HexArgb)));
    }
    setTextIfChanged(name_, qs(p.name));
    setTextIfChanged(detail_, qs(p.detail));
    disconnect_->apply(p.disconnect);
}

AudioOnlyDevicesSection::AudioOnlyDevicesSection(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.audio.audio-only"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = plainLabel();
    applyTextLook(title_, ColourRole::primary, TextStyle::headline, true, title_->font());
    header->addWidget(title_);
    header->addStretch(1);
    badge_ = new LabelRow(1);
    header->addWidget(badge_);
    column->addLayout(header);
    // The children receive copies of sink_, because the member is needed again whenever apply has
    // to create a device row.
    pulse_ = new SynchronizedPulseRow(sink_);
    column->addWidget(pulse_);

    auto* test = new CardFrame({tinted(ColourRole::blue, 13), QColor(0, 0, 0, 0), 0, 12});
    auto* testColumn = new QVBoxLayout(test);
    testColumn->setContentsMargins(12, 12, 12, 12);
    testColumn->setSpacing(10);
    auto* testRow = new QHBoxLayout;
    testRow->setSpacing(10);
    testButton_ = new CommandButton(sink_);
    testRow->addWidget(testButton_, 0, Qt::AlignTop);
    testStatus_ = new LabelRow(2);
    testRow->addWidget(testStatus_, 1);
    testColumn->addLayout(testRow);
    choiceFrame_ = new CardFrame({tinted(ColourRole::blue, 18), QColor(0, 0, 0, 0), 0, 12});
    auto* choiceColumn = new QVBoxLayout(choiceFrame_);
    choiceColumn->setContentsMargins(12, 12, 12, 12);
    choice_ = new LeftSpeakerChoiceBlock(sink_);
    choiceColumn->addWidget(choice_);
    testColumn->addWidget(choiceFrame_);
    column->addWidget(test);

    // The device rows get a layout of their own, which holds none of the fixed widgets above it.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(10);
    column->addLayout(rows);
    rows_ = std::make_unique<KeyedRows<DeviceID, AudioOnlyDeviceRow>>(rows);
}

void AudioOnlyDevicesSection::apply(const AudioOnlyDevicesPresentation& p) {
    if (applied_ && p == shown_) return;
    applied_ = true;
    setTextIfChanged(title_, qs(p.title));
    badge_->apply(p.badge);
    // An absent pulse hides the row, which keeps its last content; the optional is read only when
    // it holds a value.
    setShownIfChanged(pulse_, p.pulse.has_value());
    if (p.pulse) pulse_->apply(*p.pulse);
    testButton_->apply(p.stereoTest.testButton);
    testStatus_->apply(p.stereoTest.status);
    // The frame is hidden and not just the block inside it, so its background and its margins of
    // 12 disappear too.
    setShownIfChanged(choiceFrame_, p.stereoTest.choice.has_value());
    if (p.stereoTest.choice) choice_->apply(*p.stereoTest.choice);
    // The keys are collected in the order of p.rows, because the second callback uses its index to
    // look up the matching presentation there.
    std::vector<DeviceID> keys;
    for (const auto& row : p.rows) keys.push_back(row.id);
    rows_->update(
        keys, [this](std::size_t) { return new AudioOnlyDeviceRow(sink_); },
        [&](AudioOnlyDeviceRow* row, std::size_t i) { row->apply(p.rows[i]); });
    shown_ = p;
}

}  // namespace quorvel
