/*
 * Serves one-line commands on a Unix socket through chained asynchronous callbacks, and holds the
 * blocking client that sends them. listen() claims the path, then each peer goes through accept, a
 * credential check, reading, the handler, the written reply and finish(). When the connection
 * limit is reached, accepting turns into waiting for a peer and then making room for it, and
 * finish() resumes that work. Callbacks hold the server weakly and check that it is still open, so
 * closing or dropping it ends the chains.
 */
#include "app/headless/host_command_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <asio/error.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/runtime/command_peer_room.hpp"

namespace quorvel {

using Local = asio::local::stream_protocol;

// One peer from its credential check to its reply. The server's set owns it, and a pending read or
// write also keeps it alive, because the operation uses its socket and buffer.
struct HostCommandServer::Connection {
    explicit Connection(Local::socket socket) : socket(std::move(socket)) {}
    Local::socket socket;
    std::string received;
    std::array<char, 128> buffer{};
    // Started once when the peer connects and not renewed by later input, so sending one byte at a
    // time does not stretch the limit.
    TaskHandle idle;
    // When the peer last connected or sent a part of its line, and the order
    // it came in, which tells peers of one instant apart.
    std::uint64_t lastActivity = 0;
    std::uint64_t order = 0;
    // Set once the line is complete. From then on neither the idle timer nor a waiting peer may
    // close the connection before its reply is written.
    bool answered = false;
};

namespace {

// Tells a live host from a leftover socket file: connecting succeeds only if somebody listens.
// Nothing is sent, so a running host just sees the connection end. Failing to create a socket also
// counts as no answer.
bool answersOn(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves the last byte of the zeroed array alone, so the path stays terminated. listen() has
    // already refused paths that would be cut here.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

// Returns a server that is already accepting, or null with the error set. The steps depend on
// their order: the probe comes before the unlink, since removing the file of a live host would cut
// it off from new commands.
std::shared_ptr<HostCommandServer> HostCommandServer::listen(asio::io_context& context,
                                                             MainActor& mainActor, Options options,
                                                             Handler handler,
                                                             std::error_code& error) {
    error.clear();
    sockaddr_un probe{};
    if (options.path.empty() || options.path.size() >= sizeof probe.sun_path) {
        error = std::make_error_code(std::errc::filename_too_long);
        return nullptr;
    }
    if (answersOn(options.path)) {
        error = std::make_error_code(std::errc::address_in_use);
        return nullptr;
    }
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link at the path counts as another file and
    // is refused, even if it points to a socket.
    if (::lstat(options.path.c_str(), &existing) == 0) {
        // Only a socket left by a host that is gone is replaced; any other
        // file at the path is not ours to remove.
        if (!S_ISSOCK(existing.st_mode)) {
            error = std::make_error_code(std::errc::file_exists);
            return nullptr;
        }
        ::unlink(options.path.c_str());
    }
    // The constructor is private, hence the plain new. The shared pointer must exist before
    // accept(), which takes weak references to the server. The options are moved here, so the path
    // is read from the server afterwards.
    std::shared_ptr<HostCommandServer> server(
        new HostCommandServer(context, mainActor, std::move(options), std::move(handler)));
    server->acceptor_.open(Local(), error);
    if (!error) server->acceptor_.bind(Local::endpoint(server->options_.path), error);
    // Made 0600 before it listens. The umask is not narrowed for the bind
    // instead, as it is the whole process's; in the moment between bind and
    // chmod nobody can connect yet, and the credential check below stands
    // whatever the mode.
    if (!error && ::chmod(server->options_.path.c_str(), 0600) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (!error) server->acceptor_.listen(asio::socket_base::max_listen_connections, error);
    // Dropping the half-made server runs close() through its destructor, which also removes a
    // socket file that was already bound.
    if (error) return nullptr;
    server->accept();
    return server;
}

HostCommandServer::HostCommandServer(asio::io_context& context, MainActor& mainActor,
                                     Options options, Handler handler)
    : mainActor_(mainActor),
      options_(std::move(options)),
      handler_(std::move(handler)),
      acceptor_(context) {
    // Filled in here so that serve() can read the value without testing it.
    if (!options_.allowedUID) options_.allowedUID = static_cast<unsigned>(::getuid());
}

HostCommandServer::~HostCommandServer() {
    close();
}

void HostCommandServer::close() {
    if (closed_) return;
    // Set before anything is cancelled: a callback that was already queued still runs, sees the
    // flag and returns. It also makes a second call, such as the destructor's, do nothing.
    closed_ = true;
    retry_.cancel();
    askAgain_.cancel();
    std::error_code ignored;
    acceptor_.close(ignored);
    for (const auto& connection : connections_) {
        connection->idle.cancel();
        connection->socket.close(ignored);
    }
    connections_.clear();
    ::unlink(options_.path.c_str());
}

void HostCommandServer::accept() {
    // With a limit of 4, a fifth peer is not accepted but stays in the kernel's backlog, without
    // using a descriptor here.
    if (connections_.size() >= options_.maximumConnections) return waitForRoom();
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    acceptor_.async_accept([weak](const std::error_code& error, Local::socket socket) {
        auto self = weak.lock();
        if (!self || self->closed_ || error == asio::error::operation_aborted) return;
        if (error && error.category() == asio::system_category() &&
            AcceptRetryBackoff::isResourceShortage(error.value())) {
            // Accepting again at once would fail the same way and keep the loop busy, so the next
            // attempt is put off.
            return self->acceptLater();
        }
        if (!error) {
            self->backoff_.succeeded();
            self->serve(std::move(socket));
        }
        // Reached after a served or refused peer and after other errors. It is the only restart on
        // this path, so one accept or wait is pending at a time.
        self->accept();
    });
}

void HostCommandServer::acceptLater() {
    const auto wait = backoff_.failed();
    if (wait.beginsShortage && options_.onResourceShortage) options_.onResourceShortage();
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    retry_ = mainActor_.postDelayed(wait.delay, [weak] {
        auto self = weak.lock();
        if (self && !self->closed_) self->accept();
    });
}

// Waits until the listening socket is readable without taking the peer. If a connection ends
// before a peer arrives, makeRoom() simply finds a free place once one does.
void HostCommandServer::waitForRoom() {
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    acceptor_.async_wait(Local::acceptor::wait_read, [weak](const std::error_code& error) {
        auto self = weak.lock();
        if (!self || self->closed_ || error == asio::error::operation_aborted) return;
        self->peerWaiting_ = true;
        self->makeRoom();
    });
}

// Called when a peer arrives, when the timer below fires, and when a connection ends while a peer
// waits. It accepts if there is a place, otherwise closes an idle connection or asks again later.
void HostCommandServer::makeRoom() {
    askAgain_.cancel();
    if (connections_.size() < options_.maximumConnections) {
        peerWaiting_ = false;
        return accept();
    }
    std::vector<std::shared_ptr<Connection>> waiting;
    std::vector<CommandPeerRoom::Unanswered> table;
    for (const auto& connection : connections_) {
        if (connection->answered) continue;
        // Both lists are filled together, so the index the decision returns for the table also
        // finds the connection here.
        waiting.push_back(connection);
        table.push_back({connection->lastActivity, connection->order});
    }
    const std::uint64_t now = mainActor_.now();
    const auto decision = CommandPeerRoom::forWaitingPeer(table, now);
    if (decision.close) {
        // finish() finds the peer waiting and takes it.
        return finish(waiting[*decision.close]);
    }
    // Otherwise the end of a connection makes the room.
    if (!decision.askAgainAt) return;
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    // Times are in nanoseconds, so a moment 3,000,000 ahead gives a delay of 3 ms. The subtraction
    // is unsigned and needs a moment that is not before now.
    askAgain_ =
        mainActor_.postDelayed(std::chrono::nanoseconds(*decision.askAgainAt - now), [weak] {
            auto self = weak.lock();
            if (self && !self->closed_) self->makeRoom();
        });
}

void HostCommandServer::serve(Local::socket socket) {
    std::error_code ignored;
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known =
        ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    // A peer whose credentials cannot be read is turned away like one of another user, before it
    // takes a place in the set.
    if (!known || peer.uid != *options_.allowedUID) {
        socket.close(ignored);
        return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    connection->lastActivity = mainActor_.now();
    connection->order = nextOrder_++;
    connections_.insert(connection);
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    // The connection is captured weakly, so a pending timer does not keep a finished one alive.
    connection->idle = mainActor_.postDelayed(options_.idleLimit, [weak, weakConnection] {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection && !connection->answered) self->finish(connection);
    });
    read(connection);
}

void HostCommandServer::read(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<HostCommandServer> weak = weak_from_this();
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [weak, connection](const std::error_code& error, std::size_t count) {
            auto self = weak.lock();
            // close() and finish() both remove the connection from the set, so a read that
            // completes afterwards stops here.
            if (!self || !self->connections_.contains(connection)) return;
            if (error) return self->finish(connection);
            connection->received.append(connection->buffer.data(), count);
            connection->lastActivity = self->mainActor_.now();
            const auto newline = connection->received.find('\n');
            if (newline == std::string::npos) {
                // Longer than a command and its line break: answered as too
                // long, without waiting for more.
                if (connection->received.size() > kMaximumLineBytes + 1) {
                    // Without a line break, 65 bytes still wait for more, since the break may be
                    // next. At 66 the text is cut to 65, one more than allowed, so the handler can
                    // still see it is too long.
                    connection->received.resize(kMaximumLineBytes + 1);
                } else {
                    return self->read(connection);
                }
            } else {
                // Drops the line break and whatever followed it; a connection carries one command.
                connection->received.resize(newline);
            }
            connection->answered = true;
            connection->idle.cancel();
            auto reply = std::make_shared<std::string>(self->handler_(connection->received));
            reply->push_back('\n');
            // The write uses the reply's memory until it completes, so the callback holds the
            // string. The result is ignored because the connection is closed either way.
            asio::async_write(connection->socket, asio::buffer(*reply),
                              [weak, connection, reply](const std::error_code&, std::size_t) {
                                  if (auto self = weak.lock()) self->finish(connection);
                              });
        });
}

void HostCommandServer::finish(const std::shared_ptr<Connection>& connection) {
    connection->idle.cancel();
    std::error_code ignored;
    connection->socket.close(ignored);
    // Only the call that really removes the connection may make room, so a second finish() on it
    // changes nothing. Callers pass their own pointer, not the set's element, which the erase
    // would destroy.
    const bool wasOpen = connections_.erase(connection) > 0;
    // The peer that waited for a place takes this one.
    if (wasOpen && peerWaiting_ && !closed_) makeRoom();
}

std::optional<std::string> HostCommandServer::send(const std::string& path, const std::string& line,
                                                   SendFailure& failure) {
    failure = {};
    asio::io_context context;
    Local::socket socket(context);
    std::error_code error;
    socket.connect(Local::endpoint(path), error);
    // Nothing at the path, or a socket nobody listens on any more.
    if (error.category() == asio::system_category() &&
        (error.value() == ENOENT || error.value() == ECONNREFUSED)) {
        failure = {true, "no host is running (nothing listens on " + path + ")"};
        return std::nullopt;
    }
    if (error) {
        failure.text = "cannot reach the host on " + path + ": " + error.message();
        return std::nullopt;
    }
    const std::string request = line + "\n";
    // A failed write skips the read and leaves the reply empty, so it ends in the same message as
    // a host that closes without answering.
    asio::write(socket, asio::buffer(request), error);
    std::string reply;
    if (!error) asio::read_until(socket, asio::dynamic_buffer(reply), '\n', error);
    const auto newline = reply.find('\n');
    if (newline == std::string::npos) {
        failure.text = "the host closed the connection without a reply";
        return std::nullopt;
    }
    reply.resize(newline);
    return reply;
}

// For callers that need only the text. It is written only on failure, and whether a host was
// running at all is not passed on.
std::optional<std::string> HostCommandServer::send(const std::string& path, const std::string& line,
                                                   std::string& failureText) {
    SendFailure failure;
    auto reply = send(path, line, failure);
    if (!reply) failureText = std::move(failure.text);
    return reply;
}

}  // namespace quorvel
