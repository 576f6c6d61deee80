#pragma once

#include <cstdint>
#include <functional>
#include <system_error>

#include "core/input/cursor_packet.hpp"
#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The stream receiver's errors: the stream ended inside a record.
enum class CursorTransportErrorCase { connectionClosed, malformedRecord };
QUORVEL_ENUM_NAMES(CursorTransportErrorCase, "connectionClosed", "malformedRecord");

const std::error_category& cursorTransportErrorCategory();
inline std::error_code make_error_code(CursorTransportErrorCase c) {
    return {static_cast<int>(c) + 1, cursorTransportErrorCategory()};
}

}  // namespace quorvel

template <>
struct std::is_error_code_enum<quorvel::CursorTransportErrorCase> : std::true_type {};

namespace quorvel {

// The receiving end of a cursor channel, which a receiver application runs
// (the simulated receiver here): records that open and are newer than the
// last one shown arrive through onPacket with the receive time (seconds of
// the device's uptime); every other record, and every connection that fails
// to prove itself, is counted and reported through onPacketDropped. The
// callbacks run on the receiver's queue; set them before start().
class CursorPacketReceiving {
public:
    virtual ~CursorPacketReceiving() = default;

    std::function<void(double receivedAtSeconds, const CursorPacket&)> onPacket;
    std::function<void(std::error_code)> onError;
    std::function<void(std::uint16_t port)> onReady;
    std::function<void()> onPacketDropped;

    // Opens the listener; the platform's error when it cannot.
    [[nodiscard]] virtual std::error_code start() = 0;
    virtual void stop() = 0;
};

}  // namespace quorvel
