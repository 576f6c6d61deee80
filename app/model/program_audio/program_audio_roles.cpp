#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until roles can be moved the automatic layout holds.
void ProgramAudioController::setProgramAudioChannelRole(SurroundChannelRole, const DeviceID&) {}

void ProgramAudioController::resetProgramAudioChannelRoles() {}

void ProgramAudioController::applyProgramAudioTimingChange() {}

std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
ProgramAudioController::programAudioConfigurationsForTimingChange(const Uuid&) const {
    return std::nullopt;
}

}  // namespace quorvel
