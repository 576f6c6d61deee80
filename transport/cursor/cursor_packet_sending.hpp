#pragma once

#include <functional>
#include <system_error>

#include "core/input/cursor_packet.hpp"

namespace quorvel {

// A receiver's cursor sender (datagram or framed stream). The owner sets the
// callbacks, then start()s it; send() returns at once and works on the
// sender's queue, where the callbacks run. The newest record wins: with a
// record in flight a new one waits, replacing (and reporting through
// onPacketDropped) any record that waited; nothing is ever sent twice. A
// record that fails validation is reported through onError with its
// CursorPacketErrorCase. stop() ends the sender for good; any thread.
class CursorPacketSending {
public:
    virtual ~CursorPacketSending() = default;
    std::function<void(std::error_code)> onError;
    std::function<void()> onPacketDropped;
    virtual void start() = 0;
    virtual void send(const CursorPacket& packet) = 0;
    virtual void stop() = 0;
};

}  // namespace quorvel
