/*
 * Gives the status its JSON field list and a check that its optional fields agree with its phase,
 * stopping at the first rule broken.
 */
#include "core/audio/program_audio_status.hpp"

#include "core/audio/program_audio_checks.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioStatus, sessionID, receiverID, phase, outputVolume, failure,
                    clockGeneration, clockCalibrationID, outputLatencyMilliseconds, playbackHealth)

void ProgramAudioStatus::validate() const {
    using namespace program_audio_checks;
    using Phase = ProgramAudioStatusPhase;
    if (playbackHealth) playbackHealth->validate();
    requireIdentifier(receiverID);
    if (sessionID) requireIdentifier(*sessionID);
    require(finiteWithin(outputVolume, 0, 1));
    // Equality binds both ways: `failed` without a failure is refused, and so is `playing` with
    // one.
    require(failure.has_value() == (phase == Phase::rejected || phase == Phase::failed));
    require(clockGeneration.has_value() == clockCalibrationID.has_value());
    // Together with the line above, this ties both clock fields to the phase.
    require(clockGeneration.has_value() == (phase == Phase::synchronized));
    // This binds one way only: `playing` may come without health.
    if (playbackHealth) require(phase == Phase::playing);
    if (outputLatencyMilliseconds) require(finiteWithin(*outputLatencyMilliseconds, 0, 1000));
    if (clockGeneration) requireIdentifier(*clockGeneration);
    if (clockCalibrationID) requireIdentifier(*clockCalibrationID);
}

}  // namespace quorvel
