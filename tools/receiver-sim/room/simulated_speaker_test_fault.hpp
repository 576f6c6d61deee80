#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// How a simulated receiver misbehaves in a speaker test:
//   mute        its output is muted (rejected, outputMuted)
//   busy        another test holds its speakers (rejected, busy)
//   bluetooth   it plays through Bluetooth headphones (rejected,
//               unsupportedRoute)
//   late[=MS]   it acts on the command MS (default 13000) after it came,
//               when a host's 12 s have run out
//   silent      it plays nothing and still reports the test complete,
//               rendering no channel
struct SimulatedSpeakerTestFault {
    enum class Kind { mute, busy, bluetooth, late, silent };
    Kind kind = Kind::mute;
    double milliseconds = 0;

    static constexpr double kDefaultLateMilliseconds = 13000;

    static std::optional<SimulatedSpeakerTestFault> parse(std::string_view text);
    bool operator==(const SimulatedSpeakerTestFault&) const = default;
};

}  // namespace quorvel
