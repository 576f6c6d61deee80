#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "transport/control/control_stream.hpp"

namespace quorvel {

// Control streams over the operating system's sockets. TCP streams have
// no-delay on, so that small control frames leave at once.

// A TCP stream that connects to `host` and `port` when started (the name is
// resolved first).
[[nodiscard]] std::shared_ptr<ControlStream> makeTcpControlStream(asio::io_context& context,
                                                                  std::string host,
                                                                  std::uint16_t port);

// A connected TCP socket (for example one a listener accepted).
std::shared_ptr<ControlStream> adoptTcpControlStream(asio::ip::tcp::socket socket);
// The same, its operations and handlers on `strand`, a strand of the socket's
// context: the stream of one that dials and keeps its own strand.
std::shared_ptr<ControlStream> adoptTcpControlStream(
    asio::ip::tcp::socket socket, asio::strand<asio::io_context::executor_type> strand);

// A connected Unix stream socket (a socket pair, a tunnel handed over).
std::shared_ptr<ControlStream> adoptLocalControlStream(asio::local::stream_protocol::socket socket,
                                                       std::string description = "socketpair");

// Two ends of a fresh Unix socket pair, both connected.
std::pair<std::shared_ptr<ControlStream>, std::shared_ptr<ControlStream>>
makeLocalControlStreamPair(asio::io_context& context);

}  // namespace quorvel
