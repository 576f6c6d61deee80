#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class IoRuntime;

// One receiver of the distance measurement: where it listens, and the code
// it shows (asked on stdin when absent).
struct RangeTarget {
    std::string address;
    std::uint16_t port = 0;
    std::optional<std::string> code;
};

// `quorvel-host-cli --range`: pairs with two receivers (the first is the
// initiator), waits for each one's program-audio session, measures the
// distance between them and prints every status line, then the result.
// 0 when a distance was measured.
int runRangeCommand(IoRuntime& runtime, const std::vector<RangeTarget>& targets);

}  // namespace quorvel
