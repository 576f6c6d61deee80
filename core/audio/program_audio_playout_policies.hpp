#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"

// The rules a receiver plays by, shared by host and receiver: jitter buffer
// depth, reorder hold, startup buffer, clock readiness, source idleness,
// timeline recovery, late-packet stability and signal detection. Times are
// nanoseconds of the caller's clock; durations in milliseconds. Pure; any
// thread.

namespace quorvel {

namespace ProgramAudioJitterBufferPolicy {
// 35 ms on a wired link, else 270 ms with a display, else 430 ms.
std::uint16_t milliseconds(bool isWiredLink, bool includesDisplay);
}  // namespace ProgramAudioJitterBufferPolicy

namespace ProgramAudioReorderHoldPolicy {
std::uint16_t holdMilliseconds(std::uint16_t jitterBufferMilliseconds);
}  // namespace ProgramAudioReorderHoldPolicy

namespace ProgramAudioStartupBufferPolicy {
std::uint16_t startupBufferMilliseconds(std::uint16_t jitterBufferMilliseconds);
}  // namespace ProgramAudioStartupBufferPolicy

namespace ProgramAudioStartupClockPolicy {
// Every required receiver synchronized; never with nothing required.
bool canStart(const std::set<DeviceID>& requiredReceiverIDs,
              const std::set<DeviceID>& synchronizedReceiverIDs);
}  // namespace ProgramAudioStartupClockPolicy

namespace ProgramAudioSourceIdlePolicy {
bool isIdle(std::uint64_t lastPacketNanoseconds, std::uint64_t nowNanoseconds,
            std::uint16_t jitterBufferMilliseconds);
}  // namespace ProgramAudioSourceIdlePolicy

namespace ProgramAudioPlaybackRatePolicy {
inline constexpr float nominalRate = 1.0F;
}  // namespace ProgramAudioPlaybackRatePolicy

namespace ProgramAudioSignalDetector {
inline constexpr std::uint16_t defaultThreshold = 32;
// Whether some sample of whole stereo frames reaches the threshold.
bool containsSignal(ByteView block, std::uint16_t threshold = defaultThreshold);
}  // namespace ProgramAudioSignalDetector

enum class ProgramAudioTimelineDiscontinuity { latePacket, confirmedUnderrun };
enum class ProgramAudioTimelineRecoveryAction { rebuffer, failClosed };

// Allows a few rebuffers per window before playback fails closed.
struct ProgramAudioTimelineRecoveryGate {
    std::int64_t maximumRebuffersPerWindow = 0;
    std::uint64_t recoveryWindowNanoseconds = 1;
    std::int64_t recoveryCount = 0;
    std::optional<std::uint64_t> windowStartedAtNanoseconds;

    static ProgramAudioTimelineRecoveryGate make(std::int64_t maximumRebuffersPerWindow,
                                                 std::uint64_t recoveryWindowNanoseconds);
    // The kind of discontinuity does not change the answer.
    ProgramAudioTimelineRecoveryAction shouldFailClosed(
        ProgramAudioTimelineDiscontinuity discontinuity, std::uint64_t now);
    void reset();

    bool operator==(const ProgramAudioTimelineRecoveryGate&) const = default;
};

// A late packet adds 2, an on-time packet takes 1: the score climbs while
// more than one packet in three is late.
struct ProgramAudioLatePacketStabilityTracker {
    std::int64_t maximumScore = 1;
    std::int64_t score = 0;

    static ProgramAudioLatePacketStabilityTracker make(std::int64_t maximumScore);
    // True when playback counts as unstable.
    bool recordLatePacket();
    void recordOnTimePacket();
    void reset();

    bool operator==(const ProgramAudioLatePacketStabilityTracker&) const = default;
};

}  // namespace quorvel
