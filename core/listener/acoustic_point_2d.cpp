/*
 * Lists the two coordinates that make up the point's JSON form.
 */
#include "core/listener/acoustic_point_2d.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(AcousticPoint2D, xMeters, yMeters)

}  // namespace quorvel
