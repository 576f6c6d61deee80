/*
 * Limits, scales, blends and measures curves of six gains. values() unpacks the fields in band
 * order and ofValues() packs them again, so both must keep the same order. The operations return a
 * new curve and leave their source as it was.
 */
#include "core/skin/material_band_curve.hpp"

#include <algorithm>
#include <cmath>

#include "core/skin/material_speaker_skin_error.hpp"
#include "core/skin/material_speaker_skin_limits.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialBandCurve, subBassDB, bassDB, lowMidDB, midDB, highMidDB, highDB)

namespace {

template <class Operation>
MaterialBandCurve eachBand(const MaterialBandCurve& curve, Operation operation) {
    std::array<double, 6> gains = curve.values();
    for (double& gain : gains) gain = operation(gain);
    return MaterialBandCurve::ofValues(gains);
}

}  // namespace

double clampedMaterialBandGain(double gainDB) {
    using namespace MaterialSpeakerSkinLimits;
    // This test must come first: a NaN would fail both comparisons below and be returned as it is.
    if (!std::isfinite(gainDB)) return 0;
    if (gainDB <= -maximumCutDB) return -maximumCutDB;
    if (gainDB > maximumBoostDB) return maximumBoostDB;
    return gainDB;
}

MaterialBandCurve MaterialBandCurve::clamped() const {
    return eachBand(*this, clampedMaterialBandGain);
}

void MaterialBandCurve::validate() const {
    using namespace MaterialSpeakerSkinLimits;
    for (double gain : values()) {
        // Written as a negated range so that a NaN, for which the comparisons are false, throws as
        // well.
        if (!(gain >= -maximumCutDB && gain <= maximumBoostDB)) {
            throw MaterialSpeakerSkinError(MaterialSpeakerSkinErrorCase::invalidCurve);
        }
    }
}

MaterialBandCurve MaterialBandCurve::scaled(double factor) const {
    const double effective = std::isfinite(factor) && factor > 0 ? std::min(factor, 1.0) : 0.0;
    // The clamp follows the multiplication: a stored 8 dB at a factor of 0.25 gives 2 dB, not
    // 0.75.
    return eachBand(*this,
                    [effective](double gain) { return clampedMaterialBandGain(gain * effective); });
}

MaterialBandCurve MaterialBandCurve::interpolated(const MaterialBandCurve& target,
                                                  double progress) const {
    // Clamping the ends first changes the blend: from 9 dB to 1 dB at 0.5 gives (3 + 1) / 2 = 2
    // dB.
    const MaterialBandCurve source = clamped();
    const MaterialBandCurve end = target.clamped();
    // This runs before the test for 0, so even negative infinity gives the target.
    if (!std::isfinite(progress) || progress >= 1) return end;
    if (progress <= 0) return source;
    const auto from = source.values();
    const auto to = end.values();
    std::array<double, 6> blended{};
    for (std::size_t band = 0; band < blended.size(); ++band) {
        blended[band] = clampedMaterialBandGain(from[band] + progress * (to[band] - from[band]));
    }
    return ofValues(blended);
}

double MaterialBandCurve::maximumPositiveGainDB() const {
    const auto gains = values();
    // A NaN gain is never the largest boost.
    double largest = 0;
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // which is what skips a NaN.
    for (double gain : gains) largest = std::max(largest, gain);
    return largest;
}

bool MaterialBandCurve::isNeutral() const {
    const auto gains = values();
    return std::all_of(gains.begin(), gains.end(),
                       [](double gain) { return std::fabs(gain) < 1e-6; });
}

}  // namespace quorvel
