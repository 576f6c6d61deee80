#pragma once

#include <asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <system_error>

#include "transport/paths/transport_parameters.hpp"

// How the datagram channels set up their UDP sockets: opened for the
// address's family, shaped by the channel's transport parameters, then bound
// (a receiving end) or connected (a sending end). A step that fails closes
// the socket again and its error is returned; the caller's thread does it,
// no operation being outstanding on the socket.

namespace quorvel {

// Bound to `bindAddress` ("0.0.0.0" for every interface) and `port` (0 for
// any free port); once bound, `boundPort` takes the port it got.
[[nodiscard]] std::error_code openBoundUdpSocket(asio::ip::udp::socket& socket,
                                                 const std::string& bindAddress, std::uint16_t port,
                                                 const TransportParameters& parameters,
                                                 std::uint16_t& boundPort);

// Non-blocking and connected to `host`:`port`, so every send goes to that
// peer and none waits.
[[nodiscard]] std::error_code openConnectedUdpSocket(asio::ip::udp::socket& socket,
                                                     const std::string& host, std::uint16_t port,
                                                     const TransportParameters& parameters);

}  // namespace quorvel
