/*
 * Binds all eight members of the stream configuration to JSON; a new member must be listed here
 * too.
 */
#include "core/video/stream_configuration.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(StreamConfiguration, configurationID, receiverID, displayMode, codec,
                    targetBitrate, videoPort, videoSessionToken, colorMode)

}  // namespace quorvel
