#include "app/model/program_audio/program_audio_controller.hpp"

namespace quorvel {

// Until the group can play on without a channel, nothing is updated here.
bool ProgramAudioController::updateSurroundRecovery(const DeviceID&, bool, bool) {
    return false;
}

}  // namespace quorvel
