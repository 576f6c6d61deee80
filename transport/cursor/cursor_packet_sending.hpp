#pragma once

#include <functional>
#include <system_error>

#include "core/input/cursor_packet.hpp"

namespace quorvel {

// A receiver's cursor sender (datagram or framed stream): send() returns at
// once and works on the sender's queue; with a write in flight the record
// waits, replacing (and reporting) any record that waited.
class CursorPacketSending {
public:
    virtual ~CursorPacketSending() = default;
    std::function<void(std::error_code)> onError;
    std::function<void()> onPacketDropped;
    virtual void send(const CursorPacket& packet) = 0;
    virtual void cancel() = 0;
};

}  // namespace quorvel
