#include "app/ui/single_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "core/runtime/manual_task_runner.hpp"
#include "tests/app/ui/qt_test_application.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::qtApplication;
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

TEST_F(SingleInstanceTest, PeersBeyondTheLimitAreClosedAtOnce) {
    auto& instance = start({.maximumConnections = 2, .allowedUID = std::nullopt});
    auto& first = connectClient();
    auto& second = connectClient();
    ASSERT_TRUE(runEventsUntil([&] { return instance.openConnections() == 2; }));
    auto& third = connectClient();
    EXPECT_TRUE(runEventsUntil([&] { return closed(third); }));
    EXPECT_EQ(instance.openConnections(), 2);

    // Once one answered client leaves, a new one is served again.
    first.write("status\n");
    ASSERT_TRUE(runEventsUntil([&] { return instance.openConnections() == 1; }));
    auto& fourth = connectClient();
    fourth.write("quit\n");
    ASSERT_TRUE(runEventsUntil([&] { return fourth.canReadLine(); }));
    EXPECT_EQ(fourth.readLine().trimmed(), "ok quit");
    EXPECT_FALSE(closed(second));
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

}  // namespace
}  // namespace quorvel
