/*
 * Builds the whole panel once and refills it from each new presentation. The constructor lays out
 * the sound card, the mixer header, the empty state, a grid for channel cards and the note rows,
 * and gives the buttons and switches the same command sink. An apply that differs from `shown_`
 * passes each part to its widget, shows or hides the optional ones, and has `cards_` match the
 * channel cards to the channels by key. Only those cards come and go after construction; the other
 * widgets stay for the panel's lifetime.
 */
#include "app/ui/window/sound/speakers_panel.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/adaptive_grid_layout.hpp"
#include "app/ui/window/card_frame.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/mac_sound_switches.hpp"
#include "app/ui/window/sound/speaker_channel_card.hpp"
#include "app/ui/window/window_style.hpp"

namespace quorvel {

namespace {

// Wraps its text, so a long sentence grows downwards instead of forcing the panel wider. The
// label's own font is passed as the base, so the style's size is relative to it.
QLabel* caption(ColourRole colour, TextStyle style, bool bold = false) {
    auto* label = plainLabel();
    label->setWordWrap(true);
    applyTextLook(label, colour, style, bold, label->font());
    return label;
}

// The role's blue at an alpha from 0 to 255: 14 is about 5 percent opaque and 46 about 18 percent,
// enough to tint the card without hiding what lies behind it.
QColor blue(int alpha) {
    QColor colour = colourOf(ColourRole::blue);
    colour.setAlpha(alpha);
    return colour;
}

}  // namespace

SpeakersPanel::SpeakersPanel(CommandSink sink, QWidget* parent)
    : QWidget(parent), sink_(std::move(sink)) {
    setObjectName(QStringLiteral("host.audio.speakers"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // The computer-sound card.
    auto* card = new CardFrame({blue(14), blue(46), 1, 12});
    card->setObjectName(QStringLiteral("host.audio.mac-sound"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(12);
    // Made ahead of the header because its parts go to two places: the sound switch into the
    // header row, the widget itself below that row.
    switches_ = new MacSoundSwitches(sink_, 0);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    title_ = new LabelRow(1);
    title_->setMinimumWidth(90);
    header->addWidget(title_);
    badge_ = new ChipLabel;
    badge_->setColour(colourOf(ColourRole::blue));
    header->addWidget(badge_);
    // Pushes the pause button and the sound switch to the trailing edge, away from the title and
    // badge.
    header->addStretch(1);
    pause_ = new CommandButton(sink_);
    header->addWidget(pause_);
    header->addWidget(switches_->soundSwitch());
    cardColumn->addLayout(header);
    cardColumn->addWidget(switches_);

    // A layout that `switches_` hands out. The divider, the skin card and the isolation row are
    // added to it here and, apart from the divider, filled by this panel's apply, not by the
    // switches' own.
    auto* middle = switches_->middle();
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    middle->addWidget(divider);
    auto* skin = new CardFrame({QColor(255, 255, 255, 115), QColor(0, 0, 0, 0), 0, 10});
    auto* skinColumn = new QVBoxLayout(skin);
    skinColumn->setContentsMargins(10, 10, 10, 10);
    skinColumn->setSpacing(8);
    auto* skinHeader = new QHBoxLayout;
    skinHeading_ = new LabelRow(1);
    skinHeader->addWidget(skinHeading_);
    skinHeader->addStretch(1);
    skinMode_ = new ChipLabel;
    skinMode_->setColour(colourOf(ColourRole::secondary));
    skinHeader->addWidget(skinMode_);
    skinColumn->addLayout(skinHeader);
    // A widget and not a bare layout, because a layout cannot be hidden: this way apply hides both
    // titles and the button in one step.
    skinRow_ = new QWidget;
    auto* skinRow = new QHBoxLayout(skinRow_);
    skinRow->setContentsMargins(0, 0, 0, 0);
    auto* skinTitles = new QVBoxLayout;
    skinTitles->setSpacing(2);
    skinTitle_ = caption(ColourRole::primary, TextStyle::caption, true);
    skinCharacter_ = caption(ColourRole::secondary, TextStyle::smallCaption);
    skinTitles->addWidget(skinTitle_);
    skinTitles->addWidget(skinCharacter_);
    skinRow->addLayout(skinTitles, 1);
    skinApply_ = new CommandButton(sink_);
    skinRow->addWidget(skinApply_);
    skinColumn->addWidget(skinRow_);
    skinStatus_ = caption(ColourRole::secondary, TextStyle::smallCaption);
    skinColumn->addWidget(skinStatus_);
    skinCaption_ = caption(ColourRole::tertiary, TextStyle::smallCaption);
    skinColumn->addWidget(skinCaption_);
    middle->addWidget(skin);
    isolation_ = new LabelRow(2);
    middle->addWidget(isolation_);
    // The card keeps the height of its content; the empty state below gives
    // way instead.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(card);

    // The mixer header row.
    auto* mixer = new QHBoxLayout;
    mixerTitle_ = plainLabel();
    applyTextLook(mixerTitle_, ColourRole::primary, TextStyle::headline, true, mixerTitle_->font());
    mixer->addWidget(mixerTitle_);
    mixer->addStretch(1);
    clearSolo_ = new CommandButton(sink_);
    mixer->addWidget(clearSolo_);
    resetMixer_ = new CommandButton(sink_);
    mixer->addWidget(resetMixer_);
    caution_ = new LabelRow(1);
    mixer->addWidget(caution_);
    column->addLayout(mixer);

    empty_ = new QWidget;
    // The stretches above and below the two labels keep them in the vertical middle of this
    // height.
    empty_->setMinimumHeight(220);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->addStretch(1);
    emptyTitle_ = caption(ColourRole::secondary, TextStyle::headline, true);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptyDescription_ = caption(ColourRole::secondary, TextStyle::caption);
    emptyDescription_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyDescription_);
    emptyColumn->addStretch(1);
    column->addWidget(empty_);

    auto* cards = new QWidget;
    // Columns of 270 to 420 points, as many as the panel's width holds.
    cardsLayout_ = new AdaptiveGridLayout(270, 420, 12, cards);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    // Created here and not in the initializer list, since it needs the grid layout, which exists
    // only from the line before.
    cards_ = std::make_unique<KeyedRows<std::pair<DeviceID, std::size_t>, SpeakerChannelCard>>(
        cardsLayout_);
    column->addWidget(cards);

    // These rows are made once and refilled by apply, so they need no keys as the cards do.
    for (int i = 0; i < 2; ++i) {
        notes_.push_back(new LabelRow(3));
        column->addWidget(notes_.back());
    }
}

// Cards are counted in the order of the rows, and an index past the last one gives null. Ask again
// after an apply instead of keeping the pointer, as a card can be replaced there.
SpeakerChannelCard* SpeakersPanel::card(std::size_t index) const {
    const auto& rows = cards_->rows();
    return index < rows.size() ? rows[index].second : nullptr;
}

void SpeakersPanel::apply(const SpeakersPanelPresentation& p) {
    // `applied_` lets the first call through even when the presentation equals the default-built
    // `shown_`; the widgets have no content before it.
    if (applied_ && p == shown_) return;
    applied_ = true;
    const auto& card = p.macSound;
    title_->apply(card.title);
    // Compared and counted by hand, so an unchanged badge causes no write.
    if (badge_->text() != qs(card.layoutBadge.text)) {
        countWidgetWrite();
        badge_->setText(qs(card.layoutBadge.text));
    }
    setShownIfChanged(pause_, card.pause.has_value());
    if (card.pause) pause_->apply(*card.pause);
    switches_->apply(card.switches);

    const auto& skin = card.skin;
    skinHeading_->apply(skin.heading);
    if (skinMode_->text() != qs(skin.modeBadge)) {
        countWidgetWrite();
        skinMode_->setText(qs(skin.modeBadge));
        skinMode_->setObjectName(qs(skin.modeObjectName));
    }
    setShownIfChanged(skinRow_, skin.recommendationTitle.has_value());
    // Written even when there is no title: the empty string clears the old recommendation from the
    // hidden row.
    setTextIfChanged(skinTitle_, qs(skin.recommendationTitle.value_or("")));
    setShownIfChanged(skinCharacter_, skin.characterTitle.has_value());
    setTextIfChanged(skinCharacter_, qs(skin.characterTitle.value_or("")));
    if (skin.apply) skinApply_->apply(*skin.apply);
    setTextIfChanged(skinStatus_, qs(skin.status));
    setObjectNameIfChanged(skinStatus_, qs(skin.statusObjectName));
    setTextIfChanged(skinCaption_, qs(skin.caption));
    isolation_->apply(card.isolation);

    setTextIfChanged(mixerTitle_, qs(p.mixerHeader.title));
    setShownIfChanged(clearSolo_, p.mixerHeader.clearSolo.has_value());
    if (p.mixerHeader.clearSolo) clearSolo_->apply(*p.mixerHeader.clearSolo);
    resetMixer_->apply(p.mixerHeader.resetMixer);
    setShownIfChanged(caution_, p.mixerHeader.caution.has_value());
    if (p.mixerHeader.caution) caution_->apply(*p.mixerHeader.caution);

    setShownIfChanged(empty_, p.empty.has_value());
    // With channels present the labels keep their old text, unseen, until the next empty state
    // replaces it.
    if (p.empty) {
        setTextIfChanged(emptyTitle_, qs(p.empty->title));
        setTextIfChanged(emptyDescription_, qs(p.empty->description));
    }
    // A card is kept per channel while its role options stay.
    std::vector<std::pair<DeviceID, std::size_t>> keys;
    for (const auto& channel : p.channels) {
        // The number of options is part of the key, 0 without a picker. A channel that goes from 3
        // options to 4 changes its key from (id, 3) to (id, 4) and so gets a new card, while a new
        // name or timing leaves the key, and the card, alone.
        keys.emplace_back(channel.id, channel.rolePicker ? channel.rolePicker->options.size() : 0);
    }
    // A new card starts blank and gets its content only from the second callback. Index i fits
    // both lists because the keys were collected in the order of `p.channels`.
    cards_->update(
        keys, [this](std::size_t) { return new SpeakerChannelCard(sink_); },
        [&](SpeakerChannelCard* row, std::size_t i) { row->apply(p.channels[i]); });
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (std::size_t i = 0; i < notes_.size() && i < p.notes.size(); ++i)
        notes_[i]->apply(p.notes[i]);
    shown_ = p;
}

}  // namespace quorvel
