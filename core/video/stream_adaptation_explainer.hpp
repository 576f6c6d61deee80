#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/support/enum_names.hpp"
#include "core/video/adaptive_stream_controller.hpp"

namespace quorvel {

enum class StreamAdaptationCause {
    resourcePressure,
    frameDrops,
    packetLoss,
    decodeDelay,
    renderBacklog,
    networkLatency,
    stableRecovery,
    optimal,
};
QUORVEL_ENUM_NAMES(StreamAdaptationCause, "resourcePressure", "frameDrops", "packetLoss",
                   "decodeDelay", "renderBacklog", "networkLatency", "stableRecovery", "optimal");

enum class StreamAdaptationDirection { reducingQuality, recoveringQuality, holding };
QUORVEL_ENUM_NAMES(StreamAdaptationDirection, "reducingQuality", "recoveringQuality", "holding");

enum class StreamAdaptationUserState { optimal, adapting, degraded, protectingDevice };
QUORVEL_ENUM_NAMES(StreamAdaptationUserState, "optimal", "adapting", "degraded",
                   "protectingDevice");

struct StreamAdaptationExplanation {
    StreamAdaptationCause cause = StreamAdaptationCause::optimal;
    StreamAdaptationDirection direction = StreamAdaptationDirection::holding;
    StreamAdaptationUserState state = StreamAdaptationUserState::optimal;
    std::string title;
    std::string detail;

    bool operator==(const StreamAdaptationExplanation&) const = default;
};

// What one adaptation step did and why, in the user's words. It describes the
// sample's conditions with the controller's thresholds, not whether the
// controller changed anything (during the start-up grace a lossy sample is
// still explained as loss).
namespace StreamAdaptationExplainer {
StreamAdaptationExplanation explain(const StreamTuning& previous, const StreamTuning& current,
                                    const ReceiverStatistics& statistics);
}

// The compact figure line of a display row:
// "20 Mbps · 60 fps · 100% · RTT 12 ms · 손실 0 · 드롭 1 · 큐 0".
namespace StreamStatusFormatter {
std::string text(const StreamTuning& tuning, const ReceiverStatistics& statistics);
}

// Limits how often a receiver's status line may change. Instants are
// continuous-clock nanoseconds. A value type kept per receiver.
class StreamStatusPublishingGate {
public:
    explicit StreamStatusPublishingGate(std::chrono::nanoseconds minimumInterval);

    bool shouldPublish(std::uint64_t instant);
    void reset() { lastPublishedAt_.reset(); }

private:
    std::chrono::nanoseconds minimumInterval_;
    std::optional<std::uint64_t> lastPublishedAt_;
};

}  // namespace quorvel
