#pragma once

#include <optional>

#include "core/skin/material_frequency_band.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// How the measured room stands in one material band: its deviation from
// target in dB (negative: below), whether the band sits in a deep null, and
// how far the measurement is trusted (0...1). Plain value.
struct MaterialRoomBandCondition {
    double measuredDeviationDB = 0;
    bool isDeepNull = false;
    double confidence = 0;

    // A room about which nothing is known in this band.
    static constexpr MaterialRoomBandCondition neutral() { return {}; }

    // Throws MaterialSpeakerSkinError(invalidRoomCondition) unless the
    // deviation is finite within ±40 dB and the confidence finite within 0...1.
    void validate() const;

    bool operator==(const MaterialRoomBandCondition&) const = default;
};

// The room's condition in each material band, filled by room correction and
// read by the material composer. Decoding keeps what it reads. Plain value.
struct MaterialRoomAllowance {
    MaterialRoomBandCondition subBass;
    MaterialRoomBandCondition bass;
    MaterialRoomBandCondition lowMid;
    MaterialRoomBandCondition mid;
    MaterialRoomBandCondition highMid;
    MaterialRoomBandCondition high;
    // The room calibration the conditions come from; absent without one.
    std::optional<Uuid> calibrationRevision;

    // Lets every boost through the room rules unchanged.
    static constexpr MaterialRoomAllowance neutral() { return {}; }

    const MaterialRoomBandCondition& condition(MaterialFrequencyBand band) const;
    // A calibration took part: a revision and some band trusted above 0.
    bool isCalibrated() const;
    // Each band's check in band order; the revision is not checked.
    void validate() const;

    bool operator==(const MaterialRoomAllowance&) const = default;
};

QUORVEL_JSON_DECLARE(MaterialRoomBandCondition);
QUORVEL_JSON_DECLARE(MaterialRoomAllowance);

}  // namespace quorvel
