/*
 * Drives the recovery state machine of a speaker group through loss, rejoin and cancellation,
 * checking the returned action, the group phase and the speaker sets after the steps. A speaker
 * goes from active to missing, then to rejoining, and from there back to active or to missing
 * again. The group phase follows from the speakers as a whole, with the missing-channel policy
 * deciding what a loss does while another speaker is still active. Refused calls must leave the
 * coordinator equal to a copy taken beforehand.
 */
#include "core/surround/surround_group_recovery_coordinator.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using Action = SurroundGroupRecoveryAction;
using Case = SurroundGroupRecoveryErrorCase;
using GroupPhase = SurroundGroupRecoveryPhase;
using Policy = MissingSurroundChannelPolicy;
using Role = SurroundChannelRole;

const DeviceID A = device(1);
const DeviceID B = device(2);

// Starts the speaker as active with no rejoin time, so a test reaches other phases through the
// coordinator's own calls. Leaving out the role gives a speaker that plays no assigned channel.
SurroundRecoverySpeaker speaker(const DeviceID& deviceID, std::optional<Role> role = std::nullopt) {
    return {deviceID, role, SurroundSpeakerRecoveryPhase::active, std::nullopt};
}

std::vector<SurroundRecoverySpeaker> pair() {
    return {speaker(A, Role::frontLeft), speaker(B, Role::frontRight)};
}

// Fixes the topology change policy, since these tests vary the missing-channel policy. By default
// the group has two speakers, so one loss still leaves one playing and a second loss stops the
// group.
SurroundGroupRecoveryCoordinator coordinator(
    Policy policy, std::vector<SurroundRecoverySpeaker> speakers = pair()) {
    return {id(1), speakers, policy, SurroundTopologyChangePolicy::preserveAssignments};
}

// The constructor itself refuses bad input, with the session checked before the speaker count.
// Device and role must each be unique: the duplicate rows keep one of them distinct so that the
// other is the single fault.
TEST(SurroundGroupRecoveryCoordinator, CreationChecks) {
    std::vector<SurroundRecoverySpeaker> six;
    // Six distinct devices without roles, so neither duplicate rule can apply and the count is the
    // one thing wrong.
    for (int n = 0; n < 6; ++n) six.push_back(speaker(device(n + 1)));
    const struct {
        const char* what;
        Uuid session;
        std::vector<SurroundRecoverySpeaker> speakers;
        Case expected;
    } cases[] = {
        {"zero session before an empty list", Uuid{}, {}, Case::invalidSession},
        {"no speaker", id(1), {}, Case::invalidSpeakerCount},
        {"six speakers", id(1), six, Case::invalidSpeakerCount},
        {"repeated device",
         id(1),
         {speaker(A, Role::frontLeft), speaker(A, Role::center)},
         Case::duplicateSpeaker},
        {"repeated role",
         id(1),
         {speaker(A, Role::center), speaker(B, Role::center)},
         Case::duplicateChannelRole},
    };
    for (const auto& c : cases) {
        EXPECT_CASE(
            SurroundGroupRecoveryCoordinator(c.session, c.speakers, Policy::continueWithoutChannel,
                                             SurroundTopologyChangePolicy::pauseAndAsk),
            SurroundGroupRecoveryError, c.expected)
            << c.what;
    }
    // Two absent roles don't count as a repeated role, and a group made of active speakers begins
    // in the playing phase.
    const auto roleless = coordinator(Policy::continueWithoutChannel, {speaker(A), speaker(B)});
    EXPECT_EQ(roleless.phase(), GroupPhase::playing);
    EXPECT_EQ(roleless.activeSpeakerIDs(), (std::set<DeviceID>{A, B}));
}

// The policy matters while a speaker is left. With A gone and B active, two policies continue
// degraded and the third pauses, and the action names the lost role, frontLeft. Losing B then
// leaves nobody active, so all three give StopGroup.
TEST(SurroundGroupRecoveryCoordinator, MissingSpeakerUnderEachPolicy) {
    const struct {
        Policy policy;
        Action firstAction;
        GroupPhase firstPhase;
    } cases[] = {
        {Policy::continueWithoutChannel,
         {Action::ContinueDegraded{Role::frontLeft}},
         GroupPhase::degraded},
        {Policy::remixToRemainingSpeakers,
         {Action::ContinueDegraded{Role::frontLeft}},
         GroupPhase::degraded},
        {Policy::pauseEntireGroup, {Action::PauseGroup{Role::frontLeft}}, GroupPhase::paused},
    };
    for (const auto& c : cases) {
        auto group = coordinator(c.policy);
        EXPECT_EQ(group.markSpeakerMissing(A), c.firstAction) << caseName(c.policy);
        EXPECT_EQ(group.phase(), c.firstPhase) << caseName(c.policy);
        EXPECT_EQ(group.missingSpeakerIDs(), std::set<DeviceID>{A});
        // The last active speaker stops the group whatever the policy.
        EXPECT_EQ(group.markSpeakerMissing(B), Action{Action::StopGroup{}}) << caseName(c.policy);
        EXPECT_EQ(group.phase(), GroupPhase::stopped);

        // With one speaker the first loss is also the last, so the group stops at once and the
        // policy's usual first action is skipped.
        auto single = coordinator(c.policy, {speaker(A, Role::center)});
        EXPECT_EQ(single.markSpeakerMissing(A), Action{Action::StopGroup{}});
    }
}

// Follows two lost speakers back to full playback. The group moves from reconnecting to degraded
// when A is back, and to playing once B has returned as well.
TEST(SurroundGroupRecoveryCoordinator, RejoinAtAFutureCommonTime) {
    // The third speaker stays active throughout. Without it, losing A and B would stop the group,
    // and the phases checked below would start from a different state.
    auto group = coordinator(
        Policy::pauseEntireGroup,
        {speaker(A, Role::frontLeft), speaker(B, Role::frontRight), speaker(device(3))});
    group.markSpeakerMissing(A);
    group.markSpeakerMissing(B);
    EXPECT_EQ(group.beginSynchronizedRejoin(A),
              Action{Action::BeginSynchronizedRejoin{Role::frontLeft}});
    EXPECT_EQ(group.phase(), GroupPhase::reconnecting);
    // A is rejoining and so belongs to neither set: the third speaker is the one active and B the
    // one missing.
    EXPECT_TRUE(group.activeSpeakerIDs().size() == 1 && group.missingSpeakerIDs().size() == 1);

    const auto before = group;
    // The rejoin time must be strictly later than the last argument, so 1000 against 1000 is
    // refused and 1001 against 1000 is accepted. The copy above proves that the refusal left A in
    // its rejoining phase, which the retry below depends on.
    EXPECT_CASE(group.completeSynchronizedRejoin(A, 1000, 1000), SurroundGroupRecoveryError,
                Case::unsafeRejoinBoundary);
    EXPECT_EQ(group, before);
    EXPECT_EQ(group.completeSynchronizedRejoin(A, 1001, 1000),
              (Action{Action::Rejoined{Role::frontLeft, 1001}}));
    EXPECT_EQ(group.phase(), GroupPhase::degraded);  // B still missing
    EXPECT_EQ(group.speakers().at(A).rejoinPresentationTimeNanoseconds, 1001u);

    // B was the last speaker missing, so completing its rejoin leaves no gap and the phase returns
    // to playing, even though the policy was to pause.
    group.beginSynchronizedRejoin(B);
    group.completeSynchronizedRejoin(B, 5000, 10);
    EXPECT_EQ(group.phase(), GroupPhase::playing);

    // Marking a rejoined speaker missing clears its rejoin time.
    group.markSpeakerMissing(A);
    EXPECT_EQ(group.speakers().at(A).rejoinPresentationTimeNanoseconds, std::nullopt);
}

// An operation called in the wrong speaker phase, or for a device outside the group, must throw
// before it changes anything. In the completion row the time 0 is also earlier than 10, yet the
// result is invalidTransition, so the speaker's phase is checked before the time.
TEST(SurroundGroupRecoveryCoordinator, TransitionsRefusedWithoutChange) {
    using Op = std::function<void(SurroundGroupRecoveryCoordinator&)>;
    const struct {
        const char* what;
        Op setUp;
        Op operation;
        Case expected;
    } cases[] = {
        {"missing twice", [](auto& g) { g.markSpeakerMissing(A); },
         [](auto& g) { g.markSpeakerMissing(A); }, Case::invalidTransition},
        {"rejoin an active speaker", [](auto&) {}, [](auto& g) { g.beginSynchronizedRejoin(A); },
         Case::invalidTransition},
        {"complete for a missing speaker, before the time",
         [](auto& g) { g.markSpeakerMissing(A); },
         [](auto& g) { g.completeSynchronizedRejoin(A, 0, 10); }, Case::invalidTransition},
        {"cancel for an active speaker", [](auto&) {}, [](auto& g) { g.cancelRejoin(A); },
         Case::invalidTransition},
        {"unknown device", [](auto&) {}, [](auto& g) { g.markSpeakerMissing(device(9)); },
         Case::unknownSpeaker},
        {"unknown rejoin", [](auto&) {}, [](auto& g) { g.cancelRejoin(device(9)); },
         Case::unknownSpeaker},
    };
    for (const auto& c : cases) {
        auto group = coordinator(Policy::continueWithoutChannel);
        c.setUp(group);
        // Copied after the setup step, so the comparison covers the refused operation and not the
        // legal change that led up to it.
        const auto before = group;
        EXPECT_CASE(c.operation(group), SurroundGroupRecoveryError, c.expected) << c.what;
        EXPECT_EQ(group, before) << c.what;
    }
}

// Shows the two ways out of rejoining other than completing. Both end with the speaker missing,
// but they settle the group phase differently: marking it missing applies the policy, cancelling
// does not.
TEST(SurroundGroupRecoveryCoordinator, RejoiningSpeakerMayGoMissingOrBeCancelled) {
    auto group = coordinator(Policy::pauseEntireGroup);
    group.markSpeakerMissing(A);
    group.beginSynchronizedRejoin(A);
    group.cancelRejoin(A);
    EXPECT_EQ(group.phase(), GroupPhase::degraded);  // the policy is not consulted
    EXPECT_EQ(group.missingSpeakerIDs(), std::set<DeviceID>{A});

    group.beginSynchronizedRejoin(A);
    // Legal here, although marking an already missing speaker is refused, because A is rejoining.
    // B is still active, so the pause policy applies and the group isn't stopped.
    EXPECT_EQ(group.markSpeakerMissing(A), Action{Action::PauseGroup{Role::frontLeft}});

    // A stopped group can still rejoin; cancelling there stops it again.
    group.markSpeakerMissing(B);
    // Both speakers are missing at this point. Cancelling puts B back among them, and with nobody
    // active the result is stopped, not the degraded phase seen after the first cancellation.
    group.beginSynchronizedRejoin(B);
    group.cancelRejoin(B);
    EXPECT_EQ(group.phase(), GroupPhase::stopped);
}

// An absent role is left out of the JSON altogether, not written as null, and an unknown phase
// name must make decoding fail. The policies travel as their case names.
TEST(SurroundRecoverySpeakerJson, GoldenLeavesAbsentMembersOut) {
    test::expectGolden(
        SurroundRecoverySpeaker{A, std::nullopt, SurroundSpeakerRecoveryPhase::rejoining, 42},
        R"({"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},
                           "phase":"rejoining","rejoinPresentationTimeNanoseconds":42})");
    EXPECT_NE(test::decodingFailure<SurroundRecoverySpeaker>(
                  R"({"deviceID":{"rawValue":"10000000-0000-0000-0000-000000000001"},
                      "phase":"lost"})"),
              "decoded");
    EXPECT_EQ(json::encode(Policy::remixToRemainingSpeakers), "remixToRemainingSpeakers");
    EXPECT_EQ(json::decode<SlowSpeakerPolicy>(Json("excludeSlowNode")),
              SlowSpeakerPolicy::excludeSlowNode);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
