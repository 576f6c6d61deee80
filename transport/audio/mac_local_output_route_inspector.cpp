/*
 * Turns the sound server's current default sink into a checked route snapshot. A missing server
 * snapshot, a missing sink and a sink without a valid index end in the same error, so callers
 * handle one case for having no output; the policy checks the values themselves.
 */
#include "transport/audio/mac_local_output_route_inspector.hpp"

namespace quorvel {

MacLocalOutputRouteSnapshot routeOfDefaultSink(const SoundServerSnapshot& snapshot,
                                               std::uint64_t now) {
    const SoundServerSink* sink = snapshot.outputSink();
    if (sink == nullptr || sink->index == kNoSoundServerIndex) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
    }
    return MacLocalOutputRoutePolicy::snapshot(
        {sink->index, sink->sampleRate, sink->channelCount, sink->latencyMicroseconds,
         sink->configuredLatencyMicroseconds, true},
        now);
}

MacLocalOutputRouteSnapshot MacLocalOutputRouteInspector::currentRoute(std::uint64_t now) const {
    auto snapshot = server_.snapshot();
    if (!snapshot) {
        throw MacLocalSurroundFeasibilityError(
            MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
    }
    return routeOfDefaultSink(*snapshot, now);
}

}  // namespace quorvel
