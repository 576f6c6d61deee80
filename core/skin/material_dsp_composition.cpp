/*
 * Names the fields by which a composition and its band decisions are coded as JSON; nothing here
 * checks the gains or the number of decisions.
 */
#include "core/skin/material_dsp_composition.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(MaterialBandDecision, band, requestedGainDB, effectiveGainDB,
                    suppressionReasons)
QUORVEL_JSON_FIELDS(MaterialDSPComposition, skinID, requestedCurve, effectiveMaterialCurve,
                    legacyFiveBandProjection, globalHeadroomGainDB, dynamicLevelFactor,
                    roomCalibrationApplied, decisions)

}  // namespace quorvel
