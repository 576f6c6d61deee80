/*
 * Converts control messages to payload bytes and back in one of three forms: a compact packet for
 * relative pointer moves, a dedicated JSON path for frequent messages and general JSON for the
 * rest. decode() recognises the packet by its magic and otherwise tries the two JSON readers in
 * the same order as encodeInto().
 */
#include "transport/control/control_payload_codec.hpp"

#include <string_view>

#include "core/input/relative_pointer_motion_packet.hpp"
#include "core/protocol/frequent_control_message_json.hpp"
#include "core/support/json_coding.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/control/control_message_cases.hpp"

namespace quorvel {

Bytes ControlPayloadCodec::encode(const ControlMessage& message, bool allowsCompactMotion) const {
    Bytes out;
    encodeInto(message, allowsCompactMotion, out);
    return out;
}

void ControlPayloadCodec::encodeInto(const ControlMessage& message, bool allowsCompactMotion,
                                     Bytes& out) const {
    // The sealing state is not known here. The caller must pass false for an unsealed message,
    // because decode() rejects a packet that arrives unsealed.
    if (allowsCompactMotion) {
        const auto* envelope = control_message::asInput(message);
        if (envelope &&
            std::holds_alternative<RemoteInputEvent::RelativePointerMove>(envelope->event.value)) {
            auto packet = RemoteInputMotionPacket::fromEnvelope(*envelope);
            // A move that the packet cannot carry is an error; it does not fall back to JSON.
            if (auto* error = std::get_if<RemoteInputMotionPacketError>(&packet)) {
                throw MotionPacketFailure(*error);
            }
            appendBytes(out, std::get<RemoteInputMotionPacket>(packet).encoded());
            return;
        }
    }
    if (FrequentControlMessageJson::write(message, out)) return;
    encoder_.append(json::encode(message), out);
}

ControlMessage ControlPayloadCodec::decode(ByteView body, bool isSealed) const {
    if (!RemoteInputMotionPacket::hasMagic(body)) {
        std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        if (auto message = FrequentControlMessageJson::read(text)) return std::move(*message);
        return decodeJsonText<ControlMessage>(text);
    }
    // Checked before parsing, so an unsealed packet is refused whatever its contents.
    if (!isSealed) throw ControlConnectionError(ControlConnectionErrorCase::invalidEncryptionState);
    auto parsed = RemoteInputMotionPacket::parse(body);
    if (auto* error = std::get_if<RemoteInputMotionPacketError>(&parsed)) {
        throw MotionPacketFailure(*error);
    }
    const auto& packet = std::get<RemoteInputMotionPacket>(parsed);
    // Rebuilds an ordinary input envelope, so callers handle a compact move like one sent as JSON.
    RemoteInputEnvelope envelope;
    envelope.grantID = packet.grantID;
    envelope.sequence = packet.sequence;
    envelope.displayID = packet.receiverID;
    envelope.event = RemoteInputEvent{RemoteInputEvent::RelativePointerMove{
        static_cast<double>(packet.deltaX), static_cast<double>(packet.deltaY)}};
    envelope.sentAtNanoseconds = packet.sentAtNanoseconds;
    return control_message::input(std::move(envelope));
}

}  // namespace quorvel
