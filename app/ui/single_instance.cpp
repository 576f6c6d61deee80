#include "app/ui/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/runtime/command_peer_room.hpp"

namespace quorvel {

namespace {

constexpr qsizetype kMaximumCommandLength = 64;
// Peers taken per wake-up, so a crowd does not hold the event loop.
constexpr int kAcceptsPerWakeUp = 16;

// The user at the other end of a connected local socket, if the kernel says.
std::optional<uid_t> peerUID(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return std::nullopt;
    }
    return peer.uid;
}

// Where QLocalSocket looks for a name: a path as it stands, a bare name in
// the temporary folder.
std::string socketPathOf(const QString& serverName) {
    const QString path = serverName.startsWith(QLatin1Char('/'))
                             ? serverName
                             : QDir(QDir::tempPath()).filePath(serverName);
    return QFile::encodeName(path).toStdString();
}

// A listening socket at `path`, made 0600 before it listens; -1 when the
// path is taken by anything but a socket left behind, or cannot be used.
int listenAt(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || ::unlink(path.c_str()) != 0) return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // In the moment between bind and chmod nobody can connect yet, and the
    // credential check stands whatever the mode.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether a peer waits in the listener's backlog.
bool peerWaits(int listener) {
    pollfd ready{listener, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

}  // namespace

SingleInstance::SingleInstance(TaskRunner& mainActor, QString serverName, Options options)
    : mainActor_(mainActor), serverName_(std::move(serverName)), options_(std::move(options)) {
    if (!options_.allowedUID) options_.allowedUID = ::getuid();
}

SingleInstance::~SingleInstance() {
    retry_.cancel();
    askAgain_.cancel();
    notifier_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(socketPath_.c_str());
    }
}

std::optional<QByteArray> SingleInstance::send(const QString& serverName, const QByteArray& command,
                                               int timeoutMilliseconds) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMilliseconds)) return std::nullopt;
    // Without a runtime folder the name lies in the shared temporary folder,
    // where another user could listen first.
    if (peerUID(socket) != ::getuid()) return std::nullopt;
    socket.write(command + '\n');
    if (!socket.waitForBytesWritten(timeoutMilliseconds)) return std::nullopt;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMilliseconds)) break;
        reply += socket.readAll();
        if (reply.size() > 4096) break;
    }
    if (!reply.contains('\n')) return std::nullopt;
    return reply.left(reply.indexOf('\n'));
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    {
        // A process that listens holds the name, even when it is too busy,
        // or too short of descriptors, to answer at once. Only a socket that
        // refuses (its host is gone) is replaced.
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        if (probe.waitForConnected(500)) return false;
    }
    socketPath_ = socketPathOf(serverName_);
    listener_ = listenAt(socketPath_);
    if (listener_ < 0) return false;
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &owner_,
                     [this] { acceptPending(); });
    return true;
}

void SingleInstance::acceptPending() {
    for (int taken = 0; taken < kAcceptsPerWakeUp; ++taken) {
        if (openConnections() >= options_.maximumConnections) {
            // The notifier says when one comes.
            if (!peerWaits(listener_)) break;
            if (!makeRoom()) return;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Short of descriptors or of memory; any other failure waits the
            // same, for the notifier would otherwise wake again at once.
            return acceptLater();
        }
        backoff_.succeeded();
        auto* socket = new QLocalSocket(&owner_);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        serve(socket);
    }
    notifier_->setEnabled(true);
}

void SingleInstance::acceptLater() {
    notifier_->setEnabled(false);
    const auto wait = backoff_.failed();
    if (wait.beginsShortage) {
        std::fprintf(stderr,
                     "quorvel-host: out of file descriptors; the instance socket accepts again "
                     "with waits from %lld ms to %lld ms\n",
                     static_cast<long long>(AcceptRetryBackoff::kFirstDelay.count()),
                     static_cast<long long>(AcceptRetryBackoff::kLongestDelay.count()));
    }
    // Runs on the main actor, which is this thread; the handle is cancelled
    // before the instance goes.
    retry_ = mainActor_.postDelayed(wait.delay, [this] { acceptPending(); });
}

bool SingleInstance::makeRoom() {
    askAgain_.cancel();
    std::vector<QLocalSocket*> waiting;
    std::vector<CommandPeerRoom::Unanswered> table;
    for (const auto& [socket, connection] : connections_) {
        if (connection.answered) continue;
        waiting.push_back(socket);
        table.push_back({connection.lastActivity, connection.order});
    }
    const std::uint64_t now = mainActor_.now();
    const auto decision = CommandPeerRoom::forWaitingPeer(table, now);
    if (decision.close) {
        QLocalSocket* socket = waiting[*decision.close];
        // Off the table now: the slot is the waiting peer's.
        connections_.erase(socket);
        socket->abort();
        socket->deleteLater();
        return true;
    }
    // Until a connection ends, or the one idle longest turns idle.
    waitingForRoom_ = true;
    notifier_->setEnabled(false);
    if (decision.askAgainAt) {
        askAgain_ = mainActor_.postDelayed(std::chrono::nanoseconds(*decision.askAgainAt - now),
                                           [this] { resumeAccepting(); });
    }
    return false;
}

void SingleInstance::resumeAccepting() {
    if (!waitingForRoom_ || !notifier_) return;
    waitingForRoom_ = false;
    askAgain_.cancel();
    // It fires at once for the peer that waits.
    notifier_->setEnabled(true);
}

void SingleInstance::serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (peerUID(*socket) != options_.allowedUID) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connections_[socket] = Connection{mainActor_.now(), nextOrder_++, false};
    QObject::connect(socket, &QObject::destroyed, &owner_, [this, socket] {
        connections_.erase(socket);
        resumeAccepting();
    });
    QPointer<QLocalSocket> guarded(socket);
    mainActor_.postDelayed(options_.idleLimit, [this, guarded] {
        if (!guarded) return;
        auto found = connections_.find(guarded.data());
        if (found != connections_.end() && !found->second.answered) {
            guarded->abort();
            guarded->deleteLater();
        }
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        auto found = connections_.find(socket);
        if (found == connections_.end() || found->second.answered) return;
        if (!socket->canReadLine()) {
            found->second.lastActivity = mainActor_.now();
            // A peer that never ends its line is cut off.
            if (socket->bytesAvailable() > kMaximumCommandLength) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        found->second.answered = true;
        auto line = socket->readLine(kMaximumCommandLength + 2).trimmed();
        QByteArray reply = line == "ping" ? QByteArray("pong") : handler_(line);
        socket->write(reply + '\n');
        socket->disconnectFromServer();
    });
}

}  // namespace quorvel
