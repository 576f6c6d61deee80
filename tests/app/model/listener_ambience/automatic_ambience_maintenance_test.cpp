/*
 * Runs the ambience maintenance alone, with a delegate of plain fields as its host and a manual
 * task runner as its clock. A test sets the fields, moves virtual time, and then reads the last
 * status line, the pending delay and the number of starts. A check that is due starts a
 * measurement when nothing holds it back, and otherwise tries again after 60 s. A start or a
 * completed measurement moves the point from which the 30 minutes are counted.
 */
#include "app/model/acoustic/automatic_ambience_maintenance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Maintenance = AutomaticAmbienceMaintenance;

constexpr std::uint64_t kMinute = 60'000'000'000;  // ns

// A host whose room is ready for the check unless a test says otherwise:
// two speakers with approvals of their current sessions, an iPhone, usable
// clocks, no music and nothing else running.
struct AmbienceRig final : Maintenance::Delegate {
    // The maintenance gets this rig as its delegate in the constructor body, when the fields below
    // already have their values.
    AmbienceRig() { maintenance = Maintenance::create(runner, *this); }

    bool isEnabled() const override { return enabled; }
    bool isRunning() const override { return running; }
    std::uint64_t now() const override { return runner.now(); }
    std::vector<DeviceID> audioReadySpeakers() const override { return speakers; }
    // One set serves the speakers and the iPhone alike, so a test makes a clock unusable by
    // inserting the device's ID.
    bool hasUsableDeviceClock(const DeviceID& id, std::uint64_t) const override {
        return !staleClocks.contains(id);
    }
    bool isProgramAudioActive() const override { return programAudio; }
    bool hasConflictingOperation() const override { return conflicting; }
    void publishStatus(const std::string& text) override { statuses.push_back(text); }
    // The count ignores reconnected, while the check for a single speaker does not. With right
    // reconnected the count stays 2 but right's approval is invalid, which gives the text about a
    // changed session and not the one about a missing approval.
    std::size_t approvedSpeakerCount() const override { return approved.size(); }
    bool hasValidAuthorizedRoomCorrection(const DeviceID& id) const override {
        return approved.contains(id) && !reconnected.contains(id);
    }
    std::optional<DeviceID> readyRoomMeasurementSensorID() const override { return sensor; }
    // A refused start is still counted in starts. What tells it apart is that measuring stays
    // false, which the maintenance can read after the call.
    void startAutomaticRoomMeasurement() override {
        ++starts;
        measuring = startSucceeds;
    }
    bool isRoomMeasurementRunning() const override { return measuring; }

    std::string status() const { return statuses.empty() ? "" : statuses.back(); }
    // The host starts with the switch on.
    void arm() { maintenance->evaluate(runner.now()); }

    ManualTaskRunner runner;
    bool enabled = true;
    bool running = true;
    // These two must stay above speakers and approved, whose initialisers copy them.
    DeviceID left = DeviceID::random();
    DeviceID right = DeviceID::random();
    std::vector<DeviceID> speakers{left, right};
    std::set<DeviceID> approved{left, right};
    std::set<DeviceID> reconnected;
    std::set<DeviceID> staleClocks;
    std::optional<DeviceID> sensor = DeviceID::random();
    bool programAudio = false;
    bool conflicting = false;
    bool startSucceeds = true;
    bool measuring = false;
    int starts = 0;
    std::vector<std::string> statuses;
    // Declared last, so the rig lets go of it first when it is destroyed, while the runner and the
    // fields still exist.
    std::shared_ptr<Maintenance> maintenance;
};

TEST(AmbienceMaintenance, EachReasonToWaitHasItsLineAndTheShortRetry) {
    struct Row {
        const char* what;
        std::function<void(AmbienceRig&)> edit;
        std::string text;
    };
    const Row rows[] = {
        {"no speaker", [](AmbienceRig& r) { r.speakers.clear(); },
         "대기 · iPhone 최초 룸 측정과 승인된 기준 EQ가 필요합니다."},
        {"one approval missing", [](AmbienceRig& r) { r.approved.erase(r.right); },
         "대기 · iPhone 최초 룸 측정과 승인된 기준 EQ가 필요합니다."},
        {"a new session", [](AmbienceRig& r) { r.reconnected.insert(r.right); },
         "연기 · iPad 연결 세션이 바뀌어 다시 측정해야 합니다."},
        {"no iPhone", [](AmbienceRig& r) { r.sensor.reset(); },
         "연기 · 준비된 iPhone 측정 센서를 기다리는 중입니다."},
        {"the iPhone's clock", [](AmbienceRig& r) { r.staleClocks.insert(*r.sensor); },
         "연기 · iPhone과 iPad의 공통 시계를 다시 맞추는 중입니다."},
        {"a speaker's clock", [](AmbienceRig& r) { r.staleClocks.insert(r.left); },
         "연기 · iPhone과 iPad의 공통 시계를 다시 맞추는 중입니다."},
        {"music plays", [](AmbienceRig& r) { r.programAudio = true; },
         "연기 · 음악을 방해하지 않도록 재생 종료 후에만 점검합니다."},
        {"other work or proposals", [](AmbienceRig& r) { r.conflicting = true; },
         "연기 · 다른 스피커·캘리브레이션 작업이 종료되길 기다립니다."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        AmbienceRig rig;
        rig.arm();
        // The edit comes after arming, so the first check sees a ready room and sets the 30-minute
        // timer. The reason to wait is then met by the check that this timer runs.
        row.edit(rig);
        // Checked when due: every reason to wait wins over the interval.
        rig.runner.advance(30min);
        EXPECT_EQ(rig.status(), row.text);
        // A held-back check comes again after one minute, so the measurement can start soon after
        // the reason is gone.
        EXPECT_EQ(rig.maintenance->pendingDelayMilliseconds(), 60'000u);
        EXPECT_EQ(rig.starts, 0);
    }
}

TEST(AmbienceMaintenance, TheIntervalOnVirtualTime) {
    struct Row {
        std::chrono::nanoseconds after;
        std::string text;
        std::uint64_t delay;
    };
    // The minutes in the text are rounded up while the delay stays exact: after 29 min 59.5 s
    // there are 500 ms left, shown as about 1 minute, and after 29 min 1 s there are 59,000 ms,
    // shown the same way. At exactly 30 minutes the check is due and starts.
    const Row rows[] = {
        {0s, "다음 안전 점검 예정 · 약 30분 후", 1'800'000},
        {10min, "다음 안전 점검 예정 · 약 20분 후", 1'200'000},
        {29min + 59500ms, "다음 안전 점검 예정 · 약 1분 후", 500},
        {29min + 1s, "다음 안전 점검 예정 · 약 1분 후", 59'000},
        {30min, std::string(Maintenance::kStartedText), 1'800'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        AmbienceRig rig;
        // Moves off time zero, so the start time handed to evaluate differs from the runner's
        // first instant.
        rig.runner.advance(1s);
        const std::uint64_t enabledAt = rig.runner.now();
        rig.runner.advance(row.after);
        rig.maintenance->evaluate(enabledAt);
        EXPECT_EQ(rig.status(), row.text);
        EXPECT_EQ(rig.maintenance->pendingDelayMilliseconds(), row.delay);
        const bool started = row.after == 30min;
        EXPECT_EQ(rig.starts, started ? 1 : 0);
        // A start moves the count to this check.
        EXPECT_EQ(rig.maintenance->enabledAtNanoseconds(), started ? rig.runner.now() : enabledAt);
    }
}

TEST(AmbienceMaintenance, OneTimerChecksAgainUntilTheMeasurementStarts) {
    AmbienceRig rig;
    rig.arm();
    EXPECT_EQ(rig.status(), "다음 안전 점검 예정 · 약 30분 후");
    EXPECT_EQ(rig.runner.pendingTaskCount(), 1u);
    rig.runner.advance(30min);
    EXPECT_EQ(rig.starts, 1);
    EXPECT_EQ(rig.status(), Maintenance::kStartedText);
    // The start itself sets the next timer; a count of 2 would mean that the old one was left
    // beside it.
    EXPECT_EQ(rig.runner.pendingTaskCount(), 1u);
    // The measurement and its proposals hold the next check back.
    rig.conflicting = true;
    rig.runner.advance(30min);
    EXPECT_EQ(rig.status(), "연기 · 다른 스피커·캘리브레이션 작업이 종료되길 기다립니다.");
    EXPECT_EQ(rig.runner.pendingTaskCount(), 1u);
    // Its end counts the next interval from then.
    rig.conflicting = false;
    rig.measuring = false;
    rig.runner.advance(30s);
    // At 60 min 30 s this replaces the retry set at 60 min, so the next check falls due at 90 min
    // 30 s.
    rig.maintenance->roomMeasurementCompleted(true);
    EXPECT_EQ(rig.status(), Maintenance::kCompletedText);
    EXPECT_EQ(rig.maintenance->lastCompletedAtNanoseconds(), rig.runner.now());
    rig.runner.advance(29min);
    // A check called by hand at 89 min 30 s has to replace the timer and not add a second one,
    // which the count below shows.
    rig.maintenance->evaluateAutomaticAmbienceMaintenance();
    EXPECT_EQ(rig.status(), "다음 안전 점검 예정 · 약 1분 후");
    EXPECT_EQ(rig.runner.pendingTaskCount(), 1u);
    rig.runner.advance(1min);
    EXPECT_EQ(rig.starts, 2);
    EXPECT_EQ(rig.runner.pendingTaskCount(), 1u);
}

// A run the user started sets a new baseline: its own text, and the next
// check a whole interval after it.
TEST(AmbienceMaintenance, AManualRunCompletesAsANewBaseline) {
    AmbienceRig rig;
    rig.arm();
    rig.runner.advance(10min);
    rig.maintenance->roomMeasurementCompleted(false);
    EXPECT_EQ(rig.status(), "새 기준 측정 완료 · 30분 후 다음 안전 점검을 예약합니다.");
    EXPECT_EQ(rig.maintenance->lastCompletedAtNanoseconds(), rig.runner.now());
    // Without the manual run the check would be due in 20 minutes; the full 1,800,000 ms show that
    // the count began again.
    EXPECT_EQ(rig.maintenance->pendingDelayMilliseconds(), 1'800'000u);
    rig.runner.advance(30min);
    EXPECT_EQ(rig.starts, 1) << "the check falls due 30 minutes after the baseline";
}

TEST(AmbienceMaintenance, ARefusedStartWaitsTheShortRetryCountingFromTheCheck) {
    AmbienceRig rig;
    rig.startSucceeds = false;
    rig.arm();
    rig.runner.advance(30min);
    EXPECT_EQ(rig.starts, 1);
    EXPECT_EQ(rig.status(), Maintenance::kStartFailedText);
    EXPECT_EQ(rig.maintenance->pendingDelayMilliseconds(), 60'000u);
    rig.runner.advance(1min);
    // The refused check at 30 minutes became the new start of the count. The retry at 31 minutes
    // therefore finds 29 minutes left and does not try to start again.
    EXPECT_EQ(rig.status(), "다음 안전 점검 예정 · 약 29분 후");
}

TEST(AmbienceMaintenance, OffNotRunningOrResetArmsNothing) {
    AmbienceRig rig;
    rig.arm();
    rig.enabled = false;
    // The timer still fires, but the check finds the switch off: it publishes no line, so the old
    // one stays, and sets no new timer.
    rig.runner.advance(30min);
    EXPECT_EQ(rig.status(), "다음 안전 점검 예정 · 약 30분 후");
    EXPECT_EQ(rig.runner.pendingTaskCount(), 0u);
    EXPECT_EQ(rig.starts, 0);

    AmbienceRig stopped;
    stopped.arm();
    stopped.maintenance->reset();
    EXPECT_EQ(stopped.runner.pendingTaskCount(), 0u);
    EXPECT_FALSE(stopped.maintenance->enabledAtNanoseconds());
    // The next start counts from itself.
    stopped.runner.advance(50min);
    stopped.arm();
    EXPECT_EQ(stopped.status(), "다음 안전 점검 예정 · 약 30분 후");
}

TEST(AmbienceMaintenance, AnInconsistentContextIsRefused) {
    AmbienceRig rig;
    rig.runner.advance(1min);
    // A start time after now cannot be counted from.
    rig.maintenance->evaluate(rig.runner.now() + kMinute);
    EXPECT_EQ(rig.status(), Maintenance::kInvalidContextText);
    EXPECT_EQ(rig.maintenance->pendingDelayMilliseconds(), 60'000u);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
