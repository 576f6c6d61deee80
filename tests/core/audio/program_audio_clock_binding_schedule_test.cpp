#include "core/audio/program_audio_clock_binding_schedule.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace ProgramAudioClockBindingSchedule;
using Kind = Step::Kind;

constexpr std::uint64_t kBurst = 240'000'000;

// Runs the binding's rounds on virtual time until it gives up or `until`
// passes; `paused(t)` and `capturing(t)` describe the group at time t.
struct Run {
    std::uint64_t gaveUpAt = 0;
    int rounds = 0;
};

template <class Paused, class Capturing>
Run run(std::uint64_t until, int counter, Paused paused, Capturing capturing) {
    Run result;
    std::uint64_t now = 0;
    while (now < until) {
        ++result.rounds;
        now += kBurst;
        Step step;
        if (waitAfterBurst(capturing(now), paused(now)) == Wait::settling) {
            now += settlingWaitNanoseconds;
            step = afterSettlingWait(capturing(now), paused(now), counter);
            if (step.kind == Kind::giveUp) {
                result.gaveUpAt = now;
                return result;
            }
        } else {
            step = {Kind::steadyWait, counter};
        }
        if (step.kind == Kind::steadyWait) {
            now += steadyWaitNanoseconds;
            step = afterSteadyWait(capturing(now), paused(now), step.roundCounter);
        }
        counter = step.roundCounter;
    }
    return result;
}

TEST(ProgramAudioClockBindingSchedule, StepsBeforeAndDuringCapture) {
    EXPECT_EQ(waitAfterBurst(false, false), Wait::settling);
    EXPECT_EQ(waitAfterBurst(true, false), Wait::steady);
    EXPECT_EQ(waitAfterBurst(false, true), Wait::steady);
    EXPECT_EQ(initialRoundCounter(false), 1);
    EXPECT_EQ(initialRoundCounter(true), 0);
    EXPECT_EQ(afterSettlingWait(false, false, 1), (Step{Kind::nextRound, 2}));
    EXPECT_EQ(afterSettlingWait(false, false, 2), (Step{Kind::nextRound, 3}));
    EXPECT_EQ(afterSettlingWait(false, false, 3), (Step{Kind::giveUp, 3}));
    EXPECT_EQ(afterSettlingWait(true, false, 3), (Step{Kind::steadyWait, 3}));
    EXPECT_EQ(afterSettlingWait(false, true, 3), (Step{Kind::steadyWait, 3}));
    EXPECT_EQ(afterSteadyWait(false, false, 1), (Step{Kind::nextRound, 2}));
    EXPECT_EQ(afterSteadyWait(true, false, 1), (Step{Kind::nextRound, 1}));
    EXPECT_EQ(afterSteadyWait(false, true, 1), (Step{Kind::nextRound, 1}));
}

TEST(ProgramAudioClockBindingSchedule, AGroupThatNeverSynchronizesGivesUpAfterItsRounds) {
    auto never = [](std::uint64_t) { return false; };
    auto result = run(60'000'000'000, initialRoundCounter(false), never, never);
    // Three rounds of 2.24 s: the third settling wait finds the count above 2.
    EXPECT_EQ(result.gaveUpAt, 3 * (kBurst + settlingWaitNanoseconds));
    EXPECT_EQ(result.rounds, 3);
}

TEST(ProgramAudioClockBindingSchedule, APauseNeverEndsTheBindingAndAResumeCountsAfresh) {
    // Paused for 60 s with the count already at 2 from before the capture.
    auto paused = [](std::uint64_t) { return true; };
    auto never = [](std::uint64_t) { return false; };
    auto during = run(60'000'000'000, 2, paused, never);
    EXPECT_EQ(during.gaveUpAt, 0u);
    EXPECT_GE(during.rounds, 5);

    // Resumed (the count starts over) and never resynchronized: gives up as
    // a fresh start does.
    auto afterResume = run(60'000'000'000, initialRoundCounter(false), never, never);
    EXPECT_EQ(afterResume.gaveUpAt, 3 * (kBurst + settlingWaitNanoseconds));

    // Playing, then paused at 5 s: the pause only ever waits 10 s between rounds.
    auto pausedAt5 = [](std::uint64_t t) { return t >= 5'000'000'000; };
    auto capturingUntil5 = [](std::uint64_t t) { return t < 5'000'000'000; };
    auto pausedAfterPlaying =
        run(60'000'000'000, initialRoundCounter(true), pausedAt5, capturingUntil5);
    EXPECT_EQ(pausedAfterPlaying.gaveUpAt, 0u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
