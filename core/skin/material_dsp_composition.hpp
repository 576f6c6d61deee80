#pragma once

#include <array>
#include <vector>

#include "core/skin/material_band_curve.hpp"
#include "core/skin/material_speaker_skin_id.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"

namespace quorvel {

// The stages of a speaker's material DSP chain, in processing order.
enum class MaterialDSPStage {
    deviceSafetyAndCapability,
    deviceCorrection,
    roomCorrection,
    speakerPositionAndDistance,
    spatialRendering,
    materialCharacter,
    dynamicProtection,
    limiter,
};

QUORVEL_ENUM_NAMES(MaterialDSPStage, "deviceSafetyAndCapability", "deviceCorrection",
                   "roomCorrection", "speakerPositionAndDistance", "spatialRendering",
                   "materialCharacter", "dynamicProtection", "limiter");

namespace MaterialDSPPipeline {

// The material's character comes after every device, room, position and
// spatial stage, and before dynamic protection and the final limiter.
inline constexpr std::array<MaterialDSPStage, 8> orderedStages = allCases<MaterialDSPStage>();

}  // namespace MaterialDSPPipeline

// Why a band's material gain was held back.
enum class MaterialSuppressionReason {
    referenceStrength,
    highPlaybackLevel,
    deepRoomNull,
    roomExcess,
    outsideReliableDeviceRange,
    deviceGainLimit,
};

QUORVEL_ENUM_NAMES(MaterialSuppressionReason, "referenceStrength", "highPlaybackLevel",
                   "deepRoomNull", "roomExcess", "outsideReliableDeviceRange", "deviceGainLimit");

// What the composer made of one band, and why, in the order its rules ran.
struct MaterialBandDecision {
    MaterialFrequencyBand band = MaterialFrequencyBand::subBass;
    double requestedGainDB = 0;
    double effectiveGainDB = 0;
    std::vector<MaterialSuppressionReason> suppressionReasons;

    bool operator==(const MaterialBandDecision&) const = default;
};

// The gains a speaker's DSP chain applies for a material skin: the curve at
// the chosen strength, what the room, the device and the playback level let
// through, the same on the five-band equalizer, and the headroom that keeps
// the largest boost from clipping. Decoding keeps what it reads.
struct MaterialDSPComposition {
    MaterialSpeakerSkinID skinID = MaterialSpeakerSkinID::blackEbony;
    MaterialBandCurve requestedCurve;
    MaterialBandCurve effectiveMaterialCurve;
    SpeakerEqualizerSettings legacyFiveBandProjection;
    double globalHeadroomGainDB = 0;  // 0 or below
    double dynamicLevelFactor = 1;    // 0.45...1
    bool roomCalibrationApplied = false;
    // Six, in band order.
    std::vector<MaterialBandDecision> decisions;

    bool operator==(const MaterialDSPComposition&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialBandDecision);
QUORVEL_JSON_DECLARE(MaterialDSPComposition);

}  // namespace quorvel
