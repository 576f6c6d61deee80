#pragma once

#include <cstdint>

#include "core/audio/mac_local_output_route.hpp"
#include "hostkit/audio/sound_server.hpp"

namespace quorvel {

// Reads the computer's default output from the sound-server connection's
// snapshot, which its subscription keeps current: no round trip per call, so
// the local channel may ask before every chunk. Holds no state of its own;
// any thread.
class MacLocalOutputRouteInspector {
public:
    explicit MacLocalOutputRouteInspector(const SoundServer& server) : server_(server) {}

    // Throws MacLocalSurroundFeasibilityError: `defaultOutputUnavailable`
    // without a server or a default sink, `invalidOutputRoute` when the
    // sink's values fail the route's checks.
    MacLocalOutputRouteSnapshot currentRoute(std::uint64_t atHostTimeNanoseconds) const;

    // The sink behind a route's device ID, when it still exists.
    static std::uint32_t sinkIndex(const MacLocalOutputRouteSnapshot& route) {
        return route.deviceID - 1;
    }

private:
    const SoundServer& server_;
};

MacLocalOutputRouteSnapshot routeOfDefaultSink(const SoundServerSnapshot& snapshot,
                                               std::uint64_t atHostTimeNanoseconds);

}  // namespace quorvel
