#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/program_audio_visual_level.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// Nine slowly moving descriptions of what the program audio sounds like, each
// meant to lie in 0...1. `make` clamps (not finite becomes 0); decoding keeps
// what it reads.
struct MaterialSkinAudioFeatures {
    double bassEnergy = 0;
    double spectralBalance = 0;
    double transientDensity = 0;
    double dynamicRange = 0;
    double vocalPresence = 0;
    double stereoWidth = 0;
    double acousticTexture = 0;
    double electronicTexture = 0;
    double clarity = 0;

    static MaterialSkinAudioFeatures make(double bassEnergy, double spectralBalance,
                                          double transientDensity, double dynamicRange,
                                          double vocalPresence, double stereoWidth,
                                          double acousticTexture, double electronicTexture,
                                          double clarity);

    bool operator==(const MaterialSkinAudioFeatures&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialSkinAudioFeatures);

// Folds level snapshots into exponential averages of the features with an
// 8 s time constant; the first active snapshot after a reset is taken as it
// is. No clock: the caller passes the seconds since the previous snapshot.
// Plain value; folding allocates nothing.
struct MaterialSkinAnalysisAccumulator {
    static constexpr double maximumAnalyzedDurationSeconds = 86'400;

    double analyzedDurationSeconds = 0;
    // The running averages, unclamped; the spectral balance starts halfway.
    MaterialSkinAudioFeatures averages{0, 0.5, 0, 0, 0, 0, 0, 0, 0};

    // An inactive snapshot changes nothing. Returns the features after it.
    std::optional<MaterialSkinAudioFeatures> add(const ProgramAudioVisualLevel& level,
                                                 double intervalSeconds);
    // The averages clamped; none until some active sound was analysed.
    std::optional<MaterialSkinAudioFeatures> features() const;
    void reset() { *this = MaterialSkinAnalysisAccumulator{}; }

    bool operator==(const MaterialSkinAnalysisAccumulator&) const = default;
};

struct MaterialSkinRecommendation {
    MaterialSpeakerSkinID skinID = MaterialSpeakerSkinID::blackEbony;
    double score = 0;
    double confidence = 0;
    double analyzedDurationSeconds = 0;

    bool operator==(const MaterialSkinRecommendation&) const = default;
};

namespace MaterialSkinRecommendationEngine {

// Every candidate once, best score first (ties by case name); only the first
// carries a confidence, which grows with the lead over the second and with
// up to 15 s of analysed sound.
std::vector<MaterialSkinRecommendation> recommend(const MaterialSkinAudioFeatures& features,
                                                  std::span<const MaterialSpeakerSkinID> candidates,
                                                  double analyzedDurationSeconds);

}  // namespace MaterialSkinRecommendationEngine

}  // namespace quorvel
