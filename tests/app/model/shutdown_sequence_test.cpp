/*
 * Runs the shutdown sequence on a manually driven main actor, with phases that only write to a
 * log. Each entry joins a phase letter to the status heard through the publisher, so the log shows
 * both the order and the turn in which a phase ran. Phase G can hold the sequence until the test
 * calls the stored callback, and the count returned by phase F decides whether a final pause
 * follows.
 */
#include "app/model/lifecycle/shutdown_sequence.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Records each phase with the status the views had last heard of when it
// began, so a phase that ran in the same turn as the one before shows up.
struct SequenceHarness {
    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    std::vector<std::string> log;
    std::string heard;
    // Declared after `publisher` and `heard`, so it is destroyed before them and its callback
    // cannot outlive what it uses.
    ChangeSignal::Subscription subscription =
        publisher.changes().subscribe([this] { heard = publisher.state().statusMessage; });
    int gracefulCloses = 0;
    ShutdownSequence::Done pendingWork;

    // The phases keep a pointer to this harness, so it must outlive the sequence; the tests
    // therefore declare it first.
    ShutdownSequence::Phases phases() {
        ShutdownSequence::Phases p;
        auto note = [this](const char* phase) { log.push_back(std::string(phase) + " " + heard); };
        p.stopPeriodicWork = [=] { note("B"); };
        p.releaseInputAndAudio = [=] { note("C"); };
        p.cancelAcousticFlows = [=] { note("D"); };
        p.stopDiscoveryAndStreams = [=] { note("E"); };
        // Reads the count when the phase runs, so a test may set it at any time before then.
        p.closeReceivers = [=, this] {
            note("F");
            return gracefulCloses;
        };
        p.awaitCancelledWork = [=, this](ShutdownSequence::Done done) {
            note("G");
            pendingWork = std::move(done);
        };
        p.releaseDisplays = [=] { note("H"); };
        return p;
    }
};

TEST(ShutdownSequence, PhasesRunInOrderEachAfterTheViewsHeardTheOneBefore) {
    SequenceHarness h;
    h.publisher.publish([](HostPublishedState& s) {
        s.connectedDeviceSessions = {{DeviceID{Uuid::random()}, "iPad", DeviceSessionRoles::audio,
                                      DeviceSessionRoles::audio, DeviceSessionRoles::audio}};
        s.statusMessage = "running";
    });
    // Delivers \"running\" to the subscriber first; otherwise phase B would be logged with an
    // empty status.
    h.mainActor.runUntilIdle();
    ShutdownSequence sequence(h.mainActor, h.publisher, h.phases());
    bool done = false;
    sequence.run([&] { done = true; });
    h.mainActor.runUntilIdle();
    // G waits for the cancelled work; nothing goes on until it is done.
    ASSERT_FALSE(done);
    ASSERT_TRUE(h.pendingWork);
    // Empties the member before calling, so the callback is used once and a new one could be
    // stored during the call.
    std::exchange(h.pendingWork, nullptr)();
    h.mainActor.runUntilIdle();
    EXPECT_TRUE(done);
    const std::string stopping =
        "공통 시계·오디오 통로를 정리하고 오디오 전용 연결을 안전하게 종료하는 중입니다.";
    // The stopping text is first heard at G, so the sequence gave the views a turn between F and
    // G. Had G run in the same turn, its entry would read \"G running\".
    EXPECT_EQ(h.log, (std::vector<std::string>{"B running", "C running", "D running", "E running",
                                               "F running", "G " + stopping, "H " + stopping}));
    EXPECT_EQ(h.heard, "모든 오디오 전용 연결을 안전하게 종료했습니다.");
}

TEST(ShutdownSequence, TheFinalStatusWaitsForGracefulClosesOnlyWhenSomeBegan) {
    for (int closes : {0, 2}) {
        SequenceHarness h;
        h.gracefulCloses = closes;
        auto phases = h.phases();
        // An empty phase must not hold the sequence up: with no closes, one run until idle reaches
        // the end.
        phases.awaitCancelledWork = nullptr;  // nothing was cancelled
        ShutdownSequence sequence(h.mainActor, h.publisher, std::move(phases));
        bool done = false;
        sequence.run([&] { done = true; });
        h.mainActor.runUntilIdle();
        EXPECT_EQ(done, closes == 0) << closes;
        // Stops one millisecond short of the wait. With two closes the sequence is still
        // unfinished here and finishes on the next millisecond; with none it was done before any
        // time passed.
        h.mainActor.advance(ShutdownSequence::gracefulCloseWait - 1ms);
        EXPECT_EQ(done, closes == 0) << closes;
        h.mainActor.advance(1ms);
        EXPECT_TRUE(done) << closes;
        EXPECT_EQ(h.heard, "모든 기기 연결을 안전하게 종료했습니다.") << closes;
    }
}

TEST(ShutdownSequence, ASequenceDestroyedMidwayRunsNothingMore) {
    SequenceHarness h;
    h.gracefulCloses = 1;
    bool done = false;
    {
        ShutdownSequence sequence(h.mainActor, h.publisher, h.phases());
        sequence.run([&] { done = true; });
        h.mainActor.runUntilIdle();
        std::exchange(h.pendingWork, nullptr)();
        h.mainActor.runUntilIdle();  // H has run; the pause is under way
    }
    // Virtual time moves on after the destructor, and neither the completion callback nor another
    // phase may run.
    h.mainActor.advance(1s);
    EXPECT_FALSE(done);
    EXPECT_EQ(h.log.back().substr(0, 1), "H");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
