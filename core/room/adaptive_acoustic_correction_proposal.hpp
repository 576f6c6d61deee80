#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/acoustic/listener_optimization_mode.hpp"
#include "core/room/acoustic_band_response_measurement.hpp"
#include "core/skin/material_frequency_band.hpp"
#include "core/skin/material_room_allowance.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// A speaker's six-band room correction as proposed to the user: the gains,
// the verdict behind each band and the speaker context it was measured in.
// Plain values; any thread.

namespace quorvel {

enum class AcousticResponseClassification { neutral, roomPeak, shallowDip, deepNull, unreliable };

QUORVEL_ENUM_NAMES(AcousticResponseClassification, "neutral", "roomPeak", "shallowDip", "deepNull",
                   "unreliable");

// Why a band gets less correction than its deviation asks for.
enum class AcousticCorrectionSuppressionReason {
    lowConfidence,
    unresolvedDirectPath,
    deepNull,
    narrowCancellation,
    strongEarlyReflection,
    outsideReliableDeviceRange,
    deviceBoostLimit,
};

QUORVEL_ENUM_NAMES(AcousticCorrectionSuppressionReason, "lowConfidence", "unresolvedDirectPath",
                   "deepNull", "narrowCancellation", "strongEarlyReflection",
                   "outsideReliableDeviceRange", "deviceBoostLimit");

// The six correction gains of one speaker in dB: positive boosts, negative
// cuts.
struct AdaptiveAcousticCorrectionCurve {
    double subBassDB = 0;
    double bassDB = 0;
    double lowMidDB = 0;
    double midDB = 0;
    double highMidDB = 0;
    double highDB = 0;

    static constexpr AdaptiveAcousticCorrectionCurve flat() { return {}; }

    double& operator[](MaterialFrequencyBand band);
    double operator[](MaterialFrequencyBand band) const;
    std::array<double, 6> gainsInBandOrder() const {
        return {subBassDB, bassDB, lowMidDB, midDB, highMidDB, highDB};
    }

    // The curve on the five-band speaker equalizer: the 80 Hz band blends
    // sub-bass and bass, the rest map one to one; clamped to its range.
    SpeakerEqualizerSettings legacyFiveBandProjection() const;
    // The pre-attenuation the boosts need: -max(0, largest gain). A curve
    // that boosts nothing gives -0.0.
    double headroomGainDB() const;

    bool operator==(const AdaptiveAcousticCorrectionCurve&) const = default;
};

struct AcousticBandCorrectionDecision {
    MaterialFrequencyBand band = MaterialFrequencyBand::subBass;
    AcousticResponseClassification classification = AcousticResponseClassification::neutral;
    // 0 when the band was not measured.
    double measuredDeviationDB = 0;
    double correctionGainDB = 0;
    // The planner writes at most one.
    std::vector<AcousticCorrectionSuppressionReason> suppressionReasons;

    bool operator==(const AcousticBandCorrectionDecision&) const = default;
};

// Never applied as it stands: only an authorization built from the user's
// explicit approval, bound to this speaker context, is.
struct AdaptiveAcousticCorrectionProposal {
    Uuid revision;
    DeviceID speakerDeviceID;
    std::uint64_t placementRevision = 0;
    Bytes routeFingerprint;
    ListenerOptimizationMode optimizationMode = ListenerOptimizationMode::personal;
    // At most one per band, in band order.
    std::vector<AcousticBandResponseMeasurement> measurements;
    AdaptiveAcousticCorrectionCurve curve;
    // Six, one per band, in band order.
    std::vector<AcousticBandCorrectionDecision> decisions;
    bool requiresUserApproval = true;
    bool automaticApplicationAllowed = false;

    // Throws AdaptiveAcousticCorrectionError: invalidContext for a context,
    // flag, band set or gain the planner would not have produced,
    // invalidMeasurement for a measurement out of its bounds.
    void validate() const;
    // The room condition of each band for the material skins, with this
    // proposal's revision as calibration; unmeasured bands are neutral.
    MaterialRoomAllowance materialRoomAllowance() const;

    bool operator==(const AdaptiveAcousticCorrectionProposal&) const = default;
};

QUORVEL_JSON_DECLARE(AdaptiveAcousticCorrectionCurve);
QUORVEL_JSON_DECLARE(AcousticBandCorrectionDecision);
QUORVEL_JSON_DECLARE(AdaptiveAcousticCorrectionProposal);

}  // namespace quorvel
