/*
 * Gives a correction proposal its lookups, its consistency check and its conversions for other
 * consumers. The curve maps bands to gains and derives a five-band equalizer setting and a
 * headroom value from them. The proposal checks its context, its approval flags and its per-band
 * lists, and can restate its measurements as a room allowance. The conversions do not call
 * validate() themselves, so a proposal from elsewhere has to be checked first.
 */
#include "core/room/adaptive_acoustic_correction_proposal.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = AdaptiveAcousticCorrectionErrorCase;
namespace Limits = AdaptiveAcousticCorrectionLimits;

[[noreturn]] void fail(Case c) {
    throw AdaptiveAcousticCorrectionError(c);
}

// Works for measurements and decisions alike, as both have a band. A band value outside the six
// also gives false, which keeps the index within the array.
template <class T>
bool bandsAreDistinct(const std::vector<T>& entries) {
    std::array<bool, 6> seen{};
    for (const auto& entry : entries) {
        auto index = static_cast<std::size_t>(entry.band);
        if (index >= seen.size() || seen[index]) return false;
        seen[index] = true;
    }
    return true;
}

}  // namespace

// The high band leaves the switch and shares the final return, so every path yields a reference to
// a member. Writing through it changes the curve.
double& AdaptiveAcousticCorrectionCurve::operator[](MaterialFrequencyBand band) {
    switch (band) {
        case MaterialFrequencyBand::subBass:
            return subBassDB;
        case MaterialFrequencyBand::bass:
            return bassDB;
        case MaterialFrequencyBand::lowMid:
            return lowMidDB;
        case MaterialFrequencyBand::mid:
            return midDB;
        case MaterialFrequencyBand::highMid:
            return highMidDB;
        case MaterialFrequencyBand::high:
            break;
    }
    return highDB;
}

// Reuses the mutable lookup; the reference is only read, so the const curve is not changed.
double AdaptiveAcousticCorrectionCurve::operator[](MaterialFrequencyBand band) const {
    return const_cast<AdaptiveAcousticCorrectionCurve&>(*this)[band];
}

// Six bands become five by merging the lowest two with weights that sum to 1: sub-bass 2 and bass
// -4 give 0.7 - 2.6 = -1.9 dB. Equal gains in both pass through unchanged.
SpeakerEqualizerSettings AdaptiveAcousticCorrectionCurve::legacyFiveBandProjection() const {
    return SpeakerEqualizerSettings{0.35 * subBassDB + 0.65 * bassDB, lowMidDB, midDB, highMidDB,
                                    highDB}
        .clamped();
}

// Lowers the overall level by the largest boost, so that no band ends above its original level: a
// largest gain of 2.5 gives -2.5. A curve of cuts alone needs no headroom and gives zero.
double AdaptiveAcousticCorrectionCurve::headroomGainDB() const {
    const auto gains = gainsInBandOrder();
    const double largest = *std::max_element(gains.begin(), gains.end());
    return -std::max(0.0, largest);
}

// Broken context, flags, lists or gains throw invalidContext, while a measurement out of bounds
// throws its own invalidMeasurement.
void AdaptiveAcousticCorrectionProposal::validate() const {
    if (speakerDeviceID.isZero() || placementRevision == 0) fail(Case::invalidContext);
    if (routeFingerprint.empty() ||
        routeFingerprint.size() > Limits::maximumRouteFingerprintBytes) {
        fail(Case::invalidContext);
    }
    // A proposal must ask for approval and must not allow itself to be applied automatically.
    if (!requiresUserApproval || automaticApplicationAllowed) fail(Case::invalidContext);
    if (!bandsAreDistinct(measurements)) fail(Case::invalidContext);
    // Six entries without a repeat mean that each band has exactly one decision. Measurements may
    // be fewer, since a band can go unmeasured.
    if (!bandsAreDistinct(decisions) || decisions.size() != 6) fail(Case::invalidContext);
    if (measurements.size() > 6) fail(Case::invalidContext);
    for (const auto& measurement : measurements) measurement.validate();
    for (const auto& decision : decisions) {
        // The range test is written as a negation so that a NaN gain, which fails both
        // comparisons, is refused too.
        if (!std::isfinite(decision.measuredDeviationDB) ||
            !(decision.correctionGainDB >= -Limits::maximumCutDB &&
              decision.correctionGainDB <= Limits::maximumBoostDB)) {
            fail(Case::invalidContext);
        }
    }
}

// Passes on what was measured, not the planned gains. Bands without a measurement keep the
// allowance's default condition.
MaterialRoomAllowance AdaptiveAcousticCorrectionProposal::materialRoomAllowance() const {
    MaterialRoomAllowance allowance;
    for (const auto& measurement : measurements) {
        // The flag marks a deep null with the planner's threshold: -8 dB sets it, -7.9 does not.
        const MaterialRoomBandCondition condition{
            measurement.measuredDeviationDB,
            measurement.measuredDeviationDB <= Limits::deepNullThresholdDB, measurement.confidence};
        switch (measurement.band) {
            case MaterialFrequencyBand::subBass:
                allowance.subBass = condition;
                break;
            case MaterialFrequencyBand::bass:
                allowance.bass = condition;
                break;
            case MaterialFrequencyBand::lowMid:
                allowance.lowMid = condition;
                break;
            case MaterialFrequencyBand::mid:
                allowance.mid = condition;
                break;
            case MaterialFrequencyBand::highMid:
                allowance.highMid = condition;
                break;
            case MaterialFrequencyBand::high:
                allowance.high = condition;
                break;
        }
    }
    // Ties the allowance to this proposal, so a consumer can tell which calibration it came from.
    allowance.calibrationRevision = revision;
    return allowance;
}

QUORVEL_JSON_FIELDS(AdaptiveAcousticCorrectionCurve, subBassDB, bassDB, lowMidDB, midDB, highMidDB,
                    highDB)
QUORVEL_JSON_FIELDS(AcousticBandCorrectionDecision, band, classification, measuredDeviationDB,
                    correctionGainDB, suppressionReasons)
QUORVEL_JSON_FIELDS(AdaptiveAcousticCorrectionProposal, revision, speakerDeviceID,
                    placementRevision, routeFingerprint, optimizationMode, measurements, curve,
                    decisions, requiresUserApproval, automaticApplicationAllowed)

}  // namespace quorvel
