#pragma once

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// Tells a display receiver the size, in points, of the Mac display whose
// cursor it draws over the video. Plain value; any thread.
struct CursorOverlayConfiguration {
    DeviceID receiverID;
    Bytes videoSessionToken;
    double sourceWidth = 0;
    double sourceHeight = 0;
    bool isEnabled = false;

    bool operator==(const CursorOverlayConfiguration&) const = default;
};

QUORVEL_JSON_DECLARE(CursorOverlayConfiguration);

}  // namespace quorvel
