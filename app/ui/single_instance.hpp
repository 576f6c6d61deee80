#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel {

// Keeps one host per user. The first process listens on a local socket in
// the user's private runtime folder; a later launch hands its request ("show"
// to bring the window forward, "status", "quit") to that process instead of
// starting a second host. A command is one line of at most 64 bytes; the answer
// is one line. GUI thread only.
class SingleInstance {
public:
    using Handler = std::function<QByteArray(const QByteArray& command)>;

    explicit SingleInstance(QString serverName = defaultServerName());

    // $XDG_RUNTIME_DIR/quorvel-host.socket when that folder exists, else a
    // per-user name in the temporary folder.
    static QString defaultServerName();

    // Sends `command` to a running instance and returns its answer, or nothing
    // when no instance answers within `timeoutMilliseconds`.
    static std::optional<QByteArray> send(const QString& serverName, const QByteArray& command,
                                          int timeoutMilliseconds = 2000);

    // Starts serving; false when another instance already serves the name.
    bool listen(Handler handler);
    const QString& serverName() const { return serverName_; }

private:
    QString serverName_;
    QLocalServer server_;
    Handler handler_;
};

}  // namespace quorvel
