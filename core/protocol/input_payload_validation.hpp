#pragma once

#include "core/input/remote_input_capabilities.hpp"
#include "core/input/remote_input_envelope.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/input/window_transfer.hpp"
#include "core/support/device_id.hpp"

// Checks of the messages with which a receiver drives the Mac and moves
// windows. `receiver` is always the DeviceID of the authenticated connection
// that delivered the payload; a receiver's own display is keyed by that same
// id, so a payload naming another receiver's display is refused. Each check
// throws one ProtocolValidationError case. Pure functions; any thread.

namespace quorvel {

// invalidInputCapabilities. `supported` is what the receiver's validated
// descriptor declared.
void validate(const RemoteInputCapabilityRequest& request, const DeviceID& receiver,
              RemoteInputCapabilities supported);

// invalidInputGrant.
void validate(const RemoteInputGrant& grant, const DeviceID& receiver,
              RemoteInputCapabilities supported);

// invalidInputEvent. Runs after the grant session's own acknowledgement,
// expiry and sequence checks.
void validate(const RemoteInputEnvelope& envelope, const RemoteInputGrant& grant,
              const DeviceID& receiver);

// invalidWindowTransfer.
void validate(const WindowTransferRequest& request, const DeviceID& receiver);
void validate(const WindowTransferResponse& response, const WindowTransferRequest& request,
              const DeviceID& receiver);

}  // namespace quorvel
