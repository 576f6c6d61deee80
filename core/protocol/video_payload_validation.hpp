#pragma once

#include "core/protocol/receiver_capabilities.hpp"
#include "core/support/device_id.hpp"
#include "core/video/cursor_overlay_configuration.hpp"
#include "core/video/receiver_statistics.hpp"
#include "core/video/stream_configuration.hpp"

// Checks of the video payloads of the control channel. Each throws exactly
// one ProtocolValidationError case, the first failing check in a fixed order,
// and changes nothing. Pure functions; any thread.

namespace quorvel {

// invalidDisplayMode, invalidRefreshRate, invalidBitrate, invalidVideoPort,
// unsupportedReceiverConfiguration (HDR without HEVC), invalidVideoSessionToken.
void validate(const StreamConfiguration& configuration);

// The above, then unsupportedReceiverConfiguration when the stream exceeds the
// receiver's panel, stream limit, refresh rate or decoder.
void validate(const StreamConfiguration& configuration, const ReceiverCapabilities& against);

// invalidCursorOverlay, invalidVideoSessionToken.
void validate(const CursorOverlayConfiguration& configuration, const DeviceID& receiver);

// invalidStatistics.
void validate(const ReceiverStatistics& statistics);

}  // namespace quorvel
