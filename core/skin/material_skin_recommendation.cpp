/*
 * Turns level snapshots into nine running averages and ranks the material skins by them. Each
 * active snapshot passed to add() becomes nine targets that the averages move towards, and
 * features() hands out a clamped copy. recommend() scores the candidates with fixed weights, sorts
 * them and gives the leader a confidence. Averages and analysed seconds live in the accumulator
 * alone; recommend() keeps no state, so its caller passes the duration along with the features.
 */
#include "core/skin/material_skin_recommendation.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialSkinAudioFeatures, bassEnergy, spectralBalance, transientDensity,
                    dynamicRange, vocalPresence, stereoWidth, acousticTexture, electronicTexture,
                    clarity)

MaterialSkinAudioFeatures MaterialSkinAudioFeatures::make(
    double bassEnergy, double spectralBalance, double transientDensity, double dynamicRange,
    double vocalPresence, double stereoWidth, double acousticTexture, double electronicTexture,
    double clarity) {
    return {finiteUnitClamped(bassEnergy),       finiteUnitClamped(spectralBalance),
            finiteUnitClamped(transientDensity), finiteUnitClamped(dynamicRange),
            finiteUnitClamped(vocalPresence),    finiteUnitClamped(stereoWidth),
            finiteUnitClamped(acousticTexture),  finiteUnitClamped(electronicTexture),
            finiteUnitClamped(clarity)};
}

std::optional<MaterialSkinAudioFeatures> MaterialSkinAnalysisAccumulator::add(
    const ProgramAudioVisualLevel& level, double intervalSeconds) {
    if (!level.isActive) return features();

    // The lower bound makes a zero or negative interval still count as 1/240 s, so the duration is
    // above 0 after any active snapshot, which features() relies on. An interval that is not
    // finite counts as 1/30 s.
    const double step =
        std::isfinite(intervalSeconds) ? std::clamp(intervalSeconds, 1.0 / 240.0, 1.0) : 1.0 / 30.0;
    const double previousDuration = analyzedDurationSeconds;
    // The total stops at its cap, but the averages keep moving, because their weight comes from
    // the step and not from the total.
    analyzedDurationSeconds =
        std::min(analyzedDurationSeconds + step, maximumAnalyzedDurationSeconds);

    const double subBass = level.subBass;
    const double bass = level.bass;
    const double lowMid = level.lowMid;
    const double mid = level.mid;
    const double highMid = level.highMid;
    const double high = level.high;
    double total = subBass + bass + lowMid + mid + highMid + high;
    // A snapshot can be active through its peak alone with all bands at 0; the floor keeps the
    // divisions below defined.
    if (total <= 0.0001) total = 0.0001;
    const double lowShare = (subBass + bass) / total;
    const double midShare = (lowMid + mid) / total;
    const double highShare = (highMid + high) / total;
    // The mean of fixed band positions, weighted by each band's level: sound in mid alone gives
    // 0.50, six equal bands give 2.67 / 6 = 0.445.
    const double brightness =
        (0.04 * subBass + 0.14 * bass + 0.30 * lowMid + 0.50 * mid + 0.73 * highMid + 0.96 * high) /
        total;
    const double peak = level.peak;
    const double rms = level.rms;
    // The part of the peak that lies above the RMS: peak 0.8 and rms 0.2 give 0.75. An rms above
    // the peak clamps to 0, and so does a peak too small to divide by.
    const double crest = peak > 0.0001 ? std::clamp((peak - rms) / peak, 0.0, 1.0) : 0.0;
    const double transient = level.transient;

    // Worked out ahead of the table because the acoustic target uses its complement as well.
    const double electronic = std::clamp(
        0.22 * lowShare + 0.22 * highShare + 0.36 * transient + 0.20 * (1 - crest), 0.0, 1.0);
    // Same order as the pointers in `moving`; the loop pairs the two by index, so a change to one
    // needs the same change in the other.
    const double targets[9] = {
        std::clamp(0.45 * bass + 0.55 * lowShare, 0.0, 1.0),
        brightness,
        transient,
        crest,
        std::clamp(0.28 * mid + 0.72 * midShare, 0.0, 1.0),
        static_cast<double>(level.stereoWidth),
        std::clamp(0.32 * midShare + 0.24 * crest +
                       0.20 * static_cast<double>(level.sustainedEnergy) + 0.24 * (1 - electronic),
                   0.0, 1.0),
        electronic,
        std::clamp(0.48 * highShare + 0.26 * transient + 0.26 * brightness, 0.0, 1.0),
    };

    // Weight 1 on the first snapshot replaces the starting averages outright. Later weights follow
    // the elapsed time: a 1 s step moves each average about 11.7 % of the way to its target. The
    // test needs the duration from before this step, since the updated one is already above 0.
    const double weight = previousDuration == 0 ? 1.0 : 1.0 - std::exp(-step / 8.0);
    MaterialSkinAudioFeatures& a = averages;
    double* moving[9] = {&a.bassEnergy,      &a.spectralBalance,   &a.transientDensity,
                         &a.dynamicRange,    &a.vocalPresence,     &a.stereoWidth,
                         &a.acousticTexture, &a.electronicTexture, &a.clarity};
    for (int i = 0; i < 9; ++i) *moving[i] += weight * (targets[i] - *moving[i]);
    return features();
}

std::optional<MaterialSkinAudioFeatures> MaterialSkinAnalysisAccumulator::features() const {
    if (!(analyzedDurationSeconds > 0)) return std::nullopt;
    const MaterialSkinAudioFeatures& a = averages;
    return MaterialSkinAudioFeatures::make(a.bassEnergy, a.spectralBalance, a.transientDensity,
                                           a.dynamicRange, a.vocalPresence, a.stereoWidth,
                                           a.acousticTexture, a.electronicTexture, a.clarity);
}

namespace MaterialSkinRecommendationEngine {

namespace {

// The weights in each case add up to 1, so features within 0...1 give a score within 0...1 and the
// skins stay comparable. The fabs terms reward closeness to a preferred value: for blackEbony a
// spectral balance of 0.65 costs 0.19 * 0.20 = 0.038.
double score(MaterialSpeakerSkinID skin, const MaterialSkinAudioFeatures& f) {
    switch (skin) {
        case MaterialSpeakerSkinID::blackEbony:
            return finiteUnitClamped(0.32 * f.bassEnergy + 0.25 * f.dynamicRange +
                                     0.14 * f.vocalPresence + 0.10 * (1 - f.electronicTexture) +
                                     0.19 * (1 - std::fabs(f.spectralBalance - 0.45)));
        case MaterialSpeakerSkinID::silverAluminum:
            return finiteUnitClamped(0.34 * f.transientDensity + 0.28 * f.electronicTexture +
                                     0.18 * f.clarity + 0.12 * f.stereoWidth +
                                     0.08 * f.spectralBalance);
        case MaterialSpeakerSkinID::brownPaulownia:
            return finiteUnitClamped(0.34 * f.acousticTexture + 0.22 * f.vocalPresence +
                                     0.18 * f.dynamicRange + 0.16 * (1 - f.electronicTexture) +
                                     0.10 * (1 - std::fabs(f.spectralBalance - 0.5)));
        case MaterialSpeakerSkinID::transparentInternal:
            // The constant 0.20 is a base that needs no feature: with all features at 0 this skin
            // still scores 0.20 + 0.10 * 0.45 = 0.245.
            return finiteUnitClamped(0.20 + 0.28 * f.spectralBalance + 0.18 * f.clarity +
                                     0.14 * f.dynamicRange + 0.10 * f.acousticTexture +
                                     0.10 * (1 - std::fabs(f.stereoWidth - 0.55)));
    }
    return 0;
}

}  // namespace

std::vector<MaterialSkinRecommendation> recommend(const MaterialSkinAudioFeatures& features,
                                                  std::span<const MaterialSpeakerSkinID> candidates,
                                                  double analyzedDurationSeconds) {
    std::vector<MaterialSkinRecommendation> ranked;
    // Walking the cases and not the candidates drops duplicates and makes the result independent
    // of the order in which candidates were passed.
    for (MaterialSpeakerSkinID skin : allCases<MaterialSpeakerSkinID>()) {
        if (std::find(candidates.begin(), candidates.end(), skin) == candidates.end()) continue;
        ranked.push_back({skin, score(skin, features), 0, 0});
    }
    if (ranked.empty()) return ranked;
    // Ties go by the stored name, not by declaration order.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        // Scores are compared exactly; a tolerance here would break the strict ordering that
        // std::sort requires.
        if (a.score != b.score) return a.score > b.score;
        return caseName(a.skinID) < caseName(b.skinID);
    });

    const double duration = std::isfinite(analyzedDurationSeconds) && analyzedDurationSeconds > 0
                                ? analyzedDurationSeconds
                                : 0.0;
    const double durationFactor = std::min(duration / 15.0, 1.0);
    // The lead is measured in units of 0.2, and a sole candidate leads by its whole score. Scores
    // of 0.70 and 0.60 give 0.5; after 6 s of sound the duration factor is 0.4, so the confidence
    // is 0.2. A tie leaves it at 0.
    const double lead =
        (ranked.size() == 1 ? ranked[0].score : ranked[0].score - ranked[1].score) / 0.2;
    double confidence = 0;
    if (lead > 1) {
        confidence = durationFactor;
    } else if (lead > 0) {
        confidence = durationFactor * lead;
    }
    for (auto& entry : ranked) entry.analyzedDurationSeconds = duration;
    ranked[0].confidence = confidence;
    return ranked;
}

}  // namespace MaterialSkinRecommendationEngine

}  // namespace quorvel
