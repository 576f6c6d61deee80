// The injection executor on virtual time: order, staleness in the queue,
// releases behind earlier events, and a synchronous release from its own
// queue, and moves and keys that go out at once while it idles.
#include "hostkit/input/remote_input_injection_executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/in_process_input_event_poster.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Outcome = RemoteInputInjectionOutcome;
using E = RemoteInputEvent;

const DeviceID kA{*Uuid::parse("0A000000-0000-4000-8000-000000000000")};
const DeviceID kB{*Uuid::parse("0B000000-0000-4000-8000-000000000000")};

// A busy injection queue: everything posted waits `wait` before it runs.
class BusyQueue final : public TaskRunner {
public:
    explicit BusyQueue(std::shared_ptr<ManualTaskRunner> inner) : inner_(std::move(inner)) {}
    std::chrono::nanoseconds wait{0};
    // How often the queue was woken.
    int posts = 0;
    void post(std::function<void()> task) override {
        ++posts;
        inner_->postDelayed(wait, std::move(task));
    }
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
        return inner_->postDelayed(delay, std::move(task));
    }
    std::uint64_t now() const override { return inner_->now(); }
    bool runsTasksInCurrentSequence() const override {
        return inner_->runsTasksInCurrentSequence();
    }

private:
    std::shared_ptr<ManualTaskRunner> inner_;
};

struct ExecutorRig {
    std::shared_ptr<ManualTaskRunner> runner = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<BusyQueue> queue = std::make_shared<BusyQueue>(runner);
    std::shared_ptr<InProcessInputEventPoster> poster =
        std::make_shared<InProcessInputEventPoster>();
    RemoteInputInjectionExecutor executor{poster, 100, queue};
    DisplayLayout layout;
    std::vector<std::pair<DeviceID, Outcome>> outcomes;

    ExecutorRig() {
        DisplayNode a;
        a.id = kA;
        a.size = {1000, 1000};
        layout.displays = {a};
    }
    void submit(const E& event, const DeviceID& receiver = kA) {
        executor.submit(event, receiver, layout, {}, [this, receiver](const Outcome& o) {
            outcomes.push_back({receiver, o});
        });
    }
};

TEST(RemoteInputInjectionExecutor, ShedsOnlyMotionThatWaitedTooLong) {
    struct Row {
        const char* what;
        E event;
        std::chrono::milliseconds wait;
        bool dropped;
    };
    const Row rows[] = {
        {"move waiting 101 ms", E{E::PointerMove{kA, 0.5, 0.5}}, 101ms, true},
        {"move waiting 100 ms", E{E::PointerMove{kA, 0.5, 0.5}}, 100ms, false},
        {"press waiting 2 s", E{E::Button{PointerButton::left, InputPhase::began, 1}}, 2000ms,
         false},
        {"momentum update", E{E::Scroll{0, 30, true, RemoteScrollPhase::momentumChanged}}, 101ms,
         true},
        {"scroll end", E{E::Scroll{0, 30, true, RemoteScrollPhase::ended}}, 2000ms, false},
    };
    for (const auto& row : rows) {
        ExecutorRig rig;
        rig.queue->wait = row.wait;
        rig.submit(row.event);
        rig.runner->advance(row.wait);
        ASSERT_EQ(rig.outcomes.size(), 1u) << row.what;
        const auto& outcome = rig.outcomes[0].second;
        EXPECT_EQ(std::holds_alternative<Outcome::DroppedStaleMotion>(outcome.value), row.dropped)
            << row.what;
        EXPECT_EQ(rig.poster->events().empty(), row.dropped) << row.what;
        if (!row.dropped) {
            EXPECT_EQ(outcome, (Outcome{Outcome::Injected{rig.runner->now()}})) << row.what;
        }
    }
}

TEST(RemoteInputInjectionExecutor, OrderAcrossReceiversAndFailures) {
    ExecutorRig rig;
    rig.submit(E{E::Button{PointerButton::left, InputPhase::began, 1}}, kA);
    rig.submit(E{E::Key{0x04, true, {}}}, kB);
    rig.executor.releaseHeldInputs(kA, [&] {
        rig.outcomes.push_back({kA, Outcome{Outcome::DroppedStaleMotion{}}});
    });
    rig.submit(E{E::Text{"typed"}}, kB);
    rig.submit(E{E::PointerMove{DeviceID::random(), 0, 0}}, kB);
    rig.runner->runUntilIdle();
    const auto events = rig.poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], PostedInputEvent::press(PointerButton::left, true));
    EXPECT_EQ(events[1], PostedInputEvent::key(30, true));
    EXPECT_EQ(events[2], PostedInputEvent::press(PointerButton::left, false));
    ASSERT_EQ(rig.outcomes.size(), 5u);
    EXPECT_EQ(rig.outcomes[3].second,
              (Outcome{Outcome::Failed{InputInjectionErrorCase::unsupportedTextInjection}}));
    EXPECT_EQ(rig.outcomes[4].second,
              (Outcome{Outcome::Failed{InputInjectionErrorCase::unknownDisplay}}));
    rig.poster->setUsable(false);
    rig.submit(E{E::Text{"typed"}}, kB);
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.outcomes.back().second,
              (Outcome{Outcome::Failed{InputInjectionErrorCase::accessibilityPermissionRequired}}));
}

// A burst behind a busy queue wakes it once; its drain keeps the order,
// sheds the motion that waited too long and takes what is handed over while
// it runs; once idle, the next event wakes it again.
TEST(RemoteInputInjectionExecutor, ABurstWakesTheQueueOnceInOrder) {
    ExecutorRig rig;
    rig.queue->wait = 150ms;
    rig.submit(E{E::Button{PointerButton::left, InputPhase::began, 1}});
    for (int n = 0; n < 30; ++n) rig.submit(E{E::PointerMove{kA, 0.1 * (n % 9), 0.5}});
    rig.submit(E{E::Key{0x04, true, {}}}, kB);
    rig.executor.releaseHeldInputs(kA, [&] {
        rig.outcomes.push_back({kA, Outcome{Outcome::DroppedStaleMotion{}}});
        // Handed over from inside the drain: the same drain takes it.
        rig.submit(E{E::Key{0x04, false, {}}}, kB);
    });
    EXPECT_EQ(rig.queue->posts, 1);
    rig.runner->advance(150ms);
    EXPECT_EQ(rig.queue->posts, 1);
    ASSERT_EQ(rig.outcomes.size(), 34u);
    for (int n = 1; n <= 30; ++n) {
        EXPECT_TRUE(
            std::holds_alternative<Outcome::DroppedStaleMotion>(rig.outcomes[n].second.value))
            << n;
    }
    EXPECT_EQ(rig.outcomes[31].first, kB);
    const auto events = rig.poster->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], PostedInputEvent::press(PointerButton::left, true));
    EXPECT_EQ(events[1], PostedInputEvent::key(30, true));
    EXPECT_EQ(events[2], PostedInputEvent::press(PointerButton::left, false));
    EXPECT_EQ(events[3], PostedInputEvent::key(30, false));

    rig.queue->wait = 0ms;
    rig.submit(E{E::PointerMove{kA, 0.5, 0.5}});
    EXPECT_EQ(rig.queue->posts, 2);
    rig.runner->runUntilIdle();
    EXPECT_EQ(rig.outcomes.back().second, (Outcome{Outcome::Injected{rig.runner->now()}}));
}

// Behind a button press handed over first, an event its poster could send at
// once waits its turn: nothing is posted until the queue runs, then both in
// order (the event third, after the first one of its test).
void expectWaitsBehindAQueuedPress(ExecutorRig& rig, const E& event) {
    rig.submit(E{E::Button{PointerButton::left, InputPhase::began, 1}});
    rig.submit(event);
    EXPECT_EQ(rig.queue->posts, 1);
    EXPECT_EQ(rig.poster->events().size(), 1u);
    rig.runner->advance(50ms);
    const auto events = rig.poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], PostedInputEvent::press(PointerButton::left, true));
}

// A move whose poster sends it without waiting goes out in the submitting
// call while nothing is queued; behind queued work, or where the poster
// would wait, it takes its turn on the queue like any event.
TEST(RemoteInputInjectionExecutor, AMoveToAnIdleQueueGoesOutAtOnceAndNeverOvertakes) {
    ExecutorRig rig;
    rig.queue->wait = 50ms;
    rig.poster->setMovesAtOnce(true);
    rig.submit(E{E::PointerMove{kA, 0.25, 0.5}});
    EXPECT_EQ(rig.queue->posts, 0);
    ASSERT_EQ(rig.outcomes.size(), 1u);
    EXPECT_EQ(rig.outcomes[0].second, (Outcome{Outcome::Injected{rig.runner->now()}}));
    ASSERT_EQ(rig.poster->events().size(), 1u);

    expectWaitsBehindAQueuedPress(rig, E{E::PointerMove{kA, 0.5, 0.5}});
    auto events = rig.poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, events[0].kind);
    EXPECT_GT(events[2].point.x, events[0].point.x);
    const GlobalPoint second = events[2].point;

    // Idle again, but the poster would wait: queued.
    rig.poster->setMovesAtOnce(false);
    rig.submit(E{E::RelativePointerMove{10, 0}});
    EXPECT_EQ(rig.queue->posts, 2);
    EXPECT_EQ(rig.poster->events().size(), 3u);
    rig.runner->advance(50ms);
    EXPECT_EQ(rig.poster->pointerLocation(), (GlobalPoint{second.x + 10, second.y}));

    // The held button's lease falls due on the queue, in its turns.
    rig.runner->advance(InputInjector::leaseDuration);
    events = rig.poster->events();
    EXPECT_EQ(events.back(), PostedInputEvent::press(PointerButton::left, false));
    EXPECT_FALSE(rig.executor.injector()->hasActiveRemoteInteraction());
}

// A key whose poster sends it without waiting goes out in the submitting
// call while nothing is queued, and its safety lease still falls due on the
// queue; behind queued work, or where the poster confirms its keys, it
// takes its turn.
TEST(RemoteInputInjectionExecutor, AKeyToAnIdleQueueGoesOutAtOnceWhereItsPosterWaitsForNothing) {
    ExecutorRig rig;
    rig.queue->wait = 50ms;
    rig.poster->setKeysAtOnce(true);
    // The poster's moves would wait: only the key's own word counts.
    rig.submit(E{E::Key{0x04, true, {}}});
    EXPECT_EQ(rig.queue->posts, 0);
    ASSERT_EQ(rig.outcomes.size(), 1u);
    EXPECT_EQ(rig.outcomes[0].second, (Outcome{Outcome::Injected{rig.runner->now()}}));
    ASSERT_EQ(rig.poster->events().size(), 1u);
    EXPECT_EQ(rig.poster->events()[0], PostedInputEvent::key(30, true));

    expectWaitsBehindAQueuedPress(rig, E{E::Key{0x05, true, {}}});
    auto events = rig.poster->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], PostedInputEvent::key(48, true));

    // Idle again, but the poster confirms its keys: queued.
    rig.poster->setKeysAtOnce(false);
    rig.submit(E{E::Key{0x05, false, {}}});
    EXPECT_EQ(rig.queue->posts, 2);
    EXPECT_EQ(rig.poster->events().size(), 3u);
    rig.runner->advance(50ms);
    EXPECT_EQ(rig.poster->events().back(), PostedInputEvent::key(48, false));

    // The first key, still held, is let go when its lease falls due.
    rig.runner->advance(InputInjector::leaseDuration);
    events = rig.poster->events();
    EXPECT_NE(std::find(events.begin() + 4, events.end(), PostedInputEvent::key(30, false)),
              events.end());
}

// Two threads hand over at once to a real queue: every event is posted
// once, each thread's own in the order it handed them over.
TEST(RemoteInputInjectionExecutor, HandOffFromTwoThreadsKeepsEachOnesOrder) {
    IoRuntime io(2);
    auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
    auto poster = std::make_shared<InProcessInputEventPoster>();
    RemoteInputInjectionExecutor executor(poster, 100, queue);
    constexpr int kPresses = 500;
    // Letters a...l for one receiver, keypad digits for the other: the key
    // names whose order is checked.
    auto burst = [&](const DeviceID& receiver, std::uint16_t first, int keys) {
        for (int n = 0; n < kPresses; ++n) {
            const auto code = static_cast<std::uint16_t>(first + n % keys);
            executor.submit(E{E::Key{code, true, {}}}, receiver, {}, {}, nullptr);
            executor.submit(E{E::Key{code, false, {}}}, receiver, {}, {}, nullptr);
        }
    };
    std::thread other([&] { burst(kB, 0x59, 9); });
    burst(kA, 0x04, 12);
    other.join();
    std::promise<void> done;
    executor.releaseAllHeldInputs([&] { done.set_value(); });
    done.get_future().wait();
    const auto events = poster->events();
    ASSERT_EQ(events.size(), 4u * kPresses);
    // What each burst posts on its own, one after the other.
    auto alone = [&](const DeviceID& receiver, std::uint16_t first, int keys) {
        auto runner = std::make_shared<ManualTaskRunner>();
        auto own = std::make_shared<InProcessInputEventPoster>();
        RemoteInputInjectionExecutor reference(own, 100, runner);
        for (int n = 0; n < kPresses; ++n) {
            const auto code = static_cast<std::uint16_t>(first + n % keys);
            reference.submit(E{E::Key{code, true, {}}}, receiver, {}, {}, nullptr);
            reference.submit(E{E::Key{code, false, {}}}, receiver, {}, {}, nullptr);
        }
        runner->runUntilIdle();
        return own->events();
    };
    // The keypad's codes lie above every letter's.
    std::vector<PostedInputEvent> letters;
    std::vector<PostedInputEvent> keypad;
    for (const auto& event : events) (event.keyCode >= 71 ? keypad : letters).push_back(event);
    EXPECT_EQ(letters, alone(kA, 0x04, 12));
    EXPECT_EQ(keypad, alone(kB, 0x59, 9));
}

TEST(RemoteInputInjectionExecutor, AgeIsClampedAndMissingCompletionsAreFine) {
    auto runner = std::make_shared<ManualTaskRunner>();
    auto poster = std::make_shared<InProcessInputEventPoster>();
    EXPECT_EQ(RemoteInputInjectionExecutor(poster, 0, runner).maximumMotionAgeNanoseconds(),
              10'000'000u);
    EXPECT_EQ(RemoteInputInjectionExecutor(poster, 5000, runner).maximumMotionAgeNanoseconds(),
              1'000'000'000u);
    RemoteInputInjectionExecutor executor(poster, 100, runner);
    const auto& injector = executor.injector();
    executor.submit(E{E::Key{0x04, true, {}}}, kA, {}, {}, nullptr);
    executor.releaseAllHeldInputs(nullptr);
    runner->runUntilIdle();
    EXPECT_FALSE(injector->hasActiveRemoteInteraction());
}

TEST(RemoteInputInjectionExecutor, SynchronousReleaseFromItsOwnQueueAndFromOutside) {
    ExecutorRig rig;
    bool released = false;
    rig.executor.submit(E{E::Key{0x04, true, {}}}, kA, {}, {}, [&](const Outcome&) {
        rig.executor.releaseAllHeldInputsSynchronously();  // inline: no deadlock
        released = !rig.executor.injector()->hasActiveRemoteInteraction();
    });
    rig.runner->runUntilIdle();
    EXPECT_TRUE(released);
    EXPECT_TRUE(rig.poster->heldKeys().empty());

    IoRuntime io(1);
    auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
    auto poster = std::make_shared<InProcessInputEventPoster>();
    RemoteInputInjectionExecutor real(poster, 100, queue);
    real.submit(E{E::Key{0x05, true, {}}}, kA, {}, {}, nullptr);
    real.releaseAllHeldInputsSynchronously();
    EXPECT_TRUE(poster->heldKeys().empty());
    EXPECT_EQ(poster->events().size(), 2u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
