#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/accept_retry_backoff.hpp"
#include "core/runtime/task_runner.hpp"

class QLocalSocket;
class QSocketNotifier;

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
// within the idle limit is closed. Beyond the connection limit a peer waits
// its turn in the backlog, and takes the place of a connection that has been
// idle for CommandPeerRoom's grace, so neither a crowd of commands nor idle
// clients lock a real command out.
//
// The listening socket is the instance's own, not a QLocalServer: that one
// closes itself, and removes its name, at the first accept that fails, so one
// moment without descriptors would have ended the single instance for good.
// Out of descriptors the instance waits between accepts with
// AcceptRetryBackoff and keeps its name. GUI thread only; the idle and retry
// timers run on the main actor.
class SingleInstance {
public:
    using Handler = std::function<QByteArray(const QByteArray& command)>;
    using Options = SingleInstanceOptions;

    // `serverName`: the session's command socket, which the headless host
    // serves as well.
    SingleInstance(TaskRunner& mainActor, QString serverName, Options options = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Sends `command` to a running instance of this user and returns its
    // answer, or nothing when none answers within `timeoutMilliseconds` at
    // any step. A crowd of commands is answered in turn, so the default
    // leaves room to wait.
    static std::optional<QByteArray> send(const QString& serverName, const QByteArray& command,
                                          int timeoutMilliseconds = 10'000);

    // Starts serving; false when a process already listens at the name (an
    // instance that may be busy or short of descriptors still holds it), or
    // the name cannot be taken. A socket that a host which is gone left
    // behind is replaced; any other file at the name is left alone.
    bool listen(Handler handler);
    const QString& serverName() const { return serverName_; }
    int openConnections() const { return static_cast<int>(connections_.size()); }

private:
    struct Connection {
        // When the peer connected or last sent a part of its line, and the
        // order it came in, which tells peers of one instant apart.
        std::uint64_t lastActivity = 0;
        std::uint64_t order = 0;
        bool answered = false;
    };

    void acceptPending();
    void acceptLater();
    // Every connection is taken and a peer waits: makes room for it, or
    // waits until an idle connection may give its place or one ends.
    bool makeRoom();
    // A connection ended, or the time came to ask again.
    void resumeAccepting();
    void serve(QLocalSocket* socket);

    TaskRunner& mainActor_;
    QString serverName_;
    Options options_;
    Handler handler_;
    std::string socketPath_;
    int listener_ = -1;
    std::map<QLocalSocket*, Connection> connections_;
    std::uint64_t nextOrder_ = 0;
    AcceptRetryBackoff backoff_;
    TaskHandle retry_;
    // Accepting pauses while every connection is taken and none may give
    // its place yet.
    bool waitingForRoom_ = false;
    TaskHandle askAgain_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The parent of every connection and the context of their signals:
    // declared last, so it goes first and takes them along while the table
    // above still stands.
    QObject owner_;
};

}  // namespace quorvel
