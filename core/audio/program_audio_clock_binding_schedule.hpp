#pragma once

#include <cstdint>

namespace quorvel {

// The waits of the program-audio clock binding between its probe rounds, and
// when the rounds that have not led to a confirmed common time give up.
// Before the capture starts each round is followed by a short settling wait
// and counted; once the capture runs, or while the group is paused (the
// capture is stopped on purpose, not failing to start), rounds follow every
// 10 s and are not counted. The caller restarts the count with
// `initialRoundCounter(false)` when a paused group resumes, so a group that
// cannot resynchronize after a resume still gives up after three rounds,
// however long the pause lasted.
namespace ProgramAudioClockBindingSchedule {

inline constexpr std::uint64_t settlingWaitNanoseconds = 2'000'000'000;
inline constexpr std::uint64_t steadyWaitNanoseconds = 10'000'000'000;
// The binding gives up once the count of unconfirmed rounds is above this.
inline constexpr int maximumUnconfirmedRounds = 2;

enum class Wait { settling, steady };

// The count when probing starts: the first round already counts unless the
// capture runs.
constexpr int initialRoundCounter(bool captureStarted) {
    return captureStarted ? 0 : 1;
}

struct Step {
    enum class Kind {
        nextRound,   // probe again now
        steadyWait,  // wait 10 s, then `afterSteadyWait`
        giveUp,      // stop computer sound: the receivers never confirmed the common time
    };
    Kind kind = Kind::nextRound;
    int roundCounter = 0;

    bool operator==(const Step&) const = default;
};

Wait waitAfterBurst(bool captureStarted, bool paused);
// After the 2 s settling wait.
Step afterSettlingWait(bool captureStarted, bool paused, int roundCounter);
// After the 10 s wait: always a next round, counted only while the capture
// is neither running nor paused.
Step afterSteadyWait(bool captureStarted, bool paused, int roundCounter);

}  // namespace ProgramAudioClockBindingSchedule

}  // namespace quorvel
