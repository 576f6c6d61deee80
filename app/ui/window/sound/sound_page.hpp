#pragma once

#include "app/ui/window/command_sink.hpp"
#include "app/ui/window/workspace_page.hpp"

namespace quorvel {

class AudioOnlyDevicesSection;
class SpeakersPanel;

// The sound workspace: the speakers panel, then the speaker-only devices
// while there are any. GUI thread only.
class SoundPage : public WorkspacePage {
public:
    explicit SoundPage(const CommandSink& sink, QWidget* parent = nullptr);
    void apply(const HostWindowPresentation& presentation) override;
    SpeakersPanel* speakers() const { return speakers_; }
    AudioOnlyDevicesSection* audioOnly() const { return audioOnly_; }

private:
    SpeakersPanel* speakers_;
    AudioOnlyDevicesSection* audioOnly_;
};

}  // namespace quorvel
