#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QLocalServer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "core/runtime/task_runner.hpp"

namespace quorvel {

struct SingleInstanceOptions {
    int maximumConnections = 4;
    std::chrono::milliseconds idleLimit{5'000};
    // The user whose peers are served; the process's own by default.
    std::optional<uid_t> allowedUID;
};

// Keeps one host per user. The first process listens on a local socket in
// the user's private runtime folder; a later launch hands its request ("show"
// to bring the window forward, "status", "quit") to that process instead of
// starting a second host. A command is one line of at most 64 bytes; the answer
// is one line. Only peers of the host's own user are served, on both sides: the
// server closes other users' connections, and send() does not talk to a server
// another user planted at the name. A connection that has not sent its line
// within the idle limit is closed, and beyond the connection limit new peers
// are closed at once, so neither an idle nor a crowd of local clients holds
// the host. GUI thread only; the idle timers run on the main actor.
class SingleInstance {
public:
    using Handler = std::function<QByteArray(const QByteArray& command)>;
    using Options = SingleInstanceOptions;

    explicit SingleInstance(TaskRunner& mainActor, QString serverName = defaultServerName(),
                            Options options = {});

    // $XDG_RUNTIME_DIR/quorvel-host.socket when that folder exists, else a
    // per-user name in the temporary folder.
    static QString defaultServerName();

    // Sends `command` to a running instance of this user and returns its
    // answer, or nothing when none answers within `timeoutMilliseconds`.
    static std::optional<QByteArray> send(const QString& serverName, const QByteArray& command,
                                          int timeoutMilliseconds = 2000);

    // Starts serving; false when another instance already serves the name.
    bool listen(Handler handler);
    const QString& serverName() const { return serverName_; }
    int openConnections() const { return openConnections_; }

private:
    void serve(class QLocalSocket* socket);

    TaskRunner& mainActor_;
    QString serverName_;
    Options options_;
    Handler handler_;
    // Declared before the server: its connections' cleanup may still count
    // down while the server is being destroyed.
    int openConnections_ = 0;
    QLocalServer server_;
};

}  // namespace quorvel
