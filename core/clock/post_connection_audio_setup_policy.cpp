/*
 * Chooses the audio offer through a chain of early returns. Any doubt about the present speakers
 * or their outputs ends in display-only, and only after that is the saved calibration looked at.
 */
#include "core/clock/post_connection_audio_setup_policy.hpp"

#include <set>

namespace quorvel::PostConnectionAudioSetupPolicy {

PostConnectionAudioSetupDecision decision(
    bool distributedAudioEnabled, int expectedSpeakerCount,
    const std::optional<DistributedStereoCalibrationContext>& savedContext,
    const Uuid& currentLayoutRevision, std::span<const DeviceID> currentSpeakerIDs,
    std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
    std::uint64_t nowUnixMilliseconds) {
    using Decision = PostConnectionAudioSetupDecision;
    const Decision displayOnly{Decision::DisplayOnly{}};
    if (!distributedAudioEnabled) return displayOnly;
    // Signed, so a negative expected count compares as unequal instead of becoming a huge unsigned
    // number.
    const auto speakerCount = static_cast<std::ptrdiff_t>(currentSpeakerIDs.size());
    if (speakerCount != expectedSpeakerCount || speakerCount < 2 || speakerCount > 4) {
        return displayOnly;
    }
    const std::set<DeviceID> speakers(currentSpeakerIDs.begin(), currentSpeakerIDs.end());
    // A set smaller than the list means a repeated ID: A, B, B gives 2 against 3.
    if (speakers.size() != currentSpeakerIDs.size() ||
        static_cast<std::ptrdiff_t>(currentSnapshots.size()) != expectedSpeakerCount) {
        return displayOnly;
    }
    std::set<DeviceID> snapshotDevices;
    for (const auto& snapshot : currentSnapshots) {
        if (!snapshotDevices.insert(snapshot.deviceID).second) return displayOnly;
    }
    for (const auto& snapshot : currentSnapshots) {
        if (!snapshot.isValid()) return displayOnly;
    }
    if (!savedContext) return {Decision::OfferTestSound{}};
    // A malformed saved context also ends here, since invalidationReason answers
    // invalidCalibrationData instead of throwing.
    if (const auto reason = savedContext->invalidationReason(
            currentLayoutRevision, currentSpeakerIDs, currentSnapshots, nowUnixMilliseconds)) {
        return {Decision::RequireRecalibration{*reason}};
    }
    return {Decision::OfferSavedCalibration{}};
}

}  // namespace quorvel::PostConnectionAudioSetupPolicy
