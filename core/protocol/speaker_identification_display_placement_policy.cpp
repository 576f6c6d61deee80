/*
 * Turns an identification plan and the displays' present states into either a proposal or one
 * rejection. decide tests confirmation, plan validity, basis and both stereo ends, then a ready
 * display for each end, and placement protection last. From the ends array onward index 0 is the
 * left device and index 1 the right, so the recorded states, blocked placements and assignments
 * stay in step. The result is only data: no display is moved here.
 */
#include "core/protocol/speaker_identification_display_placement_policy.hpp"

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

using Reason = SpeakerDisplayPlacementRejectionReason;
using Decision = SpeakerDisplayPlacementDecision;
using Protection = SpeakerDisplayPlacementProtection;
using Overwrite = SpeakerDisplayPlacementOverwritePolicy;

// Built in place: moving a whole reason variant through temporaries makes the
// sanitizer build's optimizer see its vector as uninitialized.
template <class Case>
Decision reject(Case reason) {
    Decision decision{Decision::Reject{}};
    // The decision was just built holding Reject, so this std::get cannot throw.
    std::get<Decision::Reject>(decision.value)
        .reason.value.template emplace<Case>(std::move(reason));
    return decision;
}

bool mayReplace(Protection protection, Overwrite policy) {
    switch (policy) {
        case Overwrite::preserveProtectedPlacement:
            return false;
        case Overwrite::replaceCustomAfterExplicitApproval:
            // This approval covers only what the user arranged; cameraCalibrated and unknown stay
            // blocked.
            return protection == Protection::userCustomized;
        case Overwrite::replaceAllProtectedAfterExplicitApproval:
            return true;
    }
    // Reached only by a policy value outside the enumerators, for which the existing placement is
    // kept.
    return false;
}

}  // namespace

bool SpeakerDisplayPlacementProposal::replacesCameraCalibratedPlacement() const {
    return std::any_of(
        protectedPlacementsBeingReplaced.begin(), protectedPlacementsBeingReplaced.end(),
        [](const auto& placement) { return placement.protection == Protection::cameraCalibrated; });
}

std::optional<DisplayEdge> SpeakerDisplayPlacementProposal::edge(const DeviceID& deviceID) const {
    const auto found = std::find_if(assignments.begin(), assignments.end(),
                                    [&](const auto& a) { return a.deviceID == deviceID; });
    // A device the proposal does not place gives nullopt, which callers must tell apart from an
    // edge.
    if (found == assignments.end()) return std::nullopt;
    return found->edge;
}

SpeakerDisplayPlacementDecision SpeakerIdentificationDisplayPlacementPolicy::decide(
    const SpeakerIdentificationPlan& plan, SpeakerIdentificationResultState resultState,
    std::span<const SpeakerDisplayEndpointState> endpointStates, Overwrite overwritePolicy) {
    if (resultState != SpeakerIdentificationResultState::explicitlyConfirmedByUser) {
        return reject(Reason::NotExplicitlyConfirmedByUser{});
    }
    try {
        plan.validate();
    } catch (const SpeakerIdentificationError&) {
        return reject(Reason::InvalidIdentificationPlan{});
    }
    if (plan.basis != SpeakerIdentificationBasis::userSelection) {
        return reject(Reason::IdentificationBasisIsNotUserSelection{});
    }
    const auto left = plan.assignment(SpeakerIdentificationRole::left);
    const auto right = plan.assignment(SpeakerIdentificationRole::right);
    if (!left || !right) return reject(Reason::MissingStereoEndpoints{});

    const std::array ends{left->deviceID, right->deviceID};
    // Pointers into endpointStates, null until a state for that end turns up. They are used only
    // during this call, so nothing is copied.
    std::array<const SpeakerDisplayEndpointState*, 2> recorded{nullptr, nullptr};
    for (const auto& state : endpointStates) {
        for (std::size_t end = 0; end < ends.size(); ++end) {
            // States of devices outside the stereo pair are ignored, even when they repeat.
            if (state.deviceID != ends[end]) continue;
            // Two states for one end could disagree on roles or protection, so neither is
            // preferred over the other.
            if (recorded[end]) return reject(Reason::DuplicateEndpointState{ends[end]});
            recorded[end] = &state;
        }
    }
    // The left end is tested completely before the right. If the left is not ready and the right
    // has no state, the reason names the left.
    for (std::size_t end = 0; end < ends.size(); ++end) {
        const auto* state = recorded[end];
        if (!state) return reject(Reason::MissingEndpointState{ends[end]});
        if (!state->activeRoles.contains(DeviceSessionRoles::display)) {
            return reject(Reason::DisplayReceiverRoleInactive{ends[end]});
        }
        if (!state->readyRoles.contains(DeviceSessionRoles::display)) {
            return reject(Reason::DisplayReceiverRoleNotReady{ends[end]});
        }
    }

    std::vector<SpeakerDisplayProtectedPlacement> protectedPlacements;
    std::vector<SpeakerDisplayProtectedPlacement> blocked;
    for (std::size_t end = 0; end < ends.size(); ++end) {
        const Protection protection = recorded[end]->placementProtection;
        if (protection == Protection::automatic) continue;
        // Collects each protected placement, while blocked takes only those the policy keeps. With
        // a userCustomized left and a cameraCalibrated right under
        // replaceCustomAfterExplicitApproval, this list gets both and blocked gets the right
        // alone.
        protectedPlacements.push_back({ends[end], protection});
        if (!mayReplace(protection, overwritePolicy)) blocked.push_back({ends[end], protection});
    }
    // One blocked end refuses the move for both, so a pair is never proposed half placed.
    if (!blocked.empty()) return reject(Reason::ProtectedPlacements{std::move(blocked)});
    return {Decision::Apply{{{{ends[0], DisplayEdge::left}, {ends[1], DisplayEdge::right}},
                             std::move(protectedPlacements)}}};
}

}  // namespace quorvel
