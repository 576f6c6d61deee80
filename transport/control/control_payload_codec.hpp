#pragma once

#include "core/input/relative_pointer_motion_packet.hpp"
#include "core/protocol/control_message.hpp"
#include "core/support/bytes.hpp"
#include "core/support/case_error.hpp"
#include "core/support/json_writer.hpp"

namespace quorvel {

// A compact motion packet that could not be built or did not parse, as the
// error that ends its connection. No text of its own: it shows the generic
// failure text naming "RemoteInputMotionPacketError" and the case number.
using MotionPacketFailure = CaseError<RemoteInputMotionPacketError>;

// Turns a control message into the bytes of a frame body and back: its JSON,
// except that on a sealed connection relative pointer motion travels as the
// 64-byte compact packet. Keeps nothing between calls but the writer's
// working memory; one per connection, used on its queue.
class ControlPayloadCodec {
public:
    ControlPayloadCodec() = default;
    ControlPayloadCodec(const ControlPayloadCodec&) = delete;
    ControlPayloadCodec& operator=(const ControlPayloadCodec&) = delete;

    // Throws the JSON encoder's error or the packet's error.
    Bytes encode(const ControlMessage& message, bool allowsCompactMotion) const;
    // The same bytes appended to `out`; on a throw `out` may hold part of them.
    void encodeInto(const ControlMessage& message, bool allowsCompactMotion, Bytes& out) const;
    // Throws the JSON decoder's error, the packet's error, or
    // ControlConnectionError(invalidEncryptionState) for a packet in a clear frame.
    ControlMessage decode(ByteView body, bool isSealed) const;

private:
    mutable JsonWriter encoder_;
};

}  // namespace quorvel
