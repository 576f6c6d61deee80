/*
 * Turns a fault's text, such as `late=500`, into its kind and milliseconds, or into nothing when
 * the name or value does not fit.
 */
#include "tools/receiver-sim/room/simulated_ranging_fault.hpp"

#include <cmath>
#include <cstdlib>

namespace quorvel {

std::optional<SimulatedRangingFault> SimulatedRangingFault::parse(std::string_view text) {
    using Kind = SimulatedRangingFault::Kind;
    const auto equals = text.find('=');
    // Without an equals sign `equals` is npos, so the name is the whole text.
    const std::string_view name = text.substr(0, equals);
    std::optional<double> value;
    if (equals != std::string_view::npos) {
        const std::string number(text.substr(equals + 1));
        char* end = nullptr;
        const double parsed = std::strtod(number.c_str(), &end);
        // The whole rest must be one finite number within ±10000: `late=` and `late=5x` both fail.
        if (number.empty() || *end != '\0' || !std::isfinite(parsed) || std::fabs(parsed) > 10000) {
            return std::nullopt;
        }
        value = parsed;
    }
    // For kinds that take no value: `mute=1` is refused, not read as `mute`.
    const auto bare = [&](Kind kind) -> std::optional<SimulatedRangingFault> {
        if (value) return std::nullopt;
        return SimulatedRangingFault{kind, 0};
    };
    if (name == "deny") return bare(Kind::deny);
    if (name == "mute") return bare(Kind::mute);
    if (name == "busy") return bare(Kind::busy);
    if (name == "bluetooth") return bare(Kind::bluetooth);
    if (name == "silent") return bare(Kind::silent);
    if (name == "clock-error") return bare(Kind::clockError);
    if (name == "late") {
        if (value && *value < 0) return std::nullopt;
        return SimulatedRangingFault{Kind::late, value.value_or(2000)};
    }
    // Without a value this falls through to nothing; a negative one is accepted.
    if (name == "wrong-latency" && value) return SimulatedRangingFault{Kind::wrongLatency, *value};
    return std::nullopt;
}

}  // namespace quorvel
