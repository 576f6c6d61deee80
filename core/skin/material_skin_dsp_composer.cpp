/*
 * Works out the gains a material skin may apply for a given strength, room, speaker and playback
 * level. compose() checks its inputs, scales the profile's curve, lowers it by the level factor
 * and passes each band through allowedBoost(), which asks the room before the device and records
 * its reasons. The resulting curve is projected onto the five-band equalizer, and the headroom is
 * taken from both. No state is kept between calls.
 */
#include "core/skin/material_skin_dsp_composer.hpp"

#include <algorithm>
#include <cmath>

#include "core/skin/material_speaker_skin_limits.hpp"
#include "core/skin/speaker_skin_style_equalizer.hpp"

namespace quorvel::MaterialSkinDSPComposer {

// Two straight pieces that meet at 0.75: a level of -30 gives 1 - 0.25 * 10 / 20 = 0.875, and -10
// gives 0.75 - 0.3 * 10 / 20 = 0.6.
double dynamicLevelFactor(double level) {
    if (!std::isfinite(level)) return 0.45;
    if (level <= -40) return 1.0;
    if (level <= -20) return 1.0 - 0.25 * (level + 40) / 20;
    return 0.75 - 0.3 * (std::min(level, 0.0) + 20) / 20;
}

namespace {

using enum MaterialSuppressionReason;

// The gain of one band after the room and device rules, which act on boosts
// only: a cut passes them untouched.
double allowedBoost(double gain, MaterialFrequencyBand band, const MaterialRoomBandCondition& room,
                    const MaterialDeviceAllowance& device,
                    std::vector<MaterialSuppressionReason>& reasons) {
    using namespace MaterialSpeakerSkinLimits;
    if (gain <= 0) return gain;
    // The null flag acts at any confidence, while a measured dip must be trusted to at least 0.5.
    if (room.isDeepNull ||
        (room.confidence >= 0.5 && room.measuredDeviationDB <= deepNullDeviationDB)) {
        reasons.push_back(deepRoomNull);
        return 0;
    }
    if (room.confidence > 0 && room.measuredDeviationDB > roomExcessStartDB) {
        // The excess runs from 0 to 1 between the two limits, weighted by confidence: halfway, at
        // a confidence of 0.8, the gain is multiplied by 1 - 0.8 * 0.5 = 0.6.
        const double excess = std::clamp(
            (room.measuredDeviationDB - roomExcessStartDB) / (roomExcessFullDB - roomExcessStartDB),
            0.0, 1.0);
        gain *= 1 - room.confidence * excess;
        reasons.push_back(roomExcess);
        // Full excess at confidence 1 leaves 0; returning here keeps the device rules from adding
        // a reason to a boost already gone.
        if (gain <= 0) return gain;
    }
    if (!device.isReliable(band)) {
        reasons.push_back(outsideReliableDeviceRange);
        return 0;
    }
    const double limit =
        std::min({device.maximumPositiveGainDB, device.maximumSafeDigitalGainDB, maximumBoostDB});
    if (gain > limit) {
        reasons.push_back(deviceGainLimit);
        return limit;
    }
    return gain;
}

}  // namespace

MaterialDSPComposition compose(const MaterialAcousticProfile& profile,
                               MaterialCharacterStrengthPreset strength,
                               const MaterialRoomAllowance& room,
                               const MaterialDeviceAllowance& device, double playbackLevelDBFS) {
    profile.validate();
    room.validate();
    device.validate();

    // A level that cannot be read is taken as the loudest.
    const double level =
        std::isfinite(playbackLevelDBFS) ? std::clamp(playbackLevelDBFS, -120.0, 0.0) : 0.0;
    const double factor = dynamicLevelFactor(level);
    const MaterialBandCurve requested = profile.staticCurve.scaled(quorvel::strength(strength));

    MaterialDSPComposition composition;
    composition.skinID = profile.id;
    composition.requestedCurve = requested;
    composition.dynamicLevelFactor = factor;
    composition.roomCalibrationApplied = room.isCalibrated();
    composition.decisions.reserve(6);
    std::array<double, 6> effective{};
    for (MaterialFrequencyBand band : allCases<MaterialFrequencyBand>()) {
        const double request = requested.gain(band);
        std::vector<MaterialSuppressionReason> reasons;
        if (strength == MaterialCharacterStrengthPreset::reference)
            reasons.push_back(referenceStrength);
        // At reference strength the request is 0, so this adds nothing and referenceStrength stays
        // the only reason.
        if (factor < 0.999 && std::fabs(request) > 1e-6) reasons.push_back(highPlaybackLevel);
        // The level factor lowers cuts as well as boosts, before the other rules. Ebony's 1.2 dB
        // bass at standard strength is a request of 0.6; at 0 dBFS, 0.45 * 0.6 = 0.27 dB enters
        // them.
        const double gain = clampedMaterialBandGain(
            allowedBoost(factor * request, band, room.condition(band), device, reasons));
        effective[static_cast<std::size_t>(band)] = gain;
        composition.decisions.push_back({band, request, gain, std::move(reasons)});
    }
    composition.effectiveMaterialCurve = MaterialBandCurve::ofValues(effective);
    composition.legacyFiveBandProjection = fiveBandProjection(composition.effectiveMaterialCurve);

    const double largestBoost = composition.effectiveMaterialCurve.maximumPositiveGainDB();
    const auto projected = composition.legacyFiveBandProjection.bandGains();
    const double largestProjected = *std::max_element(projected.begin(), projected.end());
    // The largest boost is never below 0, so the headroom is never positive: peaks of 0.6 and 0.5
    // dB give -0.6.
    composition.globalHeadroomGainDB =
        largestProjected >= 0 ? -std::max(largestBoost, largestProjected) : -largestBoost;
    return composition;
}

}  // namespace quorvel::MaterialSkinDSPComposer
