/*
 * Turns a fault's text form into a fault value, or nothing when the text is not exactly one of the
 * known forms.
 */
#include "tools/receiver-sim/room/simulated_speaker_test_fault.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace quorvel {

std::optional<SimulatedSpeakerTestFault> SimulatedSpeakerTestFault::parse(std::string_view text) {
    using Kind = SimulatedSpeakerTestFault::Kind;
    const auto equals = text.find('=');
    // Without an equals sign the position is npos, and substr then yields the whole text.
    const std::string_view name = text.substr(0, equals);
    if (name == "late") {
        if (equals == std::string_view::npos)
            return SimulatedSpeakerTestFault{Kind::late, kDefaultLateMilliseconds};
        const std::string number(text.substr(equals + 1));
        char* end = nullptr;
        const double parsed = std::strtod(number.c_str(), &end);
        // The empty check is needed because strtod leaves end at the terminator for "late=" too.
        // "late=250" gives 250, while "late=5s" and "late=-1" are refused.
        if (number.empty() || *end != '\0' || !std::isfinite(parsed) || parsed < 0 ||
            parsed > 600'000) {
            return std::nullopt;
        }
        return SimulatedSpeakerTestFault{Kind::late, parsed};
    }
    // Only late takes a value, so "mute=1" is refused.
    if (equals != std::string_view::npos) return std::nullopt;
    if (name == "mute") return SimulatedSpeakerTestFault{Kind::mute, 0};
    if (name == "busy") return SimulatedSpeakerTestFault{Kind::busy, 0};
    if (name == "bluetooth") return SimulatedSpeakerTestFault{Kind::bluetooth, 0};
    if (name == "silent") return SimulatedSpeakerTestFault{Kind::silent, 0};
    return std::nullopt;
}

}  // namespace quorvel
