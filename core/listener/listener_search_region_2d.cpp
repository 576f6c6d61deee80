#include "core/listener/listener_search_region_2d.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ListenerSearchRegion2D, minimumX, maximumX, minimumY, maximumY)

}  // namespace quorvel
