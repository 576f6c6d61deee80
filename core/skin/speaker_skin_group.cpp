#include "core/skin/speaker_skin_group.hpp"

#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerSkinGroupContext, receiverID, audioSessionToken, connectedSpeakerCount)

QUORVEL_JSON_FIELDS(SpeakerSkinGroupSelectionRequest, requestID, receiverID, audioSessionToken,
                    skin)

QUORVEL_JSON_FIELDS(SpeakerSkinGroupSelectionCommand, requestID, receiverID, audioSessionToken,
                    skin, connectedSpeakerCount, transitionMilliseconds)

}  // namespace quorvel
