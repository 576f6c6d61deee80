#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until the group can pause, a pause or resume request changes nothing.
void ProgramAudioController::setProgramAudioGroupPaused(bool, std::optional<DeviceID>) {}

void ProgramAudioController::toggleProgramAudioGroupPause() {}

void ProgramAudioController::resumeProgramAudioGroup(const Uuid&) {}

void ProgramAudioController::handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand&,
                                                             const DeviceID&) {}

}  // namespace quorvel
