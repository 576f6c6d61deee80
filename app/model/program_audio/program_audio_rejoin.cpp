#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until a channel can rejoin, none is brought back.
bool ProgramAudioController::beginProgramAudioChannelRejoin(const DeviceID&) {
    return false;
}

void ProgramAudioController::completeChannelRejoin(const DeviceID&, const Uuid&) {}

}  // namespace quorvel
