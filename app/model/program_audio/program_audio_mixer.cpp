#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until the mixer exists every channel plays at its stored gain.
bool ProgramAudioController::isProgramAudioChannel(const DeviceID&) const {
    return false;
}

bool ProgramAudioController::isAnyProgramAudioChannelSoloed() const {
    return false;
}

void ProgramAudioController::setProgramAudioChannelGain(double, const DeviceID&) {}
void ProgramAudioController::setProgramAudioChannelMuted(bool, const DeviceID&) {}
void ProgramAudioController::setProgramAudioChannelSoloed(bool, const DeviceID&) {}
void ProgramAudioController::clearProgramAudioSolo() {}
void ProgramAudioController::resetProgramAudioMixer() {}
void ProgramAudioController::clearProgramAudioMuteAndSolo() {}
void ProgramAudioController::setProgramAudioDelayTrim(double, const DeviceID&) {}
void ProgramAudioController::resetProgramAudioDelayTrim(const DeviceID&) {}
void ProgramAudioController::setProgramAudioDistance(double, const DeviceID&) {}
void ProgramAudioController::clearProgramAudioDistance(const DeviceID&) {}

std::string ProgramAudioController::programAudioToggleHelpText() const {
    return {};
}

}  // namespace quorvel
