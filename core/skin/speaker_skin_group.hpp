#pragma once

#include <cstdint>
#include <optional>

#include "core/skin/speaker_skin_style.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The skin-group payloads that keep every speaker of a playing group in the
// same skin. Each is bound to one receiver and its program-audio session by the
// 16-byte audio session token, so a request from another session can be
// refused. Decoding checks shape only; ranges are judged by the validation.

// Host to receiver: the group the receiver belongs to.
struct SpeakerSkinGroupContext {
    DeviceID receiverID;
    Bytes audioSessionToken;
    std::uint8_t connectedSpeakerCount = 0;

    // Throws SpeakerSkinGroupMessageError: invalidBinding, invalidParticipantCount.
    void validate() const;

    bool operator==(const SpeakerSkinGroupContext&) const = default;
};

// Receiver to host: put this skin on the whole group.
struct SpeakerSkinGroupSelectionRequest {
    Uuid requestID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    SpeakerSkinStyle skin = SpeakerSkinStyle::classic;

    // Throws SpeakerSkinGroupMessageError(invalidBinding); every skin that
    // decodes is acceptable.
    void validate() const;

    bool operator==(const SpeakerSkinGroupSelectionRequest&) const = default;
};

// Host to each member: apply this skin; receiver and token are the member's.
struct SpeakerSkinGroupSelectionCommand {
    Uuid requestID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    SpeakerSkinStyle skin = SpeakerSkinStyle::classic;
    std::uint8_t connectedSpeakerCount = 0;
    std::optional<std::uint16_t> transitionMilliseconds;

    // The request made of the first four fields.
    SpeakerSkinGroupSelectionRequest request() const {
        return {requestID, receiverID, audioSessionToken, skin};
    }

    // The request's checks, then invalidParticipantCount, then invalidTransition.
    void validate() const;

    bool operator==(const SpeakerSkinGroupSelectionCommand&) const = default;
};

QUORVEL_JSON_DECLARE(SpeakerSkinGroupContext);
QUORVEL_JSON_DECLARE(SpeakerSkinGroupSelectionRequest);
QUORVEL_JSON_DECLARE(SpeakerSkinGroupSelectionCommand);

}  // namespace quorvel
