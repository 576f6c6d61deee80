/*
 * Builds the controls that two cards have in common and fills them from one presentation. The
 * constructor stacks them in a column with an empty slot in the middle for a card's own content.
 * apply then hands each part to its widget and picks a status form that either reserves lines or
 * wraps. No copy of the presentation is kept, so skipping unchanged values is left to the children
 * and the setters.
 */
#include "app/ui/window/sound/mac_sound_switches.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/command_button.hpp"
#include "app/ui/window/label_row.hpp"
#include "app/ui/window/sound/group_volume_control.hpp"

namespace quorvel {

MacSoundSwitches::MacSoundSwitches(CommandSink sink, int statusLines, QWidget* parent)
    : QWidget(parent), statusLines_(statusLines) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Never squeezed below its content by the page's column.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    // Created without a parent and not added to the column: the card must place it in its own
    // layout. apply still updates it from here, so it has to live as long as this widget is
    // applied to.
    soundSwitch_ = new CommandSwitch(sink);
    macSpeakerSwitch_ = new CommandSwitch(sink);
    column->addWidget(macSpeakerSwitch_);
    volume_ = new GroupVolumeControl;
    // The callback keeps its own copy of the sink, as this class has no sink member.
    volume_->onChange = [sink](double volume) {
        if (sink) sink(SoundCommand::SetProgramAudioVolume{volume});
    };
    column->addWidget(volume_);
    middle_ = new QVBoxLayout;
    middle_->setSpacing(12);
    column->addLayout(middle_);
    // A count of 0 becomes 3 for the LabelRow only; statusLines_ stays 0 and so selects the
    // wrapping branch in apply.
    status_ = new LabelRow(statusLines > 0 ? statusLines : 3);
    status_->setObjectName(QStringLiteral("host.audio.status"));
    column->addWidget(status_);
    captureSettings_ = new CommandButton(sink);
    // Hidden until a presentation brings its content, so no blank button shows before the first
    // apply.
    captureSettings_->hide();
    column->addWidget(captureSettings_, 0, Qt::AlignLeft);
    outputDetail_ = plainLabel();
    outputDetail_->setWordWrap(true);
    applyTextLook(outputDetail_, ColourRole::secondary, TextStyle::smallCaption, false,
                  outputDetail_->font());
    column->addWidget(outputDetail_);
}

void MacSoundSwitches::apply(const MacSoundSwitchesPresentation& p) {
    soundSwitch_->apply(p.soundSwitch);
    macSpeakerSwitch_->apply(p.macSpeakerSwitch);
    volume_->apply(p.volume);
    // The reserved form adds a line count to the same status: with statusLines_ at 2 it asks for 2
    // lines however short the text is. The single status colour serves both text and symbol.
    if (statusLines_ > 0) {
        ReservedTextPresentation reserved;
        reserved.text = p.status.text;
        reserved.symbol = p.status.symbol;
        reserved.lines = statusLines_;
        reserved.colour = p.status.colour;
        reserved.symbolColour = p.status.colour;
        reserved.style = p.status.style;
        status_->apply(reserved);
    } else {
        status_->apply(p.status);
    }
    setShownIfChanged(captureSettings_, p.captureSettings.has_value());
    if (p.captureSettings) captureSettings_->apply(*p.captureSettings);
    setTextIfChanged(outputDetail_, qs(p.outputDetail));
}

}  // namespace quorvel
