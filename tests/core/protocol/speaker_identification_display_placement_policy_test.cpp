/*
 * Checks how identified speakers are turned into left and right display edges, or why that is
 * refused. decide() runs the policy with defaults for a user-confirmed result and protected
 * placements kept, while rejected() and applied() build the whole decision to compare with. One
 * test walks through the refusals and their order, one shows that unrelated endpoints are ignored,
 * and one crosses protection kinds with overwrite policies.
 */
#include "core/protocol/speaker_identification_display_placement_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/json_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Decision = SpeakerDisplayPlacementDecision;
using Overwrite = SpeakerDisplayPlacementOverwritePolicy;
using Protection = SpeakerDisplayPlacementProtection;
using Reason = SpeakerDisplayPlacementRejectionReason;
using Role = SpeakerIdentificationRole;
using State = SpeakerDisplayEndpointState;

DeviceID device(int n) {
    return DeviceID{test::numberedID(3, n)};
}

// L and R take the left and right roles in confirmedPlan(), M is in the plan without either role,
// and Other is in no plan at all.
const DeviceID L = device(1);
const DeviceID M = device(2);
const DeviceID R = device(3);
const DeviceID Other = device(4);

const DeviceSessionRoles kDisplayAndAudio = DeviceSessionRoles::displayAndAudio;

SpeakerIdentificationPlan confirmedPlan() {
    return {{{L, Role::left}, {M, Role::spatialCandidate}, {R, Role::right}},
            SpeakerIdentificationBasis::userSelection};
}

// The two role sets are the active roles and the ready ones, in that order; the audioOnly and
// notReady states below differ from this one just there.
State state(const DeviceID& device, Protection protection = Protection::automatic) {
    return {device, kDisplayAndAudio, kDisplayAndAudio, protection};
}

// Takes the states before the policy and the result last, unlike the policy's own order, so that
// tests can leave off what they do not vary.
Decision decide(const SpeakerIdentificationPlan& plan, const std::vector<State>& states,
                Overwrite policy = Overwrite::preserveProtectedPlacement,
                SpeakerIdentificationResultState result =
                    SpeakerIdentificationResultState::explicitlyConfirmedByUser) {
    return SpeakerIdentificationDisplayPlacementPolicy::decide(plan, result, states, policy);
}

Decision rejected(Reason reason) {
    return {Decision::Reject{std::move(reason)}};
}

// The edges are the same in every accepted case, L left and R right. Only the list of protected
// placements that were overridden varies.
Decision applied(std::vector<SpeakerDisplayProtectedPlacement> replaced) {
    return {
        Decision::Apply{{{{L, DisplayEdge::left}, {R, DisplayEdge::right}}, std::move(replaced)}}};
}

TEST(SpeakerIdentificationDisplayPlacementPolicy, RefusalsInOrder) {
    auto stable = confirmedPlan();
    stable.basis = SpeakerIdentificationBasis::stableDeviceOrder;
    // A plan with one device has no left and right pair, so it must fail for that reason and not
    // as an invalid plan.
    const SpeakerIdentificationPlan single{{{L, Role::internalStereo}},
                                           SpeakerIdentificationBasis::userSelection};
    // Used twice: with a pending result the missing confirmation is reported, and with a confirmed
    // one the plan is found invalid. That puts confirmation before the plan check.
    const SpeakerIdentificationPlan twoLeft{{{L, Role::left}, {R, Role::left}},
                                            SpeakerIdentificationBasis::userSelection};
    const State audioOnly{L, DeviceSessionRoles::audio, DeviceSessionRoles::audio,
                          Protection::automatic};
    const State notReady{L, kDisplayAndAudio, DeviceSessionRoles::audio, Protection::automatic};
    // The decisions are computed while this table is built and the loop only compares them. In the
    // row with left listed twice, right is absent too, so the duplicate must be found before the
    // gap. In the row after it, M does not make up for the missing R.
    const struct {
        const char* what;
        Decision decision;
        Decision expected;
    } cases[] = {
        {"pending, whatever the plan",
         decide(twoLeft, {}, Overwrite::preserveProtectedPlacement,
                SpeakerIdentificationResultState::pendingOrTesting),
         rejected({Reason::NotExplicitlyConfirmedByUser{}})},
        {"two lefts", decide(twoLeft, {state(L), state(R)}),
         rejected({Reason::InvalidIdentificationPlan{}})},
        {"stable order", decide(stable, {state(L), state(R)}),
         rejected({Reason::IdentificationBasisIsNotUserSelection{}})},
        {"one device", decide(single, {state(L)}), rejected({Reason::MissingStereoEndpoints{}})},
        {"left twice before right missing", decide(confirmedPlan(), {state(L), state(L)}),
         rejected({Reason::DuplicateEndpointState{L}})},
        {"right missing", decide(confirmedPlan(), {state(L), state(M)}),
         rejected({Reason::MissingEndpointState{R}})},
        {"audio only", decide(confirmedPlan(), {audioOnly, state(R)}),
         rejected({Reason::DisplayReceiverRoleInactive{L}})},
        {"display not ready", decide(confirmedPlan(), {notReady, state(R)}),
         rejected({Reason::DisplayReceiverRoleNotReady{L}})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decision, c.expected) << c.what;
}

TEST(SpeakerIdentificationDisplayPlacementPolicy, OrderOfStatesAndOthersDoNotMatter) {
    // Other and M each appear twice and are still ignored. Repetition is an error for L and R
    // only, as the duplicate row above shows for L.
    EXPECT_EQ(decide(confirmedPlan(),
                     {state(Other), state(R), state(Other), state(M), state(M), state(L)}),
              applied({}));
}

TEST(SpeakerIdentificationDisplayPlacementPolicy, ProtectedPlacementsByPolicy) {
    using P = SpeakerDisplayProtectedPlacement;
    const std::vector mixed{state(L, Protection::userCustomized),
                            state(R, Protection::cameraCalibrated)};
    const std::vector unknownRight{state(L), state(R, Protection::unknown)};
    // Approval to replace custom placements covers userCustomized alone, while cameraCalibrated
    // and unknown still block. A refusal lists just the blocking placements: under that policy the
    // mixed states name R and leave out L, although L is protected too.
    const struct {
        const char* what;
        std::vector<State> states;
        Overwrite policy;
        Decision expected;
    } cases[] = {
        {"preserve both", mixed, Overwrite::preserveProtectedPlacement,
         rejected({Reason::ProtectedPlacements{
             {P{L, Protection::userCustomized}, P{R, Protection::cameraCalibrated}}}})},
        {"custom only", mixed, Overwrite::replaceCustomAfterExplicitApproval,
         rejected({Reason::ProtectedPlacements{{P{R, Protection::cameraCalibrated}}}})},
        {"replace all", mixed, Overwrite::replaceAllProtectedAfterExplicitApproval,
         applied({P{L, Protection::userCustomized}, P{R, Protection::cameraCalibrated}})},
        {"unknown under custom", unknownRight, Overwrite::replaceCustomAfterExplicitApproval,
         rejected({Reason::ProtectedPlacements{{P{R, Protection::unknown}}}})},
        {"unknown replaced", unknownRight, Overwrite::replaceAllProtectedAfterExplicitApproval,
         applied({P{R, Protection::unknown}})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide(confirmedPlan(), c.states, c.policy), c.expected) << c.what;
    }
    // With both endpoints automatic there is nothing to protect, so each policy must give the same
    // result with an empty replaced list.
    for (const auto policy : allCases<Overwrite>()) {
        EXPECT_EQ(decide(confirmedPlan(), {state(L), state(R)}, policy), applied({}));
    }

    // std::get throws if the decision is a refusal, which fails the test before the proposal is
    // read.
    const auto all = std::get<Decision::Apply>(
        decide(confirmedPlan(), mixed, Overwrite::replaceAllProtectedAfterExplicitApproval).value);
    EXPECT_TRUE(all.proposal.replacesCameraCalibratedPlacement());
    EXPECT_EQ(all.proposal.edge(R), DisplayEdge::right);
    // M belongs to the plan but receives no edge, and the lookup answers with nothing instead of a
    // default.
    EXPECT_EQ(all.proposal.edge(M), std::nullopt);
    const auto unknown = std::get<Decision::Apply>(
        decide(confirmedPlan(), unknownRight, Overwrite::replaceAllProtectedAfterExplicitApproval)
            .value);
    // An unknown placement was replaced here, but that must not be counted as losing a camera
    // calibration.
    EXPECT_FALSE(unknown.proposal.replacesCameraCalibratedPlacement());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
