#pragma once

#include <cstdint>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// Where a receiver asks the Mac's focused window to go. Coded as its raw value.
enum class WindowTransferDestination : std::uint8_t { receiverDisplay = 0, macPrimaryDisplay = 1 };
QUORVEL_ENUM_RAW_VALUES(WindowTransferDestination, WindowTransferDestination::receiverDisplay,
                        WindowTransferDestination::macPrimaryDisplay);

// What became of a window-transfer request. Coded as its raw value.
enum class WindowTransferOutcome : std::uint8_t {
    moved = 0,
    accessibilityPermissionRequired = 1,
    displayUnavailable = 2,
    sourceWindowUnavailable = 3,
    moveFailed = 4,
};
QUORVEL_ENUM_RAW_VALUES(WindowTransferOutcome, WindowTransferOutcome::moved,
                        WindowTransferOutcome::accessibilityPermissionRequired,
                        WindowTransferOutcome::displayUnavailable,
                        WindowTransferOutcome::sourceWindowUnavailable,
                        WindowTransferOutcome::moveFailed);

// A receiver's request to move the Mac's focused window onto its display or
// back to the Mac. Plain value; any thread.
struct WindowTransferRequest {
    Uuid id;
    DeviceID receiverID;
    WindowTransferDestination destination = WindowTransferDestination::receiverDisplay;

    bool operator==(const WindowTransferRequest&) const = default;
};

// The host's answer to one request, echoing its identifier and destination.
struct WindowTransferResponse {
    Uuid requestID;
    DeviceID receiverID;
    WindowTransferDestination destination = WindowTransferDestination::receiverDisplay;
    WindowTransferOutcome outcome = WindowTransferOutcome::moved;

    bool operator==(const WindowTransferResponse&) const = default;
};

QUORVEL_JSON_DECLARE(WindowTransferRequest);
QUORVEL_JSON_DECLARE(WindowTransferResponse);

}  // namespace quorvel
