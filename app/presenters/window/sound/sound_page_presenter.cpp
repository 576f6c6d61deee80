/*
 * Assembles the sound page from two sections, both read from the same snapshot.
 */
#include "app/presenters/window/sound/sound_page_presenter.hpp"

namespace quorvel {

SoundPagePresentation presentSoundPage(const HostWindowSnapshot& snapshot) {
    return {presentSpeakersPanel(snapshot), presentAudioOnlyDevices(snapshot)};
}

}  // namespace quorvel
