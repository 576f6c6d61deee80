/*
 * Turns the sound server's description of its default sink into a route snapshot counted in
 * frames, and checks it before handing it out. The snapshot function converts the microsecond
 * latencies at the sink's rate, fills the fields and calls validate, which in turn needs a finite
 * total latency. A sink that fails leaves as an exception, so callers do not receive a half-valid
 * route.
 */
#include "core/audio/mac_local_output_route.hpp"

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

// 10,000 microseconds at 48000 Hz give 480 frames. NaN and negative results become 0 and large
// ones saturate, because casting an out-of-range double is undefined.
std::uint32_t framesOf(std::uint64_t microseconds, double sampleRate) {
    const double frames = std::round(static_cast<double>(microseconds) * sampleRate / 1e6);
    if (!(frames >= 0)) return 0;
    if (frames >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(frames);
}

}  // namespace

double MacLocalOutputRouteSnapshot::outputLatencyMilliseconds() const {
    if (!(sampleRate > 0)) return std::numeric_limits<double>::infinity();
    // Summed in 64 bits so three large 32-bit counts cannot wrap. 480 + 0 + 960 frames at 48000 Hz
    // are 30 ms.
    const std::uint64_t frames =
        std::uint64_t{deviceLatencyFrames} + safetyOffsetFrames + bufferFrameSize;
    return static_cast<double>(frames) / sampleRate * 1000.0;
}

void MacLocalOutputRouteSnapshot::validate() const {
    const bool valid = deviceID != 0 && std::isfinite(sampleRate) && sampleRate > 0 &&
                       outputChannelCount != 0 && bufferFrameSize != 0 && isAlive &&
                       measuredAtHostTimeNanoseconds != 0 &&
                       std::isfinite(outputLatencyMilliseconds());
    if (!valid) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::invalidOutputRoute);
    }
}

namespace MacLocalOutputRoutePolicy {

MacLocalOutputRouteSnapshot snapshot(const DefaultSinkDescription& sink, std::uint64_t now) {
    // The largest index means there is no sink; refusing it also keeps index + 1 below from
    // wrapping to 0.
    if (sink.index == std::numeric_limits<std::uint32_t>::max()) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
    }
    MacLocalOutputRouteSnapshot route;
    // Server indices start at 0; the snapshot keeps 0 for "no device".
    route.deviceID = sink.index + 1;
    route.sampleRate = sink.sampleRate;
    route.outputChannelCount = sink.channelCount;
    route.deviceLatencyFrames = framesOf(sink.latencyMicroseconds, sink.sampleRate);
    route.safetyOffsetFrames = 0;
    route.bufferFrameSize =
        std::max<std::uint32_t>(framesOf(sink.configuredLatencyMicroseconds, sink.sampleRate), 1);
    route.isAlive = sink.isRunning;
    route.measuredAtHostTimeNanoseconds = now;
    route.validate();
    return route;
}

}  // namespace MacLocalOutputRoutePolicy

}  // namespace quorvel
