/*
 * Maps the host's playback commands to JSON and checks whichever one the variant holds. Cases that
 * wrap a payload pass the check on to it, while a stop command has no payload type of its own, so
 * its three fields are checked here.
 */
#include "core/audio/program_audio_control.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

QUORVEL_JSON_UNLABELLED(ProgramAudioControl::Start, configuration)
QUORVEL_JSON_UNLABELLED(ProgramAudioControl::Update, configuration)
QUORVEL_JSON_UNLABELLED(ProgramAudioControl::ClockProbe, probe)
QUORVEL_JSON_UNLABELLED(ProgramAudioControl::ClockCalibration, calibration)
QUORVEL_JSON_UNLABELLED(ProgramAudioControl::SetPlaybackState, control)
QUORVEL_JSON_FIELDS(ProgramAudioControl::Stop, sessionID, receiverID, audioSessionToken)

namespace {
// Kept in the order of the variant's alternatives, since nothing else here ties a name to its
// type.
constexpr std::array<std::string_view, 6> kProgramAudioControlCases{
    "start", "update", "clockProbe", "clockCalibration", "setPlaybackState", "stop"};
}  // namespace

QUORVEL_JSON_ONE_OF(ProgramAudioControl, value, kProgramAudioControlCases)

void ProgramAudioControl::validate() const {
    using namespace program_audio_checks;
    std::visit(
        [](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            // The branches need `if constexpr`, as each names a member that the other payload
            // types lack.
            if constexpr (std::is_same_v<Case, Start> || std::is_same_v<Case, Update>) {
                payload.configuration.validate();
            } else if constexpr (std::is_same_v<Case, ClockProbe>) {
                payload.probe.validate();
            } else if constexpr (std::is_same_v<Case, ClockCalibration>) {
                payload.calibration.validate();
            } else if constexpr (std::is_same_v<Case, SetPlaybackState>) {
                payload.control.validate();
            } else {
                // Alternatives not named above land here: a new one without these three fields
                // fails to compile.
                requireIdentifier(payload.sessionID);
                requireIdentifier(payload.receiverID);
                requireToken(payload.audioSessionToken);
            }
        },
        value);
}

}  // namespace quorvel
