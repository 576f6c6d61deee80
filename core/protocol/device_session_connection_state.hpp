#pragma once

#include <optional>

#include "core/protocol/device_session_request.hpp"
#include "core/protocol/device_session_roles.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

enum class DeviceSessionConnectionPhase {
    authenticated,
    configuring,
    ready,
    degraded,
    reconnecting,
    stopping,
    stopped,
    failed,
};
QUORVEL_ENUM_NAMES(DeviceSessionConnectionPhase, "authenticated", "configuring", "ready",
                   "degraded", "reconnecting", "stopping", "stopped", "failed");

enum class DeviceSessionConnectionFailure {
    unsupportedRoles,
    videoTransportUnavailable,
    audioTransportUnavailable,
    calibrationSensorUnavailable,
    connectionLost,
    invalidState,
};
QUORVEL_ENUM_NAMES(DeviceSessionConnectionFailure, "unsupportedRoles", "videoTransportUnavailable",
                   "audioTransportUnavailable", "calibrationSensorUnavailable", "connectionLost",
                   "invalidState");

// The host's view of one receiver's device session: the roles asked for, the
// ones the receiver supports and the ones whose channel works, and the phase.
// Changed only by the operations below, which refuse invalid transitions with
// DeviceSessionError and, except negotiate(), leave the state unchanged when
// they throw. A value owned and used on the host model's main thread.
class DeviceSessionConnectionState {
public:
    // Throws the request's validation errors.
    explicit DeviceSessionConnectionState(const DeviceSessionRequest& request);

    // Restores a state as written, without checks (decoding).
    static DeviceSessionConnectionState restored(
        DeviceSessionRequest request, DeviceSessionRoles activeRoles, DeviceSessionRoles readyRoles,
        DeviceSessionConnectionPhase phase, std::optional<DeviceSessionConnectionFailure> failure);

    const DeviceSessionRequest& request() const { return request_; }
    DeviceSessionRoles activeRoles() const { return activeRoles_; }
    DeviceSessionRoles readyRoles() const { return readyRoles_; }
    DeviceSessionConnectionPhase phase() const { return phase_; }
    std::optional<DeviceSessionConnectionFailure> failure() const { return failure_; }

    void beginConfiguring();
    // On an empty intersection the state moves to failed (unsupportedRoles)
    // and then noSupportedRoles is thrown.
    void negotiate(DeviceSessionRoles supportedRoles);
    void upgrade(const DeviceSessionRequest& newRequest, DeviceSessionRoles supportedRoles);
    void markReady(DeviceSessionRoles roles);
    void markUnavailable(DeviceSessionRoles roles, DeviceSessionConnectionFailure failure);
    void beginReconnecting();
    void beginStopping();
    void finishStopping();

    bool operator==(const DeviceSessionConnectionState&) const = default;

private:
    DeviceSessionConnectionState() = default;
    void settlePhaseAfterReadinessChange();

    DeviceSessionRequest request_;
    DeviceSessionRoles activeRoles_;
    DeviceSessionRoles readyRoles_;
    DeviceSessionConnectionPhase phase_ = DeviceSessionConnectionPhase::authenticated;
    std::optional<DeviceSessionConnectionFailure> failure_;
};

void to_json(Json& j, const DeviceSessionConnectionState& value);

namespace json {
template <class T>
struct Coder;
// By hand: the state has no unchecked default, so it decodes through restored().
template <>
struct Coder<DeviceSessionConnectionState> {
    static Json encode(const DeviceSessionConnectionState& value);
    static DeviceSessionConnectionState decode(const Json& value);
};
}  // namespace json

}  // namespace quorvel
