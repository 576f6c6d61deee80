#include "app/ui/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <vector>

#include "core/runtime/command_peer_room.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "tests/app/ui/qt_test_application.hpp"
#include "tests/support/descriptor_shortage.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::DescriptorShortage;
using testing::qtApplication;
using testing::RecordingRunner;
using testing::runEventsUntil;

// A running instance on a private name, its idle timers on virtual time, and
// clients that talk to it without blocking the event loop it needs.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        ASSERT_TRUE(folder_.isValid());
    }

    SingleInstance& start(SingleInstance::Options options = {}) {
        instance_ =
            std::make_unique<SingleInstance>(runner_, folder_.filePath("host.socket"), options);
        EXPECT_TRUE(instance_->listen([this](const QByteArray& command) {
            commands_.push_back(command);
            return QByteArray("ok ") + command;
        }));
        return *instance_;
    }

    QLocalSocket& connectClient() {
        clients_.push_back(std::make_unique<QLocalSocket>());
        auto& client = *clients_.back();
        client.connectToServer(instance_->serverName());
        return client;
    }

    static bool closed(const QLocalSocket& client) {
        return client.state() == QLocalSocket::UnconnectedState;
    }

    QTemporaryDir folder_;
    ManualTaskRunner runner_;
    std::unique_ptr<SingleInstance> instance_;
    std::vector<QByteArray> commands_;
    std::vector<std::unique_ptr<QLocalSocket>> clients_;
};

TEST_F(SingleInstanceTest, AnswersOneLineAndHangsUp) {
    auto& instance = start();
    auto& client = connectClient();
    client.write("status\n");
    ASSERT_TRUE(runEventsUntil([&] { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "ok status");
    EXPECT_EQ(commands_, (std::vector<QByteArray>{"status"}));
    EXPECT_TRUE(runEventsUntil([&] { return closed(client); }));
    EXPECT_TRUE(runEventsUntil([&] { return instance.openConnections() == 0; }));
}

TEST_F(SingleInstanceTest, AnIdleConnectionIsClosedAtTheIdleLimit) {
    auto& instance = start();
    auto& client = connectClient();
    ASSERT_TRUE(runEventsUntil([&] { return instance.openConnections() == 1; }));
    client.write("sta");  // never finishes its line
    runner_.advance(4'900ms);
    runEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(closed(client));
    runner_.advance(200ms);
    EXPECT_TRUE(runEventsUntil([&] { return closed(client); }));
    EXPECT_TRUE(runEventsUntil([&] { return instance.openConnections() == 0; }));
    EXPECT_TRUE(commands_.empty());
}

// Four idle connections used to lock every real command out until the idle
// limit: once idle for the grace, the connection idle longest gives a peer
// beyond the limit its place instead.
TEST_F(SingleInstanceTest, APeerBeyondTheLimitClosesTheConnectionIdleLongest) {
    auto& instance = start();
    std::vector<QLocalSocket*> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(&connectClient());
        ASSERT_TRUE(runEventsUntil([&] { return instance.openConnections() == i + 1; }));
        runner_.advance(100ms);
    }
    // The first one still typing is not the longest idle any more.
    idle[0]->write("sta");
    ASSERT_TRUE(runEventsUntil([&] { return idle[0]->bytesToWrite() == 0; }));
    runEventsUntil([] { return false; }, 50);
    runner_.advance(100ms);
    // Every one of them has been idle for the grace by now.
    runner_.advance(CommandPeerRoom::kIdleGrace);

    auto& real = connectClient();
    real.write("status\n");
    ASSERT_TRUE(runEventsUntil([&] { return real.canReadLine(); }));
    EXPECT_EQ(real.readLine().trimmed(), "ok status");
    EXPECT_TRUE(runEventsUntil([&] { return closed(*idle[1]); }));
    for (auto* client : {idle[0], idle[2], idle[3]}) EXPECT_FALSE(closed(*client));
    EXPECT_EQ(commands_, (std::vector<QByteArray>{"status"}));
}

// A crowd of commands used to be turned away: each peer beyond the limit
// closed a connection that had only just come, its line still unread, so of
// 1,000 parallel `--command status` four were answered. Each waits its turn.
TEST_F(SingleInstanceTest, ACrowdOfCommandsIsAnsweredInTurn) {
    auto& instance = start();
    constexpr int kClients = 100;
    std::vector<QLocalSocket*> crowd;
    for (int i = 0; i < kClients; ++i) {
        crowd.push_back(&connectClient());
        crowd.back()->write("status\n");
    }
    EXPECT_TRUE(runEventsUntil(
        [&] {
            return std::all_of(crowd.begin(), crowd.end(),
                               [](QLocalSocket* client) { return client->canReadLine(); });
        },
        60'000));
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(crowd[i]->readLine().trimmed(), "ok status") << "client " << i;
    }
    EXPECT_EQ(commands_.size(), std::size_t{kClients});
    EXPECT_TRUE(runEventsUntil([&] { return instance.openConnections() == 0; }));
}

// Idle peers hold a real command back for the grace at most, and only then
// is the one idle longest closed for it.
TEST_F(SingleInstanceTest, IdlePeersGiveTheirPlaceOnlyOnceIdleForTheGrace) {
    auto& instance = start();
    std::vector<QLocalSocket*> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(&connectClient());
        ASSERT_TRUE(runEventsUntil([&] { return instance.openConnections() == i + 1; }));
        runner_.advance(1ms);
    }
    auto& real = connectClient();
    real.write("status\n");
    runner_.advance(CommandPeerRoom::kIdleGrace - 5ms);
    runEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(real.canReadLine());
    for (auto* client : idle) EXPECT_FALSE(closed(*client));

    runner_.advance(2ms);
    ASSERT_TRUE(runEventsUntil([&] { return real.canReadLine(); }));
    EXPECT_EQ(real.readLine().trimmed(), "ok status");
    EXPECT_TRUE(runEventsUntil([&] { return closed(*idle[0]); }));
    for (auto* client : {idle[1], idle[2], idle[3]}) EXPECT_FALSE(closed(*client));
}

// A moment without descriptors used to close the server for good (and remove
// its name), so `--command status` found no host and a second launch ran a
// second host. The instance waits between accepts instead (50 ms, doubling up
// to 1 s), keeps its socket, and serves the waiting peer once one frees.
TEST_F(SingleInstanceTest, OutOfDescriptorsItWaitsBetweenAcceptsAndKeepsItsName) {
    RecordingRunner runner;
    SingleInstance instance(runner, folder_.filePath("host.socket"));
    ASSERT_TRUE(instance.listen([this](const QByteArray& command) {
        commands_.push_back(command);
        return QByteArray("ok ") + command;
    }));
    const std::string path = instance.serverName().toStdString();
    auto isSocket = [&] {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };
    // Its socket is made before the shortage: connecting takes none more.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    {
        DescriptorShortage shortage;
        ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        ASSERT_EQ(::send(waiting, "status\n", 7, 0), 7);
        ASSERT_TRUE(runEventsUntil([&] { return !runner.delays().empty(); }));
        const std::vector<std::chrono::milliseconds> expected = {50ms,  100ms,  200ms, 400ms,
                                                                 800ms, 1000ms, 1000ms};
        for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
            ASSERT_EQ(runner.delays().size(), attempt + 1) << "attempt " << attempt;
            EXPECT_EQ(runner.delays()[attempt], expected[attempt]) << "attempt " << attempt;
            // Nothing tries again before the wait is over.
            runEventsUntil([] { return false; }, 20);
            EXPECT_EQ(runner.delays().size(), attempt + 1) << "attempt " << attempt;
            EXPECT_TRUE(isSocket()) << "attempt " << attempt;
            runner.manual().advance(expected[attempt]);
        }
        EXPECT_TRUE(commands_.empty());
        // One for the peer's socket and one the kernel takes before it looks
        // for a waiting peer.
        shortage.release(2);
        runner.manual().advance(1000ms);
        ASSERT_TRUE(runEventsUntil([&] { return commands_.size() == 1; }));
    }
    char reply[32] = {};
    EXPECT_GT(::recv(waiting, reply, sizeof reply, 0), 0);
    EXPECT_STREQ(reply, "ok status\n");
    ::close(waiting);
    EXPECT_TRUE(isSocket());

    // A second launch still finds the running instance, which answers it.
    SingleInstance second(runner, instance.serverName());
    EXPECT_FALSE(second.listen([](const QByteArray&) { return QByteArray("second"); }));
    QLocalSocket client;
    client.connectToServer(instance.serverName());
    client.write("status\n");
    ASSERT_TRUE(runEventsUntil([&] { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "ok status");
}

// Only a socket whose host is gone is replaced; any other file at the name
// stays as it is.
TEST_F(SingleInstanceTest, TakesOverOnlyASocketLeftBehind) {
    const QString stale = folder_.filePath("stale.socket");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        stale.toStdString().copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance replacing(runner_, stale);
    EXPECT_TRUE(replacing.listen([](const QByteArray&) { return QByteArray("ok"); }));
    // Asked without blocking the event loop that answers.
    QLocalSocket client;
    client.connectToServer(replacing.serverName());
    client.write("status\n");
    ASSERT_TRUE(runEventsUntil([&] { return client.canReadLine(); }));
    EXPECT_EQ(client.readLine().trimmed(), "ok");

    const QString regular = folder_.filePath("notes.txt");
    {
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    SingleInstance refused(runner_, regular);
    EXPECT_FALSE(refused.listen([](const QByteArray&) { return QByteArray("ok"); }));
    EXPECT_TRUE(QFileInfo(regular).isFile());
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsNotServed) {
    start({.maximumConnections = 4, .idleLimit = 5s, .allowedUID = ::getuid() + 1});
    auto& client = connectClient();
    client.write("quit\n");
    EXPECT_TRUE(runEventsUntil([&] { return closed(client); }));
    EXPECT_TRUE(commands_.empty());
    EXPECT_EQ(instance_->openConnections(), 0);
}

TEST_F(SingleInstanceTest, ALineLongerThanACommandIsCutOff) {
    start();
    auto& client = connectClient();
    client.write(QByteArray(200, 'x'));
    EXPECT_TRUE(runEventsUntil([&] { return closed(client); }));
    EXPECT_TRUE(commands_.empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
