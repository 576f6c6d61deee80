/*
 * Shares each frequency band among two to five speakers. The evidence is checked in full first;
 * then each speaker gets a raw weight per band from its requested weight, its reliable range and
 * the room's measured response, and the weights are divided by their total. A band in which hardly
 * any weight is left is marked as omitted.
 */
#include "core/room/spatial_frequency_allocation_planner.hpp"

#include <algorithm>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

constexpr double kDeepNullWeight = 0.15;
constexpr double kTrustedConfidence = 0.5;
constexpr double kPeakThresholdDB = 1;
constexpr double kLargestPeakReduction = 0.8;
constexpr double kOmittedTotal = 0.000001;

[[noreturn]] void refuse() {
    throw AdaptiveAcousticCorrectionError(AdaptiveAcousticCorrectionErrorCase::invalidContext);
}

// Gives one speaker's share before normalizing. A band centre outside the reliable range gives
// zero, while a centre exactly on either limit still counts.
double rawWeight(const SpatialFrequencySpeakerEvidence& speaker, MaterialFrequencyBand band) {
    const double centre = centerFrequencyHz(band);
    if (centre < speaker.capabilities.lowerReliableFrequencyHz ||
        centre > speaker.capabilities.upperReliableFrequencyHz ||
        speaker.requestedBaseWeight == 0) {
        return 0;
    }
    double weight = speaker.requestedBaseWeight;
    const auto& condition = speaker.room.condition(band);
    // Below this confidence the measurement is ignored and the requested weight stands.
    if (condition.confidence >= kTrustedConfidence) {
        const double deviation = condition.measuredDeviationDB;
        if (condition.isDeepNull ||
            deviation <= AdaptiveAcousticCorrectionLimits::deepNullThresholdDB) {
            weight *= kDeepNullWeight;
        } else if (deviation > kPeakThresholdDB) {
            // The cut grows with the peak and with the confidence. A 6 dB peak at confidence 0.9
            // gives 1 - 0.9 * 0.6, so 0.46 of the weight stays; from 8 dB on, the cap of 0.8
            // applies.
            weight *= 1 - condition.confidence * std::min(kLargestPeakReduction, deviation / 10);
        }
    }
    return weight > 0 ? weight : 0;
}

}  // namespace

SpatialFrequencyAllocationProposal SpatialFrequencyAllocationPlanner::makeProposal(
    std::span<const SpatialFrequencySpeakerEvidence> evidence,
    const std::function<Uuid()>& makeIdentifier) {
    if (evidence.size() < 2 || evidence.size() > 5) refuse();
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (evidence[i].speakerDeviceID == evidence[j].speakerDeviceID) refuse();
        }
    }
    for (const auto& speaker : evidence) {
        speaker.capabilities.validate();
        for (auto band : allCases<MaterialFrequencyBand>()) speaker.room.condition(band).validate();
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(speaker.requestedBaseWeight >= 0 && speaker.requestedBaseWeight <= 1)) refuse();
    }

    SpatialFrequencyAllocationProposal proposal;
    for (auto band : allCases<MaterialFrequencyBand>()) {
        SpatialFrequencyBandAllocation allocation{band, {}, false};
        std::vector<double> weights;
        double total = 0;
        for (const auto& speaker : evidence) {
            weights.push_back(rawWeight(speaker, band));
            total += weights.back();
        }
        // Also guards the division below. Raw weights of 1 and 0.15 total 1.15 and become about
        // 0.87 and 0.13; in an omitted band every speaker is still listed, with weight 0.
        allocation.isOmittedForSafety = total <= kOmittedTotal;
        for (std::size_t i = 0; i < evidence.size(); ++i) {
            allocation.contributions.push_back(
                {evidence[i].speakerDeviceID,
                 allocation.isOmittedForSafety ? 0 : weights[i] / total});
        }
        proposal.allocations.push_back(std::move(allocation));
    }
    // Drawn last, so refused evidence uses up no identifier.
    proposal.revision = makeIdentifier();
    return proposal;
}

QUORVEL_JSON_FIELDS(SpatialFrequencySpeakerEvidence, speakerDeviceID, capabilities, room,
                    requestedBaseWeight)
QUORVEL_JSON_FIELDS(SpatialFrequencyContribution, speakerDeviceID, normalizedWeight)
QUORVEL_JSON_FIELDS(SpatialFrequencyBandAllocation, band, contributions, isOmittedForSafety)
QUORVEL_JSON_FIELDS(SpatialFrequencyAllocationProposal, revision, allocations, requiresUserApproval,
                    automaticApplicationAllowed)

}  // namespace quorvel
