/*
 * Stateless decisions that pace the clock probing: the caller passes the round count in and keeps
 * the one each returned Step carries.
 */
#include "core/audio/program_audio_clock_binding_schedule.hpp"

namespace quorvel {

namespace ProgramAudioClockBindingSchedule {

Wait waitAfterBurst(bool captureStarted, bool paused) {
    return captureStarted || paused ? Wait::steady : Wait::settling;
}

Step afterSettlingWait(bool captureStarted, bool paused, int roundCounter) {
    if (captureStarted || paused) return {Step::Kind::steadyWait, roundCounter};
    // Counting from 1 with a maximum of 2, counts 1 and 2 continue and 3 gives up.
    if (roundCounter > maximumUnconfirmedRounds) return {Step::Kind::giveUp, roundCounter};
    return {Step::Kind::nextRound, roundCounter + 1};
}

Step afterSteadyWait(bool captureStarted, bool paused, int roundCounter) {
    return {Step::Kind::nextRound, captureStarted || paused ? roundCounter : roundCounter + 1};
}

}  // namespace ProgramAudioClockBindingSchedule

}  // namespace quorvel
