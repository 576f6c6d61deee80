#pragma once

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/runtime/accept_retry_backoff.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

// The headless host's local command socket: a Unix stream socket of mode
// 0600 that takes one line per connection (at most 64 bytes and its line
// break), hands it to the handler and writes the one-line reply back. Only a
// peer of the host's own user is served (SO_PEERCRED); a connection that has
// not sent its line within the idle limit is closed. Beyond the connection
// limit a peer waits its turn in the backlog, and takes the place of a
// connection that has been idle for CommandPeerRoom's grace, so neither a
// crowd of commands nor idle clients lock a real command out. Out of
// descriptors, accepting waits with AcceptRetryBackoff instead of spinning.
// The socket also makes the host single-instance: listening fails with
// address_in_use while another host answers on the path, and a stale socket
// file is replaced.
//
// Main actor only: the io_context is the one the main actor's thread runs
// (the headless host's main loop), and the idle and retry timers are
// main-actor tasks, so tests drive them on virtual time.
class HostCommandServer : public std::enable_shared_from_this<HostCommandServer> {
public:
    struct Options {
        std::string path;
        std::size_t maximumConnections = 4;
        std::chrono::milliseconds idleLimit{5'000};
        // The user whose peers are served; the process's own by default.
        std::optional<unsigned> allowedUID;
        // Called once when accepting begins to wait for want of descriptors.
        std::function<void()> onResourceShortage;
    };
    using Handler = std::function<std::string(const std::string& line)>;

    static constexpr std::size_t kMaximumLineBytes = 64;

    static std::shared_ptr<HostCommandServer> listen(asio::io_context& context,
                                                     MainActor& mainActor, Options options,
                                                     Handler handler, std::error_code& error);
    ~HostCommandServer();
    HostCommandServer(const HostCommandServer&) = delete;
    HostCommandServer& operator=(const HostCommandServer&) = delete;

    // Stops accepting, closes every connection and removes the socket file.
    void close();
    std::size_t openConnections() const { return connections_.size(); }
    const std::string& path() const { return options_.path; }

    // Why a command got no reply: no host listens on the path (no socket
    // file, or one a host that is gone left behind), or the text of what
    // else went wrong.
    struct SendFailure {
        bool noHostRuns = false;
        std::string text;
    };
    // Sends one command line to a running host and returns its reply, or
    // none with `failure` set. Blocking; for the command-line forwarder.
    static std::optional<std::string> send(const std::string& path, const std::string& line,
                                           SendFailure& failure);
    static std::optional<std::string> send(const std::string& path, const std::string& line,
                                           std::string& failureText);

private:
    struct Connection;

    HostCommandServer(asio::io_context& context, MainActor& mainActor, Options options,
                      Handler handler);
    void accept();
    void acceptLater();
    // Every connection is taken: waits for a peer, then makes room for it.
    void waitForRoom();
    void makeRoom();
    void serve(asio::local::stream_protocol::socket socket);
    void read(const std::shared_ptr<Connection>& connection);
    void finish(const std::shared_ptr<Connection>& connection);

    MainActor& mainActor_;
    Options options_;
    Handler handler_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::set<std::shared_ptr<Connection>> connections_;
    std::uint64_t nextOrder_ = 0;
    AcceptRetryBackoff backoff_;
    TaskHandle retry_;
    // A peer waits beyond the limit: the time to ask again whether an idle
    // connection may give it its place.
    bool peerWaiting_ = false;
    TaskHandle askAgain_;
    bool closed_ = false;
};

}  // namespace quorvel
