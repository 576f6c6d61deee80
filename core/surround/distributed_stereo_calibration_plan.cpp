/*
 * Checks that a calibration plan agrees with itself and stays within the model's limits, and
 * supplies its JSON mapping. The context is checked first, since its speaker order is then the
 * yardstick for the active speakers and the adjustments. Each adjustment is judged last, by
 * whether its device plays.
 */
#include "core/surround/distributed_stereo_calibration_plan.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"
#include "core/surround/distributed_stereo_audio_error.hpp"
#include "core/surround/distributed_stereo_audio_limits.hpp"

namespace quorvel {

namespace {

using Limits = DistributedStereoAudioLimits;

[[noreturn]] void failPlan() {
    throw DistributedStereoAudioError(DistributedStereoAudioErrorCase::invalidCalibrationPlan);
}

// Derives who plays from the row and the mode, so that validate can compare the stored list with
// it. An empty row stays empty, which keeps front() and back() off an empty vector.
std::vector<DeviceID> playingDevices(const std::vector<DeviceID>& ordered,
                                     DistributedSpeakerTopologyMode mode) {
    if (mode == DistributedSpeakerTopologyMode::experimentalDistributedStereo || ordered.empty()) {
        return ordered;
    }
    return {ordered.front(), ordered.back()};
}

void validateAdjustment(const DistributedSpeakerAdjustment& adjustment, bool plays) {
    adjustment.channelMix.validate();
    // The gain floor is -15 dB: the deepest level cut of 12 plus 3 to make room for the largest
    // boost. Above 0 is refused.
    if (!finiteWithin(adjustment.stereoPan, -1.0, 1.0) ||
        !finiteWithin(adjustment.additionalDelayMilliseconds, 0.0,
                      Limits::maximumDelayMilliseconds) ||
        !finiteWithin(adjustment.digitalGainDB, Limits::minimumDigitalGainDB, 0.0)) {
        failPlan();
    }
    const auto& mix = adjustment.channelMix;
    // A playing device must be enabled, have a sounding role and weigh at least one channel above
    // 0. A silent one must have neither gains nor bands, though its pan, delay and digital gain
    // are held only to the ranges above.
    if (plays) {
        if (!adjustment.audioEnabled || adjustment.role == DistributedSpeakerRole::displayOnly ||
            !(mix.leftGain > 0.0 || mix.rightGain > 0.0)) {
            failPlan();
        }
    } else if (adjustment.audioEnabled || adjustment.role != DistributedSpeakerRole::displayOnly ||
               mix.leftGain != 0.0 || mix.rightGain != 0.0 || !adjustment.equalizerBands.empty()) {
        failPlan();
    }
    for (const auto& band : adjustment.equalizerBands) {
        if (!finiteWithin(band.centerFrequencyHz, Limits::minimumBandFrequencyHz,
                          Limits::maximumBandFrequencyHz) ||
            !finiteWithin(band.gainDB, -Limits::maximumEqualizerCutDB,
                          Limits::maximumEqualizerBoostDB)) {
            failPlan();
        }
    }
}

}  // namespace

void DistributedStereoCalibrationPlan::validate() const {
    context.validate();
    // Vector comparison, so the order counts as well as the members.
    if (activeSpeakerIDs != playingDevices(context.orderedSpeakerIDs, topologyMode)) failPlan();
    // Given both end iterators, std::equal also returns false when the lengths differ. A missing,
    // extra or swapped adjustment therefore fails without reading past either list.
    if (!std::equal(adjustments.begin(), adjustments.end(), context.orderedSpeakerIDs.begin(),
                    context.orderedSpeakerIDs.end(), [](const auto& adjustment, const auto& id) {
                        return adjustment.deviceID == id;
                    })) {
        failPlan();
    }
    if (!finiteWithin(targetPlayoutLatencyMilliseconds, 0.0,
                      Limits::maximumTargetPlayoutLatencyMilliseconds) ||
        !finiteWithin(confidence, 0.0, 1.0) || !microphoneMustBeInactiveDuringPlayback) {
        failPlan();
    }
    for (const auto& adjustment : adjustments) {
        const bool plays = std::find(activeSpeakerIDs.begin(), activeSpeakerIDs.end(),
                                     adjustment.deviceID) != activeSpeakerIDs.end();
        validateAdjustment(adjustment, plays);
    }
}

QUORVEL_JSON_FIELDS(DistributedStereoCalibrationPlan, context, topologyMode, activeSpeakerIDs,
                    disposition, adjustments, targetPlayoutLatencyMilliseconds, confidence,
                    microphoneMustBeInactiveDuringPlayback)

}  // namespace quorvel
