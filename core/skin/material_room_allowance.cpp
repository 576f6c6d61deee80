/*
 * Checks room conditions, finds the one for a band and tells whether a calibration took part. Both
 * loops over the bands go through condition(), so its switch is the one place that ties a band to
 * its field.
 */
#include "core/skin/material_room_allowance.hpp"

#include <cmath>

#include "core/skin/material_speaker_skin_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialRoomBandCondition, measuredDeviationDB, isDeepNull, confidence)
QUORVEL_JSON_FIELDS(MaterialRoomAllowance, subBass, bass, lowMid, mid, highMid, high,
                    calibrationRevision)

void MaterialRoomBandCondition::validate() const {
    // A NaN fails every comparison, so it never passes.
    const bool holds = std::fabs(measuredDeviationDB) <= 40 && confidence >= 0 && confidence <= 1;
    if (!holds) throw MaterialSpeakerSkinError(MaterialSpeakerSkinErrorCase::invalidRoomCondition);
}

const MaterialRoomBandCondition& MaterialRoomAllowance::condition(
    MaterialFrequencyBand band) const {
    switch (band) {
        case MaterialFrequencyBand::subBass:
            return subBass;
        case MaterialFrequencyBand::bass:
            return bass;
        case MaterialFrequencyBand::lowMid:
            return lowMid;
        case MaterialFrequencyBand::mid:
            return mid;
        case MaterialFrequencyBand::highMid:
            return highMid;
        case MaterialFrequencyBand::high:
            return high;
    }
    // Reached only by a value outside the six cases, such as a cast integer.
    return high;
}

bool MaterialRoomAllowance::isCalibrated() const {
    // Without a revision the confidences are not read; with one, a single band at 0.1 and five at
    // 0 count as calibrated.
    if (!calibrationRevision) return false;
    for (MaterialFrequencyBand band : allCases<MaterialFrequencyBand>()) {
        if (condition(band).confidence > 0) return true;
    }
    return false;
}

void MaterialRoomAllowance::validate() const {
    // The first bad band throws, so the later ones go unchecked.
    for (MaterialFrequencyBand band : allCases<MaterialFrequencyBand>()) condition(band).validate();
}

}  // namespace quorvel
