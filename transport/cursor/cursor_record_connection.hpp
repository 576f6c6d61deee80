#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "core/input/cursor_packet_protector.hpp"
#include "transport/paths/transport_parameters.hpp"
#include "transport/video/framed_video_connection.hpp"

namespace quorvel {

// Where a cursor sender puts its sealed records: a connected UDP socket (one
// datagram each), a stream (records back to back, no prefix), or a scripted
// connection in tests. At most one record is handed over at a time; its
// completion may run on any thread.
class CursorRecordConnection {
public:
    using Completion = std::function<void(std::error_code)>;
    virtual ~CursorRecordConnection() = default;

    // `onFailed`, when given, hears once that the connection itself failed.
    virtual void start(std::function<void(std::error_code)> onFailed) = 0;
    virtual void send(const SealedCursorPacket& record, Completion completion) = 0;
    virtual void cancel() = 0;
};

// UDP connected to the receiver's host and cursor port, non-blocking, shaped
// by the channel's parameters. Each record is one datagram; a failure to open
// or connect is the connection's failure, a refused port (the kernel learns
// it from the receiver's ICMP answer) the error of a later send.
[[nodiscard]] std::shared_ptr<CursorRecordConnection> makeUdpCursorRecordConnection(
    asio::io_context& context, std::string host, std::uint16_t port,
    TransportParameters parameters);

// Over a stream the owner made (a USB tunnel): each record is written whole,
// 44 bytes and nothing else.
[[nodiscard]] std::shared_ptr<CursorRecordConnection> makeStreamCursorRecordConnection(
    std::shared_ptr<FramedVideoConnection> stream);

}  // namespace quorvel
