/*
 * Runs the state machine of a device session's connection over its request, active roles, ready
 * roles, phase and last failure. Negotiation or an upgrade sets the active roles; markReady and
 * markUnavailable then move roles in and out of the ready set, and the phase follows from what is
 * ready. Transitions check before they write, so a refused call leaves the state as it was, except
 * that negotiate records a failure when no role is shared. No transition leads out of stopped.
 */
#include "core/protocol/device_session_connection_state.hpp"

#include "core/support/json_coding.hpp"

namespace quorvel {

namespace {
using Phase = DeviceSessionConnectionPhase;

[[noreturn]] void refuse(DeviceSessionErrorCase c) {
    throw DeviceSessionError(c);
}

bool isOneOf(Phase phase, std::initializer_list<Phase> phases) {
    for (Phase candidate : phases) {
        if (candidate == phase) return true;
    }
    return false;
}

void requireKnownSupportedRoles(DeviceSessionRoles supported) {
    if (supported.rawValue > DeviceSessionRoles::knownRawValueMask) {
        refuse(DeviceSessionErrorCase::unknownRoles);
    }
}
}  // namespace

// An invalid request throws before anything is stored. Until negotiate narrows them, all requested
// roles count as active.
DeviceSessionConnectionState::DeviceSessionConnectionState(const DeviceSessionRequest& request) {
    request.validate();
    request_ = request;
    activeRoles_ = request.roles;
}

DeviceSessionConnectionState DeviceSessionConnectionState::restored(
    DeviceSessionRequest request, DeviceSessionRoles activeRoles, DeviceSessionRoles readyRoles,
    DeviceSessionConnectionPhase phase, std::optional<DeviceSessionConnectionFailure> failure) {
    // Sets the fields directly instead of replaying transitions, because a phase such as degraded
    // needs its ready roles and its failure back together.
    DeviceSessionConnectionState state;
    state.request_ = request;
    state.activeRoles_ = activeRoles;
    state.readyRoles_ = readyRoles;
    state.phase_ = phase;
    state.failure_ = failure;
    return state;
}

void DeviceSessionConnectionState::settlePhaseAfterReadinessChange() {
    // With two active roles and one ready the phase is configuring; once the second is marked
    // ready the sets are equal and it becomes ready. A degraded session that regains only some of
    // its roles therefore also goes to configuring.
    phase_ = readyRoles_ == activeRoles_ ? Phase::ready : Phase::configuring;
    failure_.reset();
}

void DeviceSessionConnectionState::beginConfiguring() {
    if (!isOneOf(phase_, {Phase::authenticated, Phase::reconnecting})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    phase_ = Phase::configuring;
    failure_.reset();
}

void DeviceSessionConnectionState::negotiate(DeviceSessionRoles supportedRoles) {
    requireKnownSupportedRoles(supportedRoles);
    // A reconnecting session has to pass through beginConfiguring before it can negotiate again.
    if (isOneOf(phase_, {Phase::reconnecting, Phase::stopping, Phase::stopped, Phase::failed})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    // Starts from the requested roles, not the active ones, so a later negotiation can bring back
    // a role that an earlier one dropped.
    DeviceSessionRoles negotiated = request_.roles.intersected(supportedRoles);
    if (negotiated.isEmpty()) {
        // The failure is recorded before the refusal so that the host shows
        // the session as failed.
        phase_ = Phase::failed;
        failure_ = DeviceSessionConnectionFailure::unsupportedRoles;
        refuse(DeviceSessionErrorCase::noSupportedRoles);
    }
    activeRoles_ = negotiated;
    // Roles already ready stay ready if they are still negotiated, which keeps the ready set
    // within the active set.
    readyRoles_ = readyRoles_.intersected(negotiated);
    settlePhaseAfterReadinessChange();
}

void DeviceSessionConnectionState::upgrade(const DeviceSessionRequest& newRequest,
                                           DeviceSessionRoles supportedRoles) {
    newRequest.validate();
    requireKnownSupportedRoles(supportedRoles);
    if (!isOneOf(phase_, {Phase::configuring, Phase::ready, Phase::degraded})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    if (newRequest.id != request_.id || newRequest.receiverID != request_.receiverID) {
        refuse(DeviceSessionErrorCase::roleUpgradeSessionMismatch);
    }
    // contains also holds for equal sets, so equality is tested apart. Going from {A} to {A, B}
    // passes; {A} to {A} or to {B} is refused.
    if (newRequest.roles == request_.roles || !newRequest.roles.contains(request_.roles)) {
        refuse(DeviceSessionErrorCase::roleUpgradeMustOnlyAddRoles);
    }
    // Unlike negotiate, an upgrade is all or nothing: one unsupported role refuses it whole, and
    // the session goes on with its old request and roles.
    if (!newRequest.roles.isSubset(supportedRoles) || !activeRoles_.isSubset(newRequest.roles)) {
        refuse(DeviceSessionErrorCase::noSupportedRoles);
    }
    request_ = newRequest;
    activeRoles_ = newRequest.roles;
    readyRoles_ = readyRoles_.intersected(newRequest.roles);
    // The added roles are not ready yet, so a session that was ready returns to configuring until
    // markReady reports them.
    settlePhaseAfterReadinessChange();
}

void DeviceSessionConnectionState::markReady(DeviceSessionRoles roles) {
    roles.validate(false);
    // Authenticated and reconnecting are accepted, so roles may be reported ready without a call
    // to beginConfiguring first.
    if (isOneOf(phase_, {Phase::stopping, Phase::stopped, Phase::failed})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    if (!roles.isSubset(activeRoles_)) refuse(DeviceSessionErrorCase::roleWasNotNegotiated);
    readyRoles_ = readyRoles_.unioned(roles);
    settlePhaseAfterReadinessChange();
}

void DeviceSessionConnectionState::markUnavailable(DeviceSessionRoles roles,
                                                   DeviceSessionConnectionFailure failure) {
    roles.validate(false);
    if (!roles.isSubset(activeRoles_)) refuse(DeviceSessionErrorCase::roleWasNotNegotiated);
    // A failed session is let through, so a further loss can still replace the recorded failure.
    if (isOneOf(phase_, {Phase::stopping, Phase::stopped})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    readyRoles_ = readyRoles_.subtracting(roles);
    failure_ = failure;
    // With A and B ready, losing B gives degraded, and then losing A gives failed.
    phase_ = readyRoles_.isEmpty() ? Phase::failed : Phase::degraded;
}

void DeviceSessionConnectionState::beginReconnecting() {
    if (!isOneOf(phase_, {Phase::degraded, Phase::failed})) {
        refuse(DeviceSessionErrorCase::invalidTransition);
    }
    // The active roles stay as negotiated, but each has to be marked ready again after the
    // reconnection.
    readyRoles_ = DeviceSessionRoles();
    phase_ = Phase::reconnecting;
    failure_ = DeviceSessionConnectionFailure::connectionLost;
}

void DeviceSessionConnectionState::beginStopping() {
    // Repeating the call while stopping is harmless. The recorded failure stays readable until
    // finishStopping clears it.
    if (phase_ == Phase::stopped) refuse(DeviceSessionErrorCase::invalidTransition);
    phase_ = Phase::stopping;
}

void DeviceSessionConnectionState::finishStopping() {
    if (phase_ != Phase::stopping) refuse(DeviceSessionErrorCase::invalidTransition);
    readyRoles_ = DeviceSessionRoles();
    phase_ = Phase::stopped;
    failure_.reset();
}

void to_json(Json& j, const DeviceSessionConnectionState& value) {
    json::put(j, "request", value.request());
    json::put(j, "activeRoles", value.activeRoles());
    json::put(j, "readyRoles", value.readyRoles());
    json::put(j, "phase", value.phase());
    json::put(j, "failure", value.failure());
}

Json json::Coder<DeviceSessionConnectionState>::encode(const DeviceSessionConnectionState& value) {
    Json j;
    to_json(j, value);
    return j;
}

DeviceSessionConnectionState json::Coder<DeviceSessionConnectionState>::decode(const Json& value) {
    // The fields are all read before restored() runs, so a read that throws leaves no half-built
    // state.
    return DeviceSessionConnectionState::restored(
        json::get<DeviceSessionRequest>(value, "request"),
        json::get<DeviceSessionRoles>(value, "activeRoles"),
        json::get<DeviceSessionRoles>(value, "readyRoles"),
        json::get<DeviceSessionConnectionPhase>(value, "phase"),
        json::get<std::optional<DeviceSessionConnectionFailure>>(value, "failure"));
}

}  // namespace quorvel
