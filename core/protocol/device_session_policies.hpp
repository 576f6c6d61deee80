#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/protocol/device_session_connection_state.hpp"
#include "core/protocol/device_session_preset.hpp"
#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_role_upgrade_result.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/protocol/receiver_capabilities.hpp"

// Stateless decisions of the host about device sessions: admission, the
// roles a platform can take, preset changes, role-upgrade answers and audio
// recovery. Pure functions: no state, no clock, never throw to the caller.
// Callable from any thread; the host model calls them on its main thread.

namespace quorvel {

namespace DeviceSessionRoleSupport {
// macOS: display; iPadOS: display and audio; iOS: display, audio and
// calibration sensor; an unknown platform: nothing. No platform may be an
// input controller.
DeviceSessionRoles supportedRoles(std::optional<DevicePlatform> platform);
}  // namespace DeviceSessionRoleSupport

enum class DeviceSessionModeTransitionPlan {
    unchanged,
    addSpeakerInPlace,
    reconnectWithTrustedIdentity,
    unavailable,
};
QUORVEL_ENUM_NAMES(DeviceSessionModeTransitionPlan, "unchanged", "addSpeakerInPlace",
                   "reconnectWithTrustedIdentity", "unavailable");

namespace DeviceSessionModeTransitionPolicy {
DeviceSessionModeTransitionPlan plan(DeviceSessionRoles currentRoles,
                                     DeviceSessionPreset requestedPreset);
}  // namespace DeviceSessionModeTransitionPolicy

namespace DeviceSessionRoleUpgradePolicy {
// The receiver's side of a role upgrade; none means the upgrade is accepted.
[[nodiscard]] std::optional<DeviceSessionRoleUpgradeFailure> failure(
    const DeviceSessionRequest& current, const DeviceSessionRequest& requested,
    DeviceSessionRoles supportedRoles);
}  // namespace DeviceSessionRoleUpgradePolicy

enum class DeviceSessionRoleUpgradeResponseDisposition { current, stale, invalid };
QUORVEL_ENUM_NAMES(DeviceSessionRoleUpgradeResponseDisposition, "current", "stale", "invalid");

namespace DeviceSessionRoleUpgradeResponsePolicy {
DeviceSessionRoleUpgradeResponseDisposition disposition(
    const DeviceSessionRoleUpgradeResult& result, const Uuid& expectedRequestID,
    const std::optional<DeviceSessionRequest>& pendingRequest);
}  // namespace DeviceSessionRoleUpgradeResponsePolicy

namespace DeviceSessionRolePreparationRecoveryPolicy {
// A display-and-audio session whose display works but whose speaker channel
// could not be prepared may prepare it again without losing the display.
bool needsAudioRecovery(const DeviceSessionConnectionState& state);
}  // namespace DeviceSessionRolePreparationRecoveryPolicy

enum class AudioOnlyProgramAudioStartAction { none, start };
QUORVEL_ENUM_NAMES(AudioOnlyProgramAudioStartAction, "none", "start");

namespace AudioOnlyProgramAudioStartPolicy {
AudioOnlyProgramAudioStartAction action(const DeviceSessionConnectionState& state,
                                        bool receiverFlag, bool broadcasterFlag, bool isSuppressed);
}  // namespace AudioOnlyProgramAudioStartPolicy

enum class DeviceSessionAdmissionRejection {
    invalidRequestedRoles,
    invalidExistingSession,
    primaryRemoteDeviceLimitReached,
    calibrationSensorLimitReached,
    inputControllerLimitReached,
};
QUORVEL_ENUM_NAMES(DeviceSessionAdmissionRejection, "invalidRequestedRoles",
                   "invalidExistingSession", "primaryRemoteDeviceLimitReached",
                   "calibrationSensorLimitReached", "inputControllerLimitReached");

// Either `admit` or `reject` with its reason.
struct DeviceSessionAdmissionDecision {
    struct Admit {
        bool operator==(const Admit&) const = default;
    };
    struct Reject {
        DeviceSessionAdmissionRejection rejection;
        bool operator==(const Reject&) const = default;
    };
    std::variant<Reject, Admit> value;

    static DeviceSessionAdmissionDecision admit() { return {Admit{}}; }
    static DeviceSessionAdmissionDecision reject(DeviceSessionAdmissionRejection rejection) {
        return {Reject{rejection}};
    }
    bool isAdmitted() const { return std::holds_alternative<Admit>(value); }
    std::optional<DeviceSessionAdmissionRejection> rejection() const {
        if (auto* reject = std::get_if<Reject>(&value)) return reject->rejection;
        return std::nullopt;
    }

    bool operator==(const DeviceSessionAdmissionDecision&) const = default;
};

namespace DeviceSessionAdmissionPolicy {
DeviceSessionAdmissionDecision decide(const std::vector<DeviceSessionRoles>& existingSessionRoles,
                                      DeviceSessionRoles requestedRoles,
                                      std::int64_t primaryRemoteDeviceLimit);
}  // namespace DeviceSessionAdmissionPolicy

}  // namespace quorvel
