#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until the skins are kept in step, no group context is sent.
std::vector<DeviceID> ProgramAudioController::speakerSkinGroupReceiverIDs() const {
    return {};
}

void ProgramAudioController::sendSpeakerSkinGroupContext() {}

void ProgramAudioController::resetProgramAudioSkinAnalysis() {}

void ProgramAudioController::analyzeProgramAudioLevel(const ProgramAudioVisualLevel&) {}

std::optional<std::string> ProgramAudioController::recommendedSpeakerSkinTitle() const {
    return std::nullopt;
}

void ProgramAudioController::applyRecommendedSpeakerSkin() {}

std::size_t ProgramAudioController::applySpeakerSkinToGroup(SpeakerSkinStyle, const Uuid&,
                                                            std::optional<std::uint16_t>) {
    return 0;
}

void ProgramAudioController::handleSpeakerSkinGroupSelectionRequest(
    const SpeakerSkinGroupSelectionRequest&, const DeviceID&) {}

}  // namespace quorvel
