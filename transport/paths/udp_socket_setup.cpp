/*
 * Opens a UDP socket and either binds it or connects it to a peer, with the channel's parameters
 * applied in between. Both entry points share one helper and differ only in the last step they
 * hand it. The socket should be closed on entry, and it is closed again on failure.
 */
#include "transport/paths/udp_socket_setup.hpp"

#include <sys/socket.h>

#include <asio/ip/address.hpp>

#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

namespace {

// Opens the socket for the address's family, applies the parameters and
// then runs `finish` (the bind or the connect) with the endpoint; closes the
// socket again when a step fails.
template <class Finish>
std::error_code openShaped(asio::ip::udp::socket& socket, const std::string& address,
                           std::uint16_t port, const TransportParameters& parameters,
                           Finish&& finish) {
    std::error_code error;
    // Accepts only a numeric address; a host name is not resolved and ends as an error.
    const auto parsed = asio::ip::make_address(address, error);
    if (!error) {
        const asio::ip::udp::endpoint endpoint(parsed, port);
        socket.open(endpoint.protocol(), error);
        if (!error) {
            error = applySocketParameters(parameters, socket.native_handle(),
                                          parsed.is_v4() ? AF_INET : AF_INET6);
        }
        if (!error) finish(endpoint, error);
    }
    if (error) {
        // A separate variable, so that closing does not overwrite the error being returned.
        std::error_code ignored;
        socket.close(ignored);
    }
    return error;
}

}  // namespace

std::error_code openBoundUdpSocket(asio::ip::udp::socket& socket, const std::string& bindAddress,
                                   std::uint16_t port, const TransportParameters& parameters,
                                   std::uint16_t& boundPort) {
    return openShaped(socket, bindAddress, port, parameters,
                      [&](const asio::ip::udp::endpoint& local, std::error_code& error) {
                          socket.bind(local, error);
                          // Asks the socket rather than using `port`, because with port 0 the
                          // system picks the number. If the bind fails, the caller's value stays
                          // as it was.
                          if (!error) boundPort = socket.local_endpoint(error).port();
                      });
}

std::error_code openConnectedUdpSocket(asio::ip::udp::socket& socket, const std::string& host,
                                       std::uint16_t port, const TransportParameters& parameters) {
    return openShaped(socket, host, port, parameters,
                      [&](const asio::ip::udp::endpoint& peer, std::error_code& error) {
                          socket.non_blocking(true, error);
                          // Connecting UDP sends nothing; it fixes the peer and lets the system
                          // choose the local address. Whether the resulting interface is allowed
                          // is not checked here, so that remains for the caller.
                          if (!error) socket.connect(peer, error);
                      });
}

}  // namespace quorvel
