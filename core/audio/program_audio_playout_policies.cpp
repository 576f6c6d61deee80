/*
 * Sets the timing rules of playout: how much to buffer, how long to hold for reordered packets,
 * when a group may start, when a source is idle and when repeated trouble is too much. The
 * recovery gate and the late-packet tracker carry state between calls; the other rules depend on
 * their arguments alone.
 */
#include "core/audio/program_audio_playout_policies.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvel {

std::uint16_t ProgramAudioJitterBufferPolicy::milliseconds(bool isWiredLink, bool includesDisplay) {
    // A wired link takes precedence, so the display makes no difference there.
    if (isWiredLink) return 35;
    return includesDisplay ? 270 : 430;
}

std::uint16_t ProgramAudioReorderHoldPolicy::holdMilliseconds(
    std::uint16_t jitterBufferMilliseconds) {
    return jitterBufferMilliseconds >= 430 ? 60 : 10;
}

std::uint16_t ProgramAudioStartupBufferPolicy::startupBufferMilliseconds(
    std::uint16_t jitterBufferMilliseconds) {
    // Only exactly 430 is shortened, by 60 ms, the same length as its reorder hold; 35 and 270
    // pass unchanged.
    return jitterBufferMilliseconds == 430 ? 370 : jitterBufferMilliseconds;
}

bool ProgramAudioStartupClockPolicy::canStart(const std::set<DeviceID>& requiredReceiverIDs,
                                              const std::set<DeviceID>& synchronizedReceiverIDs) {
    // std::includes accepts an empty required set, so without this a group with no receivers could
    // start.
    if (requiredReceiverIDs.empty()) return false;
    return std::includes(synchronizedReceiverIDs.begin(), synchronizedReceiverIDs.end(),
                         requiredReceiverIDs.begin(), requiredReceiverIDs.end());
}

bool ProgramAudioSourceIdlePolicy::isIdle(std::uint64_t lastPacketNanoseconds,
                                          std::uint64_t nowNanoseconds,
                                          std::uint16_t jitterBufferMilliseconds) {
    // Zero means no packet time to measure from, and a time ahead of `now` would wrap the
    // subtraction below.
    if (lastPacketNanoseconds == 0 || lastPacketNanoseconds > nowNanoseconds) return false;
    // The threshold follows the buffer with 20 ms to spare but is at least 50 ms: 30 gives 50, 31
    // gives 51, 430 gives 450.
    const std::uint64_t thresholdMilliseconds =
        jitterBufferMilliseconds < 31 ? 50 : std::uint64_t{jitterBufferMilliseconds} + 20;
    return nowNanoseconds - lastPacketNanoseconds >= thresholdMilliseconds * 1'000'000;
}

bool ProgramAudioSignalDetector::containsSignal(ByteView block, std::uint16_t threshold) {
    // A threshold of 0 would match even silence.
    if (threshold == 0 || block.empty() || block.size() % 4 != 0) return false;
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
        // Joins two little-endian bytes and restores the sign: 0x00, 0xFF becomes -256. Widening
        // to int below lets -32768 have an absolute value.
        const auto sample = static_cast<std::int16_t>(block[i] | (block[i + 1] << 8));
        if (std::abs(static_cast<int>(sample)) >= threshold) return true;
    }
    return false;
}

ProgramAudioTimelineRecoveryGate ProgramAudioTimelineRecoveryGate::make(
    std::int64_t maximumRebuffersPerWindow, std::uint64_t recoveryWindowNanoseconds) {
    return {std::max<std::int64_t>(maximumRebuffersPerWindow, 0),
            std::max<std::uint64_t>(recoveryWindowNanoseconds, 1), 0, std::nullopt};
}

// The window starts at the first discontinuity and does not slide. With a limit of 2, two calls
// rebuffer and a third within the window fails closed; once the window has run out, counting
// starts again.
ProgramAudioTimelineRecoveryAction ProgramAudioTimelineRecoveryGate::shouldFailClosed(
    ProgramAudioTimelineDiscontinuity, std::uint64_t now) {
    if (!windowStartedAtNanoseconds) {
        windowStartedAtNanoseconds = now;
    } else if (now >= *windowStartedAtNanoseconds &&
               now - *windowStartedAtNanoseconds >= recoveryWindowNanoseconds) {
        recoveryCount = 0;
        windowStartedAtNanoseconds = now;
    }
    if (recoveryCount >= maximumRebuffersPerWindow)
        return ProgramAudioTimelineRecoveryAction::failClosed;
    ++recoveryCount;
    return ProgramAudioTimelineRecoveryAction::rebuffer;
}

void ProgramAudioTimelineRecoveryGate::reset() {
    recoveryCount = 0;
    windowStartedAtNanoseconds.reset();
}

ProgramAudioLatePacketStabilityTracker ProgramAudioLatePacketStabilityTracker::make(
    std::int64_t maximumScore) {
    return {std::max<std::int64_t>(maximumScore, 1), 0};
}

// A late packet adds 2 and an on-time one takes away 1. With a maximum of 5, three late packets in
// a row give 2, 4 and 6: the third returns true and the score is held at 5, which bounds the way
// back down.
bool ProgramAudioLatePacketStabilityTracker::recordLatePacket() {
    const std::int64_t sum = score + 2;
    score = std::min(sum, maximumScore);
    return sum >= maximumScore;
}

void ProgramAudioLatePacketStabilityTracker::recordOnTimePacket() {
    // The floor of 0 keeps a long on-time run from building up credit against later trouble.
    score = std::max<std::int64_t>(score - 1, 0);
}

void ProgramAudioLatePacketStabilityTracker::reset() {
    score = 0;
}

}  // namespace quorvel
