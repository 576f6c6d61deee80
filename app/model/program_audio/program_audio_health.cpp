#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until the quality recovery exists, health is not acted on.
void ProgramAudioController::publishPlaybackHealth(const ProgramAudioPlaybackHealth&,
                                                   const DeviceID&) {}

bool ProgramAudioController::observePlaybackHealth(const ProgramAudioPlaybackHealth&,
                                                   const DeviceID&) {
    return false;
}

bool ProgramAudioController::resynchronizeProgramAudioChannel(const DeviceID&,
                                                              ProgramAudioQualityIssue, int) {
    return false;
}

void ProgramAudioController::isolateProgramAudioChannel(const DeviceID&, ProgramAudioQualityIssue) {
}

}  // namespace quorvel
