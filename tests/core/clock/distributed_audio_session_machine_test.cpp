/*
 * Drives the session state machine from display only through calibration, approval and playback,
 * and checks what happens when a step is refused. The happy path runs beginCalibration(),
 * completeCalibration(), approveCalibration() and startPlayback() in that order, and the other
 * tests break one condition at a time. Most refusals leave the state as it was, but a changed
 * layout or output route moves the machine to Invalidated. The microphone flag is tracked beside
 * the state: it blocks calibration and playback, and mutes sound that is already playing.
 */
#include "core/clock/distributed_audio_session_machine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using State = DistributedAudioSessionState;
using ErrorCase = DistributedAudioSessionStateErrorCase;
using Reason = DistributedAudioCalibrationInvalidationReason;

// The first byte separates kinds of identifier and the last one numbers them, so IDs built with
// different first bytes cannot collide.
Uuid id(std::uint8_t first, std::uint8_t last) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = last;
    return Uuid(bytes);
}

DeviceID speaker(std::uint8_t n) {
    return DeviceID{id(0x50, n)};
}

constexpr std::uint64_t kNow = 1'700'000'001'000;

// The number goes into both the device ID and the route fingerprint, so the snapshots of two
// speakers are never equal.
DistributedAudioOutputSnapshot snapshotOf(std::uint8_t n) {
    return {speaker(n), AcousticAudioRouteKind::builtIn, Bytes{0x01, n}, 48'000.0, 2, 5.0, 0.5};
}

// Only the calibration ID depends on the argument, so contextWith(1) and contextWith(2) describe
// the same layout and speakers. The two times lie on either side of kNow, the moment at which the
// tests approve and play. The fourth ID is the same value as kLayout, which approval compares
// against.
DistributedStereoCalibrationContext contextWith(std::uint8_t calibration) {
    return {id(0xC1, calibration),
            id(0xC2, 1),
            id(0xC3, 1),
            id(0xC4, 1),
            kNow - 1'000,
            kNow + 86'400'000,
            {speaker(1), speaker(2)},
            {snapshotOf(1), snapshotOf(2)}};
}

// The machine's view of a measured plan: its context, its verdict and its own check.
struct TestPlan {
    DistributedStereoCalibrationContext context;
    // Ready by default, so a plan built from a context alone can be approved.
    DistributedStereoCalibrationDisposition disposition =
        DistributedStereoCalibrationDisposition::readyForReview;
    bool planFieldsValid = true;

    // The context is checked first. The plan's own failure is a std::invalid_argument, which
    // machineError() does not catch, so it cannot be mistaken for a refusal by the machine.
    void validate() const {
        context.validate();
        if (!planFieldsValid) throw std::invalid_argument("invalidCalibrationPlan");
    }
    bool operator==(const TestPlan&) const = default;
};

using Machine = DistributedAudioSessionMachine<TestPlan>;

const Uuid kLayout = id(0xC4, 1);
const std::vector<DeviceID> kSpeakers = {speaker(1), speaker(2)};
const std::vector<DistributedAudioOutputSnapshot> kSnapshots = {snapshotOf(1), snapshotOf(2)};

// Returns nullopt when the call succeeds. Exceptions of other types pass through and fail the
// test.
template <class F>
std::optional<DistributedAudioSessionStateError> machineError(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const DistributedAudioSessionStateError& error) {
        return error;
    }
}

DistributedAudioSessionStateError errorOf(ErrorCase c) {
    return DistributedAudioSessionStateError(c);
}

// The order matters, because each call needs the state left by the one before it. The same context
// goes into the first two calls, since completion compares them.
Machine approvedMachine() {
    Machine machine;
    machine.beginCalibration(contextWith(1));
    machine.completeCalibration(TestPlan{contextWith(1)});
    machine.approveCalibration(kLayout, kSpeakers, kSnapshots, kNow);
    return machine;
}

TEST(DistributedAudioSessionMachineTest, HappyRoad) {
    Machine machine;
    EXPECT_EQ(machine.state(), State{State::DisplayOnly{}});
    EXPECT_FALSE(machine.isCalibrating());
    EXPECT_FALSE(machine.isPlaybackAudible());

    machine.beginCalibration(contextWith(1));
    EXPECT_TRUE(machine.isCalibrating());
    // Starting a calibration switches the microphone flag on by itself, and completing it switches
    // the flag off again; no mark call is needed.
    EXPECT_TRUE(machine.microphoneActive());
    machine.completeCalibration(TestPlan{contextWith(1)});
    EXPECT_EQ(machine.state(), State{State::AwaitingApproval{id(0xC1, 1)}});
    EXPECT_FALSE(machine.microphoneActive());
    EXPECT_EQ(machine.calibrationContext(), contextWith(1));
    machine.approveCalibration(kLayout, kSpeakers, kSnapshots, kNow);
    EXPECT_EQ(machine.state(), State{State::Approved{id(0xC1, 1)}});
    machine.startPlayback(kLayout, kSpeakers, kSnapshots, kNow);
    EXPECT_EQ(machine.state(), State{State::Playing{id(0xC1, 1)}});
    EXPECT_TRUE(machine.isPlaybackAudible());

    // An active microphone during playback mutes the output at once.
    machine.markMicrophoneActive();
    EXPECT_EQ(machine.state(), State{State::Muted{DistributedAudioMuteReason::microphoneActive}});
    EXPECT_FALSE(machine.isPlaybackAudible());
    // Silence from the microphone does not resume playback. The state stays Muted and the plan is
    // kept.
    machine.markMicrophoneInactive();
    EXPECT_EQ(machine.state(), State{State::Muted{DistributedAudioMuteReason::microphoneActive}});
    EXPECT_EQ(machine.plan(), TestPlan{contextWith(1)});
}

TEST(DistributedAudioSessionMachineTest, BeginCalibrationNeedsAQuietMicrophone) {
    Machine machine;
    // With nothing calibrated there is nothing to mute, so only the flag changes and the state
    // stays DisplayOnly.
    machine.markMicrophoneActive();
    EXPECT_EQ(machine.state(), State{State::DisplayOnly{}});
    EXPECT_EQ(machineError([&] { machine.beginCalibration(contextWith(1)); }),
              errorOf(ErrorCase::microphoneActive));
    EXPECT_EQ(machine.state(), State{State::DisplayOnly{}});
    machine.markMicrophoneInactive();
    auto broken = contextWith(1);
    // Leaves one speaker ID beside two snapshots. The context must be checked before the
    // microphone flag is set, otherwise a refused start would leave the flag on.
    broken.orderedSpeakerIDs.pop_back();
    EXPECT_THROW(machine.beginCalibration(broken), DistributedAudioCalibrationContextError);
    EXPECT_FALSE(machine.microphoneActive());
    machine.beginCalibration(contextWith(1));
    EXPECT_TRUE(machine.microphoneActive());
}

TEST(DistributedAudioSessionMachineTest, CompleteCalibrationMustMatch) {
    struct Row {
        const char* what;
        std::function<void(Machine&)> prepare;
        TestPlan plan;
    };
    // The calibration ID still matches here, so this row fails if completion compares IDs alone
    // instead of the whole context.
    auto otherSnapshot = contextWith(1);
    otherSnapshot.outputSnapshots[0].outputVolume = 0.7;
    const Row rows[] = {
        {"display only", [](Machine&) {}, TestPlan{contextWith(1)}},
        {"other calibration", [](Machine& m) { m.beginCalibration(contextWith(1)); },
         TestPlan{contextWith(2)}},
        {"context differs in a field", [](Machine& m) { m.beginCalibration(contextWith(1)); },
         TestPlan{otherSnapshot}},
    };
    for (const auto& row : rows) {
        Machine machine;
        row.prepare(machine);
        // The state is recorded first because it differs by row: DisplayOnly in the first,
        // calibrating in the others.
        const State before = machine.state();
        EXPECT_EQ(machineError([&] { machine.completeCalibration(row.plan); }),
                  errorOf(ErrorCase::calibrationMismatch))
            << row.what;
        EXPECT_EQ(machine.state(), before) << row.what;
        EXPECT_FALSE(machine.plan()) << row.what;
    }
    Machine machine;
    machine.beginCalibration(contextWith(1));
    // The context matches but the plan's own check fails. The error from validate() reaches the
    // caller unchanged and the machine keeps calibrating.
    TestPlan invalid{contextWith(1)};
    invalid.planFieldsValid = false;
    EXPECT_THROW(machine.completeCalibration(invalid), std::invalid_argument);
    EXPECT_TRUE(machine.isCalibrating());
}

TEST(DistributedAudioSessionMachineTest, ApprovalRules) {
    Machine notReady;
    notReady.beginCalibration(contextWith(1));
    TestPlan weak{contextWith(1)};
    // Completion accepts a plan with weak confidence; the disposition is judged at approval. The
    // refusal leaves the machine awaiting approval.
    weak.disposition = DistributedStereoCalibrationDisposition::insufficientConfidence;
    notReady.completeCalibration(weak);
    EXPECT_EQ(
        machineError([&] { notReady.approveCalibration(kLayout, kSpeakers, kSnapshots, kNow); }),
        errorOf(ErrorCase::calibrationNotReady));
    EXPECT_EQ(notReady.state(), State{State::AwaitingApproval{id(0xC1, 1)}});

    Machine moved;
    moved.beginCalibration(contextWith(1));
    moved.completeCalibration(TestPlan{contextWith(1)});
    // A different layout ID does more than refuse: the machine moves to Invalidated and drops both
    // plan and context, so the old measurement cannot be approved later.
    EXPECT_EQ(
        machineError([&] { moved.approveCalibration(id(0xC4, 2), kSpeakers, kSnapshots, kNow); }),
        DistributedAudioSessionStateError::contextInvalidated(Reason::layoutChanged));
    EXPECT_EQ(moved.state(), State{State::Invalidated{Reason::layoutChanged}});
    EXPECT_FALSE(moved.plan());
    EXPECT_FALSE(moved.calibrationContext());

    // No plan exists yet while calibrating, so approval is an invalid transition even though all
    // the arguments match.
    Machine early;
    early.beginCalibration(contextWith(1));
    EXPECT_EQ(machineError([&] { early.approveCalibration(kLayout, kSpeakers, kSnapshots, kNow); }),
              errorOf(ErrorCase::invalidTransition));
}

TEST(DistributedAudioSessionMachineTest, PlaybackRules) {
    Machine awaiting;
    awaiting.beginCalibration(contextWith(1));
    awaiting.completeCalibration(TestPlan{contextWith(1)});
    // A completed plan is not enough to play; approval has to come first.
    EXPECT_EQ(machineError([&] { awaiting.startPlayback(kLayout, kSpeakers, kSnapshots, kNow); }),
              errorOf(ErrorCase::invalidTransition));
    EXPECT_EQ(awaiting.state(), State{State::AwaitingApproval{id(0xC1, 1)}});

    Machine listening = approvedMachine();
    listening.markMicrophoneActive();
    // The microphone is reported as the reason, not an invalid transition. The machine ends up
    // Muted but keeps its plan.
    EXPECT_EQ(machineError([&] { listening.startPlayback(kLayout, kSpeakers, kSnapshots, kNow); }),
              errorOf(ErrorCase::microphoneActive));
    EXPECT_EQ(listening.state(), State{State::Muted{DistributedAudioMuteReason::microphoneActive}});
    EXPECT_TRUE(listening.plan());

    Machine rerouted = approvedMachine();
    auto snapshots = kSnapshots;
    // Changing the fingerprint of just the second speaker is enough, so the snapshots are compared
    // again at playback and not only at approval.
    snapshots[1].routeFingerprint = Bytes{0xFF};
    EXPECT_EQ(machineError([&] { rerouted.startPlayback(kLayout, kSpeakers, snapshots, kNow); }),
              DistributedAudioSessionStateError::contextInvalidated(Reason::outputRouteChanged));
    EXPECT_EQ(rerouted.state(), State{State::Invalidated{Reason::outputRouteChanged}});

    Machine ended = approvedMachine();
    // The caller can also invalidate directly, and the given reason is carried in the state.
    ended.invalidate(Reason::expired);
    EXPECT_EQ(ended.state(), State{State::Invalidated{Reason::expired}});
    EXPECT_FALSE(ended.plan());
    Machine fallback = approvedMachine();
    fallback.markMicrophoneActive();
    // Falling back clears the microphone flag and the context along with the state, so no separate
    // markMicrophoneInactive() call is needed.
    fallback.fallBackToDisplayOnly();
    EXPECT_EQ(fallback.state(), State{State::DisplayOnly{}});
    EXPECT_FALSE(fallback.microphoneActive());
    EXPECT_FALSE(fallback.calibrationContext());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
