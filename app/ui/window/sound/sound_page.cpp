/*
 * Stacks the two sections in one column and hands each its part of the sound presentation.
 */
#include "app/ui/window/sound/sound_page.hpp"

#include <QVBoxLayout>

#include "app/ui/widget_updates.hpp"
#include "app/ui/window/sound/audio_only_devices_section.hpp"
#include "app/ui/window/sound/speakers_panel.hpp"

namespace quorvel {

SoundPage::SoundPage(const CommandSink& sink, QWidget* parent) : WorkspacePage(parent) {
    setObjectName(QStringLiteral("host.page.audio"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(22);
    speakers_ = new SpeakersPanel(sink);
    layout->addWidget(speakers_);
    audioOnly_ = new AudioOnlyDevicesSection(sink);
    // Stays out of sight until an apply brings devices for it.
    audioOnly_->hide();
    layout->addWidget(audioOnly_);
}

void SoundPage::apply(const HostWindowPresentation& presentation) {
    const auto& p = presentation.sound;
    speakers_->apply(p.speakers);
    setShownIfChanged(audioOnly_, p.audioOnly.has_value());
    // Without a value there is nothing to apply, so the hidden section keeps what it was last
    // given until the next value arrives.
    if (p.audioOnly) audioOnly_->apply(*p.audioOnly);
}

}  // namespace quorvel
