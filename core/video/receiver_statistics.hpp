#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

enum class QuorvelThermalState : int { nominal = 0, fair = 1, serious = 2, critical = 3 };
QUORVEL_ENUM_RAW_VALUES(QuorvelThermalState, QuorvelThermalState::nominal,
                        QuorvelThermalState::fair, QuorvelThermalState::serious,
                        QuorvelThermalState::critical);

// Maps the operating system's thermal level; a level this build does not know
// is treated as serious rather than as cool.
constexpr QuorvelThermalState thermalStateFromProcessInfo(int processInfoState) {
    if (processInfoState >= 0 && processInfoState <= 3) {
        return static_cast<QuorvelThermalState>(processInfoState);
    }
    return QuorvelThermalState::serious;
}

// Ordered by raw value: a higher level caps the stream harder.
enum class StreamResourcePressure : int { normal = 0, constrained = 1, serious = 2, critical = 3 };
QUORVEL_ENUM_RAW_VALUES(StreamResourcePressure, StreamResourcePressure::normal,
                        StreamResourcePressure::constrained, StreamResourcePressure::serious,
                        StreamResourcePressure::critical);

constexpr std::string_view displayName(StreamResourcePressure pressure) {
    switch (pressure) {
        case StreamResourcePressure::normal:
            return "정상 품질";
        case StreamResourcePressure::constrained:
            return "전력 절감";
        case StreamResourcePressure::serious:
            return "발열 보호";
        case StreamResourcePressure::critical:
            return "발열 긴급 보호";
    }
    return {};
}

// How hot and how power-constrained one device is. Plain value; any thread.
struct StreamResourceState {
    QuorvelThermalState thermalState = QuorvelThermalState::nominal;
    bool isLowPowerModeEnabled = false;

    static constexpr StreamResourceState nominal() { return {}; }

    constexpr StreamResourcePressure pressure() const {
        switch (thermalState) {
            case QuorvelThermalState::fair:
                return StreamResourcePressure::constrained;
            case QuorvelThermalState::serious:
                return StreamResourcePressure::serious;
            case QuorvelThermalState::critical:
                return StreamResourcePressure::critical;
            case QuorvelThermalState::nominal:
                break;
        }
        return isLowPowerModeEnabled ? StreamResourcePressure::constrained
                                     : StreamResourcePressure::normal;
    }

    // The worse of two devices' states.
    constexpr StreamResourceState combined(const StreamResourceState& other) const {
        return {std::max(thermalState, other.thermalState),
                isLowPowerModeEnabled || other.isLowPowerModeEnabled};
    }

    bool operator==(const StreamResourceState&) const = default;
};

QUORVEL_JSON_DECLARE(StreamResourceState);

// One periodic report of a display receiver's stream health. Plain value; any
// thread.
struct ReceiverStatistics {
    double roundTripMilliseconds = 0;
    std::uint64_t packetsLost = 0;
    std::uint64_t framesDropped = 0;
    std::uint64_t framesEnqueued = 0;  // 0 when the report leaves it out
    double decodeMilliseconds = 0;
    std::int64_t renderQueueDepth = 0;
    StreamResourceState resourceState;  // nominal when the report leaves it out

    bool operator==(const ReceiverStatistics&) const = default;
};

QUORVEL_JSON_DECLARE(ReceiverStatistics);

}  // namespace quorvel
