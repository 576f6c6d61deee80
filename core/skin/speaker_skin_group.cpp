/*
 * Validates the three skin-group payloads and throws at the first rule that fails, so the order of
 * the checks decides which error a caller sees. Two helpers turn a failed condition into its error
 * case, and the command borrows the request's checks for the fields they share.
 */
#include "core/skin/speaker_skin_group.hpp"

#include "core/skin/speaker_skin_group_message_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(SpeakerSkinGroupContext, receiverID, audioSessionToken, connectedSpeakerCount)

QUORVEL_JSON_FIELDS(SpeakerSkinGroupSelectionRequest, requestID, receiverID, audioSessionToken,
                    skin)

QUORVEL_JSON_FIELDS(SpeakerSkinGroupSelectionCommand, requestID, receiverID, audioSessionToken,
                    skin, connectedSpeakerCount, transitionMilliseconds)

namespace {

constexpr std::size_t kAudioSessionTokenLength = 16;

void requireBinding(bool holds) {
    if (!holds)
        throw SpeakerSkinGroupMessageError(SpeakerSkinGroupMessageErrorCase::invalidBinding);
}

// The payloads' default count of 0 fails here, so a count that was left unset is refused.
void requireParticipantCount(std::uint8_t count) {
    if (count < 1 || count > 4) {
        throw SpeakerSkinGroupMessageError(
            SpeakerSkinGroupMessageErrorCase::invalidParticipantCount);
    }
}

}  // namespace

void SpeakerSkinGroupContext::validate() const {
    requireBinding(!receiverID.isZero());
    requireBinding(audioSessionToken.size() == kAudioSessionTokenLength);
    requireParticipantCount(connectedSpeakerCount);
}

void SpeakerSkinGroupSelectionRequest::validate() const {
    requireBinding(!requestID.isZero());
    requireBinding(!receiverID.isZero());
    requireBinding(audioSessionToken.size() == kAudioSessionTokenLength);
}

void SpeakerSkinGroupSelectionCommand::validate() const {
    // Checking through a temporary request means that a rule added to the request also binds the
    // command.
    request().validate();
    requireParticipantCount(connectedSpeakerCount);
    // An absent transition is accepted; 300 and 2000 themselves pass.
    if (transitionMilliseconds &&
        (*transitionMilliseconds < 300 || *transitionMilliseconds > 2000)) {
        throw SpeakerSkinGroupMessageError(SpeakerSkinGroupMessageErrorCase::invalidTransition);
    }
}

}  // namespace quorvel
