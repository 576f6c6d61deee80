// Head-pointer focus on virtual time: the motion runtime over an in-process
// headphone source, the controller with an in-process pointer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/model/head_pointer/head_pointer_focus_controller.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/input/in_process_pointer_event_source.hpp"
#include "hostkit/motion/in_process_head_motion_source.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using Case = HeadphoneMotionRuntimeState::Case;

// --- the motion runtime --------------------------------------------------------------------------

struct MotionRuntimeRig {
    // Queued work runs when the test drains this runner, so a test decides exactly when source
    // events reach the runtime. It is declared before the runtime, which is created with it.
    ManualTaskRunner mainActor;
    std::shared_ptr<InProcessHeadMotionSource> source =
        std::make_shared<InProcessHeadMotionSource>();
    std::shared_ptr<HeadphoneMotionRuntime> runtime =
        HeadphoneMotionRuntime::create(mainActor, source);
    // States and samples go to separate lists, which lose their relative order; statesAtSample
    // restores it by noting how many states had been heard when a sample came.
    std::vector<HeadphoneMotionRuntimeState> states;
    std::vector<HeadphoneMotionRuntimeSample> samples;
    // What the model had seen when each sample arrived.
    std::vector<std::size_t> statesAtSample;

    // The callbacks capture `this`, so a rig must not be copied or moved once it is built.
    MotionRuntimeRig() {
        runtime->onStateChange = [this](const auto& state) { states.push_back(state); };
        runtime->onSample = [this](const auto& sample) {
            samples.push_back(sample);
            statesAtSample.push_back(states.size());
        };
    }
    // Strips the failure text, for tests that care about the sequence of kinds and not about the
    // messages.
    std::vector<Case> kinds() const {
        std::vector<Case> found;
        for (const auto& state : states) found.push_back(state.kind);
        return found;
    }
};

// The rig is kept separate from the test base so that a test can also build fresh rigs as local
// variables, one per table row.
struct MotionRuntimeFixture : MotionRuntimeRig, ::testing::Test {};

// Follows one connection from waiting, through the permission request, to active and back. State
// changes caused by the source appear after the runner is drained, whereas start() reports its
// first state at once.
TEST_F(MotionRuntimeFixture, HeadphonesArrivingAskOnceThenTheFirstSampleMakesItActive) {
    runtime->start();
    EXPECT_EQ(kinds(), (std::vector<Case>{Case::waitingForHeadphones}));
    source->connect();
    mainActor.runUntilIdle();
    EXPECT_EQ(kinds(), (std::vector<Case>{Case::waitingForHeadphones, Case::requestingPermission}));
    runtime->refreshMotionUpdates();
    EXPECT_EQ(states.size(), 2u) << "updates already run: nothing again";
    EXPECT_EQ(source->motionStarts(), 1);

    source->setAuthorization(HeadMotionAuthorization::authorized);
    // Authorization alone does not make the runtime active. The state moves on when a sample
    // arrives, so the two steps are given together and then drained.
    source->deliver({0.1, -0.2, 5.0});
    mainActor.runUntilIdle();
    ASSERT_EQ(samples, (std::vector<HeadphoneMotionRuntimeSample>{{0.1, -0.2, 5.0}}));
    EXPECT_EQ(states.back(), HeadphoneMotionRuntimeState{Case::active});
    // The three are waitingForHeadphones, requestingPermission and active. A count of 2 would mean
    // the sample got ahead of the state change.
    EXPECT_EQ(statesAtSample.front(), 3u) << "active is heard before the sample";

    // Losing the headphones returns to waiting rather than to stopped, and the motion updates end
    // with them.
    source->disconnect();
    mainActor.runUntilIdle();
    EXPECT_EQ(states.back().kind, Case::waitingForHeadphones);
    EXPECT_FALSE(source->isDeviceMotionActive());
}

// With headphones present and access refused or unknown, start() must settle on the matching state
// immediately, without draining the runner, and must leave motion updates off.
TEST_F(MotionRuntimeFixture, AuthorizationDecidesTheState) {
    const std::pair<HeadMotionAuthorization, HeadphoneMotionRuntimeState> cases[] = {
        {HeadMotionAuthorization::restricted, {Case::restricted}},
        {HeadMotionAuthorization::denied, {Case::denied}},
        {HeadMotionAuthorization::unrecognized,
         HeadphoneMotionRuntimeState::failed("알 수 없는 머리 추적 접근 상태입니다.")},
    };
    for (const auto& [authorization, expected] : cases) {
        // A new rig per row, since a runtime that has already started and reported one state would
        // colour the next row.
        MotionRuntimeRig f;
        f.source->connect();
        f.source->setAuthorization(authorization);
        f.runtime->start();
        // Fatal on purpose: calling back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(f.states.empty());
        EXPECT_EQ(f.states.back(), expected);
        EXPECT_FALSE(f.source->isDeviceMotionActive());
    }
}

// Three errors give two states, because the repeated first message equals the current state. No
// sample is delivered, so active never appears in the list.
TEST_F(MotionRuntimeFixture, ErrorsAreStatesAndEachNewMessageIsANewState) {
    source->connect();
    source->setAuthorization(HeadMotionAuthorization::authorized);
    runtime->start();
    source->fail("첫 오류");
    source->fail("첫 오류");
    source->fail("둘째 오류");
    mainActor.runUntilIdle();
    EXPECT_EQ(states, (std::vector<HeadphoneMotionRuntimeState>{
                          HeadphoneMotionRuntimeState::failed("첫 오류"),
                          HeadphoneMotionRuntimeState::failed("둘째 오류")}));
    EXPECT_TRUE(source->isDeviceMotionActive()) << "an error does not stop the updates";
    // Access is looked at again when an error comes in. The result is denied and not a failure
    // carrying the third message.
    source->setAuthorization(HeadMotionAuthorization::denied);
    source->fail("셋째 오류");
    mainActor.runUntilIdle();
    EXPECT_EQ(states.back().kind, Case::denied);
}

// Covers stop before start, stop with a sample still queued, and a repeated stop. The whole
// sequence must be heard as active followed by a single stopped.
TEST_F(MotionRuntimeFixture, StopIsHeardOnceAndNothingQueuedArrivesAfterIt) {
    runtime->stop();
    EXPECT_TRUE(states.empty()) << "already stopped";
    source->connect();
    source->setAuthorization(HeadMotionAuthorization::authorized);
    runtime->start();
    source->deliver({0, 0, 1});
    mainActor.runUntilIdle();
    source->deliver({0, 0, 2});  // queued, then the stop
    // The sample stamped 2 is still waiting in the runner here. Draining afterwards must not
    // deliver it, which is why the sample count stays at 1.
    runtime->stop();
    runtime->stop();
    mainActor.runUntilIdle();
    EXPECT_EQ(kinds(), (std::vector<Case>{Case::active, Case::stopped}));
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_FALSE(source->isDeviceMotionActive());
    source->disconnect();
    mainActor.runUntilIdle();
    EXPECT_EQ(states.back().kind, Case::stopped) << "a disconnect while stopped changes nothing";
}

// --- the controller ------------------------------------------------------------------------------

constexpr std::uint32_t kMainDisplay = 1;
// Display IDs need only differ from each other. They tie the entries in `bounds` to the receivers
// in `virtualDisplays`.
constexpr std::uint32_t kPadDisplay = 700;
constexpr std::uint32_t kPhoneDisplay = 701;
// Turns degrees into the radians that samples carry: 30 degrees is about 0.524.
const double kDegree = std::numbers::pi / 180;

// The computer's main monitor ahead (yaw 0) and a receiver display to the
// right (yaw −30°), with head-tracking AirPods that may be read.
struct HeadPointerRig {
    // Runs queued work and timers, while `clock` supplies the time used to stamp samples. They are
    // separate objects, so tests should move them together through advance().
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    std::shared_ptr<InProcessHeadMotionSource> motion =
        std::make_shared<InProcessHeadMotionSource>();
    std::shared_ptr<InProcessPointerEventSource> pointer =
        std::make_shared<InProcessPointerEventSource>();
    HostStatePublisher publisher{*mainActor};
    // Three displays side by side with no gaps: the main monitor spans x 0 to 1920, the pad 1920
    // to 2944 and the phone 2944 to 3334. An x coordinate therefore tells which one the pointer is
    // on.
    std::map<std::uint32_t, CursorDisplayBounds> bounds{{kMainDisplay, {0, 0, 1920, 1080}},
                                                        {kPadDisplay, {1920, 0, 1024, 768}},
                                                        {kPhoneDisplay, {2944, 0, 390, 844}}};
    std::map<DeviceID, std::uint32_t> virtualDisplays;
    DeviceID host{*Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001")};
    DeviceID pad{*Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002")};
    DeviceID phone{*Uuid::parse("CCCCCCCC-0000-4000-8000-000000000003")};
    // In seconds on the scale of now(). While now() is below it, head-pointer actions are not
    // allowed.
    double unsafeUntil = 0;
    // These four flags each stand for something else having a claim on the pointer or the
    // displays. All start false, so the gate is open unless a test closes it.
    bool interacting = false;
    bool streamWork = false;
    bool switching = false;
    bool calibrating = false;
    int pointerMoves = 0;

    // Answers from the fields above: a running host whose main display is
    // the computer's own.
    class Delegate final : public HeadPointerFocusController::Delegate {
    public:
        explicit Delegate(HeadPointerRig& rig) : rig_(rig) {}
        bool isRunning() const override { return true; }
        DeviceID hostID() const override { return rig_.host; }
        double unsafeUntil() const override { return rig_.unsafeUntil; }
        // Takes the later of the two times, so a hold can extend the window but not shorten it.
        // With 6.0 already set, a request for 5.0 leaves 6.0.
        void holdUntil(double until) override {
            rig_.unsafeUntil = std::max(rig_.unsafeUntil, until);
        }
        bool isVirtualDisplayMainDisplay() const override { return false; }
        bool hasActiveRemoteInteraction() const override { return rig_.interacting; }
        bool isDisplayWorkInProgress() const override { return rig_.streamWork; }
        bool isPresentationModeTransitionRunning() const override { return rig_.switching; }
        bool isCameraCalibrationInProgress() const override { return rig_.calibrating; }
        std::map<DeviceID, std::uint32_t> virtualDisplays() const override {
            return rig_.virtualDisplays;
        }
        std::optional<std::uint32_t> physicalMainDisplayID() const override { return kMainDisplay; }
        void pointerMoved() override { ++rig_.pointerMoves; }

    private:
        HeadPointerRig& rig_;
    };
    // Declared before the controller, which refers to it, so that the controller is destroyed
    // first.
    Delegate delegate{*this};
    std::unique_ptr<HeadPointerFocusController> controller;

    HeadPointerRig() {
        // Starts the pointer on the main monitor, so facing the pad later calls for a real move.
        pointer->move(100, 100);
        controller = std::make_unique<HeadPointerFocusController>(
            HeadPointerFocusController::Services{
                *mainActor, clock, motion, pointer,
                [this](std::uint32_t id) -> std::optional<CursorDisplayBounds> {
                    // An unknown display gives nullopt instead of an empty rectangle, so a missing
                    // display cannot be mistaken for one at the origin.
                    const auto found = bounds.find(id);
                    if (found == bounds.end()) return std::nullopt;
                    return found->second;
                }},
            publisher, delegate);
        // Input control, connected headphones and motion access are all granted up front. Tests
        // then take away the one condition they are about.
        publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = true; });
        motion->connect();
        motion->setAuthorization(HeadMotionAuthorization::authorized);
    }

    const HostPublishedState& state() const { return publisher.state(); }
    // Nanoseconds to seconds: 1,500,000,000 becomes 1.5.
    double now() const { return static_cast<double>(clock.uptimeNanoseconds()) / 1e9; }
    // The clock moves first, so a timer run by the runner already reads the new time.
    void advance(std::chrono::nanoseconds duration) {
        clock.advance(duration);
        mainActor->advance(duration);
    }
    // Also serves to change a display: connecting an ID again replaces its row, for example with a
    // mirrored one. The new row's layout order is the number of rows before the call, so the first
    // display gets 0 and the second 1.
    void connectDisplay(const DeviceID& id, std::string name, std::uint32_t displayID,
                        DisplayPresentationMode mode = DisplayPresentationMode::extended) {
        // A copy, not a reference. The controller is told the old list after the new one is
        // published, so the old one has to survive the change.
        const auto previous = state().connectedDisplays;
        ConnectedDisplaySummary row;
        row.id = id;
        row.name = std::move(name);
        row.presentationMode = mode;
        row.layoutOrder = static_cast<std::int64_t>(previous.size());
        publisher.publish([&](HostPublishedState& s) {
            std::erase_if(s.connectedDisplays, [&](const auto& r) { return r.id == id; });
            s.connectedDisplays.push_back(row);
        });
        // Must be set before the controller is notified, because the delegate answers from this
        // map.
        virtualDisplays[id] = displayID;
        controller->connectedDisplaysChanged(previous);
    }
    // The published flag is changed before the call, so the controller finds the state and its
    // argument in agreement.
    void turnOn() {
        publisher.publish([](HostPublishedState& s) { s.headPointerFocusEnabled = true; });
        controller->enabledChanged(true);
    }
    // One sample facing `yaw` degrees, stamped now.
    void face(double yaw, double pitch = 0) {
        // Positive and negative yaw stay on opposite sides of the main monitor; the receiver sits
        // at the negative side in most tests.
        motion->deliver({yaw * kDegree, pitch * kDegree, now()});
        mainActor->runUntilIdle();
    }
    // Looks at `yaw` long enough for the engine to settle on it.
    void dwell(double yaw) {
        // Samples go out at 0, 100, 200 and 300 ms, and the clock ends 400 ms later than it began.
        // A single sample would leave the engine no time to settle.
        for (int k = 0; k < 4; ++k) {
            face(yaw);
            advance(100ms);
        }
    }
    // Each registration uses the latest sample, so face() has to come directly before it. The two
    // directions are 30 degrees apart, well over the 8 required.
    void registerBoth() {
        face(0);
        controller->registerDirection(host);
        face(-30);
        controller->registerDirection(pad);
    }
};

struct HeadPointerFixture : HeadPointerRig, ::testing::Test {};

// Steps through the status texts as each condition is met: a receiver screen, then headphones,
// then a sample, then registration. Until a screen is connected the motion runtime stays stopped.
TEST_F(HeadPointerFixture, TheSwitchTextsAndTheScreensItWaitsFor) {
    turnOn();
    EXPECT_EQ(state().headPointerFocusStatus,
              "보조 화면을 한 대 이상 연결하면 AirPods 방향 선택을 시작할 수 있습니다.");
    EXPECT_EQ(state().headphoneMotionState.kind, Case::stopped);
    // Disconnected before the screen arrives, so that the text about missing headphones is reached
    // rather than skipped.
    motion->disconnect();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    EXPECT_EQ(state().headPointerFocusStatus, "머리 추적을 지원하는 AirPods를 연결해 주세요.");
    motion->connect();
    mainActor->runUntilIdle();
    face(0);
    EXPECT_EQ(state().headphoneMotionState.kind, Case::active);
    EXPECT_EQ(state().headPointerFocusStatus,
              "기본 모니터와 연결된 보조 화면을 하나씩 정면으로 보며 등록하세요.");
    registerBoth();
    EXPECT_EQ(state().headPointerCalibratedDisplayIDs, (std::set<DeviceID>{host, pad}));

    // Switching off must also clear the registered directions and end the motion updates, so
    // turning it on again needs a new registration.
    publisher.publish([](HostPublishedState& s) { s.headPointerFocusEnabled = false; });
    controller->enabledChanged(false);
    EXPECT_EQ(state().headPointerFocusStatus, "머리 방향 화면 선택을 껐습니다.");
    EXPECT_TRUE(state().headPointerCalibratedDisplayIDs.empty());
    EXPECT_FALSE(motion->isDeviceMotionActive());
}

// Checks both conditions for registering: the age of the sample, in either direction of time, and
// the angle to directions already registered.
TEST_F(HeadPointerFixture, RegistrationNeedsAFreshSampleAndScreensAtLeast8DegreesApart) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    connectDisplay(phone, "책상 iPhone", kPhoneDisplay);
    const std::string stale =
        "지원 AirPods의 최신 머리 방향을 받을 수 없습니다. 연결과 머리 추적 접근을 확인하세요.";
    // A sample 1.2 s old, or 1.2 s ahead of now, is not the head now.
    for (const double offset : {-1.2, 1.2}) {
        motion->deliver({0, 0, now() + offset});
        mainActor->runUntilIdle();
        EXPECT_FALSE(controller->canRegisterDirection(host)) << offset;
        controller->registerDirection(host);
        EXPECT_EQ(state().headPointerFocusStatus, stale) << offset;
    }
    face(0);
    EXPECT_TRUE(controller->canRegisterDirection(host));
    EXPECT_FALSE(controller->canRegisterDirection(DeviceID::random())) << "not a screen";
    controller->registerDirection(host);
    EXPECT_EQ(state().headPointerFocusStatus,
              "컴퓨터 기본 모니터 방향을 등록했습니다. 남은 화면도 정면을 보며 등록하세요.");

    // Just under the limit from the main monitor at 0 degrees. The refusal names the screen that
    // is too close, and the pad stays unregistered.
    face(7.99);
    controller->registerDirection(pad);
    EXPECT_EQ(state().headPointerFocusStatus,
              "컴퓨터 기본 모니터 방향과 너무 가깝습니다. 화면 정면을 향한 뒤 다시 등록하세요.");
    EXPECT_FALSE(state().headPointerCalibratedDisplayIDs.contains(pad));
    // Uses the limit constant itself instead of face(8), so rounding in the degree conversion
    // cannot decide a test of the exact boundary.
    motion->deliver({HeadPointerFocusController::kMinimumSeparationRadians, 0, now()});
    mainActor->runUntilIdle();
    controller->registerDirection(pad);
    EXPECT_TRUE(state().headPointerCalibratedDisplayIDs.contains(pad)) << "exactly 8° is enough";
    // At -30 the phone is 30 degrees from the main monitor and 38 from the pad, so it is accepted.
    // As the last unregistered screen it brings the final instruction text.
    face(-30);
    controller->registerDirection(phone);
    EXPECT_EQ(state().headPointerFocusStatus,
              "책상 iPhone 방향을 등록했습니다. 보조 화면을 바라보거나 기본 모니터로 돌아온 뒤 "
              "마우스를 움직여 보세요.");
}

// Facing a screen merely arms it. The warp happens on the next call that reports a local pointer
// move, and the same holds on the way back.
TEST_F(HeadPointerFixture, FacingARegisteredScreenArmsItAndTheNextLocalMoveWarpsThere) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    registerBoth();
    dwell(-30);
    EXPECT_EQ(state().headPointerFocusCandidateID, pad);
    EXPECT_EQ(state().headPointerFocusStatus,
              "거실 iPad 방향 인식 · 마우스를 움직이면 이 화면으로 이동합니다.");
    // The target stays armed through the refused move with a button held below, so the free move
    // after it can still use it.
    ASSERT_EQ(controller->engine().armedTarget(), pad);

    // A held button never warps; a free move does, to the display's centre.
    pointer->setButtonPressed(true);
    controller->moveCursorToFocusedDisplay(now());
    EXPECT_EQ(pointer->warpCount(), 0);
    pointer->setButtonPressed(false);
    controller->moveCursorToFocusedDisplay(now());
    ASSERT_EQ(pointer->warpCount(), 1);
    // The centre of the pad's bounds: 1920 plus half of 1024 is 2432, and half of 768 is 384.
    EXPECT_EQ(pointer->currentPosition()->x, 1920 + 512);
    EXPECT_EQ(pointer->currentPosition()->y, 384);
    EXPECT_EQ(state().headPointerFocusStatus, "커서를 거실 iPad로 이동했습니다.");
    EXPECT_EQ(pointerMoves, 1);
    // A warp closes the gate for half a second. The one-second advance that follows outlasts it;
    // without that, looking back home could not arm the main monitor.
    EXPECT_DOUBLE_EQ(unsafeUntil, now() + 0.5);

    // Looking back home: the pointer returns to the main monitor.
    advance(1s);
    dwell(0);
    EXPECT_EQ(state().headPointerFocusStatus,
              "기본 모니터 방향 인식 · 마우스를 움직이면 기본 모니터로 돌아갑니다.");
    controller->moveCursorToFocusedDisplay(now());
    EXPECT_EQ(pointer->warpCount(), 2);
    // Half of the main monitor's width of 1920, so the return also goes to the centre and not to
    // where the pointer was before.
    EXPECT_EQ(pointer->currentPosition()->x, 960);
    EXPECT_EQ(state().headPointerFocusStatus, "커서를 컴퓨터 기본 모니터로 안전하게 되돌렸습니다.");
}

// Being on the right display already counts as done. The target must be cleared without a warp,
// otherwise it would stay armed and pull the pointer on some later move.
TEST_F(HeadPointerFixture, AnArmedScreenThePointerIsAlreadyOnIsConsumedWithoutAWarp) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    registerBoth();
    pointer->move(2000, 100);  // already on the receiver's display
    dwell(-30);
    ASSERT_EQ(controller->engine().armedTarget(), pad);
    controller->moveCursorToFocusedDisplay(now());
    EXPECT_EQ(pointer->warpCount(), 0);
    EXPECT_EQ(controller->engine().armedTarget(), std::nullopt);

    // Home while the pointer is on one of the computer's own monitors.
    pointer->move(100, 100);
    advance(1s);
    dwell(0);
    ASSERT_EQ(controller->engine().armedTarget(), host);
    controller->moveCursorToFocusedDisplay(now());
    EXPECT_EQ(pointer->warpCount(), 0);
    EXPECT_EQ(controller->engine().armedTarget(), std::nullopt);
}

// One row per reason to keep the gate closed. Each must prevent the candidate, the armed target
// and the warp, not just the last of them.
TEST_F(HeadPointerFixture, TheGateStaysClosedWhileAnythingElseDrivesThePointer) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    registerBoth();
    // Inside this test the name refers to this struct and hides the file's alias for motion
    // states.
    struct Case {
        const char* what;
        std::function<void(HeadPointerRig&)> close;
    };
    const Case cases[] = {
        {"a local key 0.75 s ago at most", [](auto& f) { f.unsafeUntil = f.now() + 0.75; }},
        {"a receiver holding a button", [](auto& f) { f.interacting = true; }},
        {"no input control",
         [](auto& f) {
             f.publisher.publish([](HostPublishedState& s) { s.accessibilityAuthorized = false; });
         }},
        {"a stream rebuilding", [](auto& f) { f.streamWork = true; }},
        // Another display switching or a camera measuring moves what the
        // registered directions point at.
        {"a display switching to mirroring", [](auto& f) { f.switching = true; }},
        {"a camera calibration or its confirmations", [](auto& f) { f.calibrating = true; }},
    };
    // Every row gets its own rig, so a condition closed by one row cannot be the reason another
    // passes.
    for (const auto& c : cases) {
        HeadPointerRig f;
        f.turnOn();
        f.connectDisplay(f.pad, "거실 iPad", kPadDisplay);
        f.registerBoth();
        // Closed after registration, so a failure to arm comes from the gate and not from missing
        // directions.
        c.close(f);
        f.dwell(-30);
        EXPECT_EQ(f.state().headPointerFocusCandidateID, std::nullopt) << c.what;
        EXPECT_EQ(f.controller->engine().armedTarget(), std::nullopt) << c.what;
        f.controller->moveCursorToFocusedDisplay(f.now());
        EXPECT_EQ(f.pointer->warpCount(), 0) << c.what;
    }
    // The window closes again at its end.
    unsafeUntil = now() + 0.75;
    // The end time itself is already open: 0.74 s into a 0.75 s window is refused, 0.75 s is
    // allowed.
    EXPECT_FALSE(controller->isActionAllowed(now() + 0.74));
    EXPECT_TRUE(controller->isActionAllowed(now() + 0.75));
}

// A mirrored receiver is not a screen to choose, which leaves the main monitor as the single
// candidate. With nothing to switch between, looking at it must not arm it.
TEST_F(HeadPointerFixture, OneScreenAloneNeverArmsAnything) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay, DisplayPresentationMode::mirrored);
    EXPECT_EQ(controller->candidateDisplayIDs(), (std::set<DeviceID>{host}));
    face(0);
    dwell(0);
    EXPECT_EQ(controller->engine().armedTarget(), std::nullopt);
    controller->moveCursorToFocusedDisplay(now());
    EXPECT_EQ(pointer->warpCount(), 0);
}

// Every candidate screen has to be registered before facing one has an effect. When a screen turns
// mirrored, its registration and its place as current candidate go with it.
TEST_F(HeadPointerFixture, AMirroredReceiverLeavesTheScreensWithItsRegistration) {
    turnOn();
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    connectDisplay(phone, "책상 iPhone", kPhoneDisplay);
    face(0);
    controller->registerDirection(host);
    face(-30);
    controller->registerDirection(pad);
    dwell(-30);
    ASSERT_EQ(state().headPointerFocusCandidateID, std::nullopt) << "the phone is unregistered";
    const std::string before = state().headPointerFocusStatus;
    face(-90);
    EXPECT_EQ(state().headPointerFocusStatus, before) << "not every screen registered";

    face(-30);
    controller->registerDirection(phone);  // too close to the pad: refused
    // 30 degrees from the main monitor and 60 from the pad, so this attempt succeeds and completes
    // the set.
    face(30);
    controller->registerDirection(phone);
    dwell(-30);
    ASSERT_EQ(state().headPointerFocusCandidateID, pad);
    // Reconnecting under the same ID replaces the pad's row, so the controller sees a changed mode
    // and not a second display.
    connectDisplay(pad, "거실 iPad", kPadDisplay, DisplayPresentationMode::mirrored);
    EXPECT_FALSE(controller->candidateDisplayIDs().contains(pad));
    EXPECT_FALSE(state().headPointerCalibratedDisplayIDs.contains(pad));
    EXPECT_EQ(state().headPointerFocusCandidateID, std::nullopt);
}

// The phone is connected first on purpose. Its ID sorts after the pad's, so a list ordered by ID
// would come out the other way round.
TEST_F(HeadPointerFixture, TheScreenListStartsWithTheMainMonitorThenTheLayoutOrder) {
    connectDisplay(phone, "책상 iPhone", kPhoneDisplay);
    connectDisplay(pad, "거실 iPad", kPadDisplay);
    const auto choices = controller->screenChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0],
              (HeadPointerScreenChoice{host, "컴퓨터 기본 모니터", true, false, false}));
    EXPECT_EQ(choices[1].id, phone);
    EXPECT_EQ(choices[2].id, pad);
    // An ID that matches no screen still gets a generic name, so status texts are never left with
    // a blank.
    EXPECT_EQ(controller->displayName(DeviceID::random()), "연결된 보조 화면");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
