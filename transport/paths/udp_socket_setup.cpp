#include "transport/paths/udp_socket_setup.hpp"

#include <sys/socket.h>

#include <asio/ip/address.hpp>

#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {

namespace {

// Opens the socket for the endpoint's family and applies the parameters.
std::error_code openShaped(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& endpoint,
                           const TransportParameters& parameters) {
    std::error_code error;
    socket.open(endpoint.protocol(), error);
    if (!error) {
        error = applySocketParameters(parameters, socket.native_handle(),
                                      endpoint.address().is_v4() ? AF_INET : AF_INET6);
    }
    return error;
}

std::error_code closedOn(asio::ip::udp::socket& socket, std::error_code error) {
    if (error) {
        std::error_code ignored;
        socket.close(ignored);
    }
    return error;
}

}  // namespace

std::error_code openBoundUdpSocket(asio::ip::udp::socket& socket, const std::string& bindAddress,
                                   std::uint16_t port, const TransportParameters& parameters,
                                   std::uint16_t& boundPort) {
    std::error_code error;
    const auto address = asio::ip::make_address(bindAddress, error);
    if (!error) {
        const asio::ip::udp::endpoint local(address, port);
        error = openShaped(socket, local, parameters);
        if (!error) socket.bind(local, error);
        if (!error) boundPort = socket.local_endpoint(error).port();
    }
    return closedOn(socket, error);
}

std::error_code openConnectedUdpSocket(asio::ip::udp::socket& socket, const std::string& host,
                                       std::uint16_t port, const TransportParameters& parameters) {
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (!error) {
        const asio::ip::udp::endpoint peer(address, port);
        error = openShaped(socket, peer, parameters);
        if (!error) socket.non_blocking(true, error);
        if (!error) socket.connect(peer, error);
    }
    return closedOn(socket, error);
}

}  // namespace quorvel
