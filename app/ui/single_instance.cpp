#include "app/ui/single_instance.hpp"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <memory>

namespace quorvel {

namespace {
constexpr qsizetype kMaximumCommandLength = 64;
}

SingleInstance::SingleInstance(QString serverName) : serverName_(std::move(serverName)) {}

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
    // Nobody answers: what is left is a stale socket of a host that died.
    QLocalServer::removeServer(serverName_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(serverName_)) return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (auto* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) {
                    // A peer that never ends its line is cut off.
                    if (socket->bytesAvailable() > kMaximumCommandLength) socket->abort();
                    return;
                }
                auto line = socket->readLine(kMaximumCommandLength + 2).trimmed();
                QByteArray reply = line == "ping" ? QByteArray("pong") : handler_(line);
                socket->write(reply + '\n');
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace quorvel
