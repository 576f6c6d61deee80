#include "app/ui/single_instance.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <memory>

namespace quorvel {

namespace {

constexpr qsizetype kMaximumCommandLength = 64;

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

}  // namespace

SingleInstance::SingleInstance(TaskRunner& mainActor, QString serverName, Options options)
    : mainActor_(mainActor), serverName_(std::move(serverName)), options_(std::move(options)) {
    if (!options_.allowedUID) options_.allowedUID = ::getuid();
}

QString SingleInstance::defaultServerName() {
    const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        return QDir(runtime).filePath(QStringLiteral("quorvel-host.socket"));
    }
    return QStringLiteral("quorvel-host-%1").arg(getuid());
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
    if (send(serverName_, "ping", 500)) return false;
    // Nobody of ours answers: what is left is a stale socket of a host that died.
    QLocalServer::removeServer(serverName_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(serverName_)) return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (auto* socket = server_.nextPendingConnection()) serve(socket);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (peerUID(*socket) != options_.allowedUID ||
        openConnections_ >= options_.maximumConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++openConnections_;
    // The server is the context: while it is destroyed nothing counts down.
    QObject::connect(socket, &QObject::destroyed, &server_, [this] { --openConnections_; });
    auto answered = std::make_shared<bool>(false);
    QPointer<QLocalSocket> guarded(socket);
    mainActor_.postDelayed(options_.idleLimit, [guarded, answered] {
        if (guarded && !*answered) {
            guarded->abort();
            guarded->deleteLater();
        }
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, answered] {
        if (*answered) return;
        if (!socket->canReadLine()) {
            // A peer that never ends its line is cut off.
            if (socket->bytesAvailable() > kMaximumCommandLength) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        *answered = true;
        auto line = socket->readLine(kMaximumCommandLength + 2).trimmed();
        QByteArray reply = line == "ping" ? QByteArray("pong") : handler_(line);
        socket->write(reply + '\n');
        socket->disconnectFromServer();
    });
}

}  // namespace quorvel
