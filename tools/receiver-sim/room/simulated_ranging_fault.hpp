#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// How a simulated receiver misbehaves in a chirp measurement:
//   deny            its user does not allow the measurement (rejected)
//   mute            its output is muted (rejected)
//   busy            its audio is in use elsewhere (rejected)
//   bluetooth       it plays through Bluetooth, not its own speaker (rejected)
//   silent          it plays nothing, so the other device hears no chirp
//   late[=MS]       it takes MS (default 2000) to act on a start, which then
//                   lies in the past (failed)
//   wrong-latency=MS it reports an output latency MS off the true one
//   clock-error     its common-clock binding fails once started (failed)
struct SimulatedRangingFault {
    enum class Kind { deny, mute, busy, bluetooth, silent, late, wrongLatency, clockError };
    Kind kind = Kind::deny;
    double milliseconds = 0;

    static std::optional<SimulatedRangingFault> parse(std::string_view text);
    bool operator==(const SimulatedRangingFault&) const = default;
};

}  // namespace quorvel
