#include "core/protocol/control_message.hpp"
#include "core/support/json_fields.hpp"
#include "core/support/json_one_of.hpp"

namespace quorvel {

// The JSON form of the control message set, kept apart from its value
// semantics so that neither file is slow to compile.
using Message = ControlMessage;

QUORVEL_JSON_FIELDS(Message::ReceiverReady, receiver, videoPort, videoSessionToken)
QUORVEL_JSON_FIELDS(Message::CursorChannelReady, receiver, cursorPort, videoSessionToken)
QUORVEL_JSON_FIELDS(Message::ProgramAudioReady, receiver, audioPort, audioSessionToken)
QUORVEL_JSON_FIELDS(Message::InputControllerReady, receiver)
QUORVEL_JSON_FIELDS(Message::BeginStream, receiver)
QUORVEL_JSON_FIELDS(Message::StreamConfigurationReady, receiver, configurationID)
QUORVEL_JSON_FIELDS(Message::InputGrantAcknowledgement, grantID)
QUORVEL_JSON_FIELDS(Message::InputGrantRevoked, grantID)
QUORVEL_JSON_FIELDS(Message::ReleaseAllInputs, grantID)
QUORVEL_JSON_FIELDS(Message::RequestKeyFrame, receiver)
QUORVEL_JSON_FIELDS(Message::CalibrationDeclined, sessionID, roundID, cameraID)
QUORVEL_JSON_FIELDS(Message::Ping, sequence, sentNanoseconds)
QUORVEL_JSON_FIELDS(Message::Pong, sequence, sentNanoseconds)
QUORVEL_JSON_FIELDS(Message::Disconnect, reason)

// By hand: the echoed validation is unlabelled ("_0") beside the labelled verdict.
void to_json(Json& j, const Message::CalibrationSurfaceValidationResponse& value) {
    j = Json::object();
    json::put(j, "_0", value.validation);
    json::put(j, "accepted", value.accepted);
}

void from_json(const Json& j, Message::CalibrationSurfaceValidationResponse& value) {
    json::get(j, "_0", value.validation);
    json::get(j, "accepted", value.accepted);
}

// The case keys are the kinds' names, looked up by one binary search per member.
QUORVEL_JSON_ONE_OF(ControlMessage, value, EnumCaseNames<ControlMessageKind>::names)

}  // namespace quorvel
