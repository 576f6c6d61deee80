/*
 * Checks stream configurations, cursor overlays and receiver statistics against fixed limits and,
 * for a stream, against what the receiver can take. The stream overloads build on each other: one
 * judges the configuration alone, the other runs that first and then compares it with the
 * capabilities. A failing test throws at once, so the order of the tests decides which error the
 * caller sees.
 */
#include "core/protocol/video_payload_validation.hpp"

#include <algorithm>
#include <cmath>

#include "core/protocol/display_payload_validation.hpp"
#include "core/protocol/protocol_validation_error.hpp"
#include "core/protocol/quorvel_protocol_limits.hpp"

namespace quorvel {

namespace {
namespace limits = QuorvelProtocolLimits;
using Case = ProtocolValidationErrorCase;

[[noreturn]] void fail(Case c) {
    throw ProtocolValidationError(c);
}

bool finiteWithin(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}
}  // namespace

void validate(const StreamConfiguration& configuration) {
    // Runs first, so a bad display mode is reported ahead of a bad bitrate or port.
    validate(configuration.displayMode);
    if (configuration.targetBitrate < limits::minimumTargetBitrate ||
        configuration.targetBitrate > limits::maximumTargetBitrate) {
        fail(Case::invalidBitrate);
    }
    if (configuration.videoPort == 0) fail(Case::invalidVideoPort);
    // HDR10 needs HEVC whatever the receiver can do.
    if (configuration.colorMode == VideoColorMode::hdr10 &&
        configuration.codec == VideoCodec::h264) {
        fail(Case::unsupportedReceiverConfiguration);
    }
    if (static_cast<std::int64_t>(configuration.videoSessionToken.size()) !=
        limits::videoSessionTokenByteCount) {
        fail(Case::invalidVideoSessionToken);
    }
}

void validate(const StreamConfiguration& configuration, const ReceiverCapabilities& against) {
    validate(configuration);
    const DisplayMode& mode = configuration.displayMode;
    // The stream limit applies to the longer side in either orientation: 2560 by 1440 and 1440 by
    // 2560 are both judged by 2560.
    auto longestSide = std::max(mode.pixelWidth, mode.pixelHeight);
    auto streamLimit =
        against.maximumStreamPixelDimension.value_or(limits::maximumDisplayDimension);
    // Width and height are compared without swapping, so a 1080 by 1920 mode does not fit a 1920
    // by 1080 panel.
    if (against.nativeWidth < mode.pixelWidth || against.nativeHeight < mode.pixelHeight ||
        longestSide > streamLimit || against.maximumRefreshRate < mode.refreshRate ||
        (configuration.codec == VideoCodec::hevc && !against.supportsHEVC) ||
        (configuration.colorMode == VideoColorMode::hdr10 && !against.supportsHDR)) {
        fail(Case::unsupportedReceiverConfiguration);
    }
}

void validate(const CursorOverlayConfiguration& configuration, const DeviceID& receiver) {
    // An overlay must name the receiver it is checked for, and this is tested before the token and
    // the sizes.
    if (configuration.receiverID != receiver) fail(Case::invalidCursorOverlay);
    if (static_cast<std::int64_t>(configuration.videoSessionToken.size()) !=
        limits::videoSessionTokenByteCount) {
        fail(Case::invalidVideoSessionToken);
    }
    if (!finiteWithin(configuration.sourceWidth, 1.0, 8192.0) ||
        !finiteWithin(configuration.sourceHeight, 1.0, 8192.0)) {
        fail(Case::invalidCursorOverlay);
    }
}

// The queue depth is compared as unsigned, so a negative value would turn into a huge one and fail
// the same upper bound: 10000 passes, 10001 and -1 do not.
void validate(const ReceiverStatistics& statistics) {
    // -0.0 compares equal to 0.0, so it passes the lower bound.
    if (!finiteWithin(statistics.roundTripMilliseconds, 0.0, 60000.0) ||
        !finiteWithin(statistics.decodeMilliseconds, 0.0, 60000.0) ||
        static_cast<std::uint64_t>(statistics.renderQueueDepth) > 10000) {
        fail(Case::invalidStatistics);
    }
}

}  // namespace quorvel
