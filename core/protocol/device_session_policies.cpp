/*
 * Answers the host's questions about device sessions from the arguments alone, mostly by comparing
 * role bit sets. Input that can be malformed is validated first, and a DeviceSessionError from
 * that validation becomes an ordinary result instead of reaching the caller. The tests then run
 * from the most basic refusal to the most specific, so their order decides which reason is
 * reported when several apply.
 */
#include "core/protocol/device_session_policies.hpp"

#include "core/protocol/device_session_limits.hpp"

namespace quorvel {

namespace {
// Turns the throwing check into a yes or no. Passing false makes an empty set invalid too.
bool isValidRoleSet(DeviceSessionRoles roles) {
    try {
        roles.validate(false);
        return true;
    } catch (const DeviceSessionError&) {
        return false;
    }
}
}  // namespace

DeviceSessionRoles DeviceSessionRoleSupport::supportedRoles(
    std::optional<DevicePlatform> platform) {
    if (!platform) return DeviceSessionRoles();
    switch (*platform) {
        case DevicePlatform::macOS:
            return DeviceSessionRoles::display;
        case DevicePlatform::iPadOS:
            return DeviceSessionRoles::displayAndAudio;
        case DevicePlatform::iOS:
            // The union is 3 | 4 = 7, a list of what may be chosen from and not a session's roles:
            // validate() would refuse 7 because the sensor must be alone.
            return DeviceSessionRoles{DeviceSessionRoles::displayAndAudio,
                                      DeviceSessionRoles::calibrationSensor};
    }
    // Reached only by a value that matches no case above; it gets no roles, like a missing
    // platform.
    return DeviceSessionRoles();
}

DeviceSessionModeTransitionPlan DeviceSessionModeTransitionPolicy::plan(
    DeviceSessionRoles currentRoles, DeviceSessionPreset requestedPreset) {
    // Sets other than 1, 2 and 3 have no preset here, so a running sensor session (4) cannot
    // change mode.
    auto current = presetForRoles(currentRoles);
    if (!current) return DeviceSessionModeTransitionPlan::unavailable;
    if (requestedPreset == DeviceSessionPreset::calibrationSensor ||
        requestedPreset == DeviceSessionPreset::inputController) {
        return DeviceSessionModeTransitionPlan::unavailable;
    }
    if (requestedPreset == *current) return DeviceSessionModeTransitionPlan::unchanged;
    if (*current == DeviceSessionPreset::displayOnly &&
        requestedPreset == DeviceSessionPreset::displayAndAudio) {
        return DeviceSessionModeTransitionPlan::addSpeakerInPlace;
    }
    // What remains drops a role or adds the display, for example displayAndAudio to displayOnly,
    // or audioOnly to displayAndAudio.
    return DeviceSessionModeTransitionPlan::reconnectWithTrustedIdentity;
}

std::optional<DeviceSessionRoleUpgradeFailure> DeviceSessionRoleUpgradePolicy::failure(
    const DeviceSessionRequest& current, const DeviceSessionRequest& requested,
    DeviceSessionRoles supportedRoles) {
    try {
        current.validate();
        requested.validate();
    } catch (const DeviceSessionError&) {
        return DeviceSessionRoleUpgradeFailure::invalidTransition;
    }
    // The supported set is not covered by the validation above, so bits beyond the mask (16 and
    // up) are refused here. An empty set passes and ends as unsupportedRoles below.
    if (supportedRoles.rawValue > DeviceSessionRoles::knownRawValueMask ||
        current.id != requested.id || current.receiverID != requested.receiverID) {
        return DeviceSessionRoleUpgradeFailure::invalidTransition;
    }
    // Adding the speaker to a display session is the only upgrade there is.
    if (current.roles != DeviceSessionRoles::display ||
        requested.roles != DeviceSessionRoles::displayAndAudio) {
        return DeviceSessionRoleUpgradeFailure::invalidTransition;
    }
    // Checked last, so unsupportedRoles is reported only for a well-formed upgrade. A receiver
    // supporting display alone (1) fails, as 3 is not a subset of 1.
    if (!requested.roles.isSubset(supportedRoles)) {
        return DeviceSessionRoleUpgradeFailure::unsupportedRoles;
    }
    return std::nullopt;
}

DeviceSessionRoleUpgradeResponseDisposition DeviceSessionRoleUpgradeResponsePolicy::disposition(
    const DeviceSessionRoleUpgradeResult& result, const Uuid& expectedRequestID,
    const std::optional<DeviceSessionRequest>& pendingRequest) {
    try {
        result.validate(expectedRequestID);
    } catch (const DeviceSessionError&) {
        return DeviceSessionRoleUpgradeResponseDisposition::invalid;
    }
    // The whole request must match, receiver and roles included, not just the id. A refusal of the
    // pending request is also current; with nothing pending, a valid answer is stale.
    if (pendingRequest && *pendingRequest == result.request) {
        return DeviceSessionRoleUpgradeResponseDisposition::current;
    }
    return DeviceSessionRoleUpgradeResponseDisposition::stale;
}

bool DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(
    const DeviceSessionConnectionState& state) {
    // Masking with 3 leaves only the display and audio bits, so the comparison below means that
    // display is ready and audio is not.
    auto readyPrimary = state.readyRoles().intersected(DeviceSessionRoles::displayAndAudio);
    return state.activeRoles().contains(DeviceSessionRoles::displayAndAudio) &&
           readyPrimary == DeviceSessionRoles::display &&
           state.phase() == DeviceSessionConnectionPhase::degraded &&
           state.failure() == DeviceSessionConnectionFailure::audioTransportUnavailable;
}

AudioOnlyProgramAudioStartAction AudioOnlyProgramAudioStartPolicy::action(
    const DeviceSessionConnectionState& state, bool receiverFlag, bool broadcasterFlag,
    bool isSuppressed) {
    if (isSuppressed) return AudioOnlyProgramAudioStartAction::none;
    // Exact equality keeps out sessions that also have a display: 3 contains audio but does not
    // equal 2.
    bool startable = state.activeRoles() == DeviceSessionRoles::audio &&
                     state.readyRoles() == DeviceSessionRoles::audio &&
                     state.phase() == DeviceSessionConnectionPhase::ready && receiverFlag &&
                     broadcasterFlag;
    return startable ? AudioOnlyProgramAudioStartAction::start
                     : AudioOnlyProgramAudioStartAction::none;
}

DeviceSessionAdmissionDecision DeviceSessionAdmissionPolicy::decide(
    const std::vector<DeviceSessionRoles>& existingSessionRoles, DeviceSessionRoles requestedRoles,
    std::int64_t primaryRemoteDeviceLimit) {
    using Decision = DeviceSessionAdmissionDecision;
    using Rejection = DeviceSessionAdmissionRejection;
    // An unsupported limit, such as 3, is reported as invalidRequestedRoles as well.
    if (!DeviceSessionProductPolicy::isSupportedPrimaryRemoteDeviceLimit(
            primaryRemoteDeviceLimit) ||
        !isValidRoleSet(requestedRoles)) {
        return Decision::reject(Rejection::invalidRequestedRoles);
    }
    // One invalid existing set refuses the request whatever it asks for, so the counting below
    // sees only valid sets.
    for (auto roles : existingSessionRoles) {
        if (!isValidRoleSet(roles)) return Decision::reject(Rejection::invalidExistingSession);
    }
    // The counts below would be zero and lead to the same answers.
    if (existingSessionRoles.empty()) {
        return requestedRoles == DeviceSessionRoles::inputController
                   ? Decision::reject(Rejection::inputControllerLimitReached)
                   : Decision::admit();
    }
    std::int64_t primaryCount = 0;
    std::int64_t sensorCount = 0;
    for (auto roles : existingSessionRoles) {
        // A display-and-audio session counts once. Existing sets 1, 3 and 4 give primaryCount 2
        // and sensorCount 1, so another display is refused at limit 2 and admitted at limit 4.
        if (!roles.isDisjoint(DeviceSessionRoles::displayAndAudio)) ++primaryCount;
        if (roles == DeviceSessionRoles::calibrationSensor) ++sensorCount;
    }
    // Decided before the primary limit is looked at, so a first sensor is admitted even when the
    // primary places are full.
    if (requestedRoles == DeviceSessionRoles::calibrationSensor) {
        return sensorCount == 0 ? Decision::admit()
                                : Decision::reject(Rejection::calibrationSensorLimitReached);
    }
    if (requestedRoles == DeviceSessionRoles::inputController) {
        return Decision::reject(Rejection::inputControllerLimitReached);
    }
    return primaryCount < primaryRemoteDeviceLimit
               ? Decision::admit()
               : Decision::reject(Rejection::primaryRemoteDeviceLimitReached);
}

}  // namespace quorvel
