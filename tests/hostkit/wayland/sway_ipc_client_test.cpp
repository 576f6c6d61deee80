/*
 * Drives SwayIpcClient against a fake server: first two queries and two commands over one
 * connection, then one damaged reply per fresh server. The client connects in its constructor, and
 * request() hands back a Reply that tests true on success and otherwise names a Failure. In the
 * second test the damaged reply is planted before the client connects, so its first request meets
 * it.
 */
#include "hostkit/wayland/sway_ipc_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_sway_ipc_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Failure = SwayIpcClient::Failure;
using Type = SwayIpcClient::MessageType;
using test::FakeSwayIpcServer;

TEST(SwayIpcClient, AsksAndReadsRepliesInOrder) {
    FakeSwayIpcServer server;
    SwayIpcClient client(server.path());
    ASSERT_TRUE(client.connected());
    const SwayIpcClient::Reply version = client.request(Type::getVersion);
    ASSERT_TRUE(version);
    EXPECT_EQ(version.json->at("minor"), 7);
    const SwayIpcClient::Reply outputs = client.request(Type::getOutputs);
    ASSERT_TRUE(outputs);
    EXPECT_EQ(outputs.json->at(0).at("name"), "HEADLESS-1");
    const SwayIpcClient::Reply made = client.request(Type::runCommand, "create_output");
    EXPECT_TRUE(SwayIpcClient::commandsSucceeded(made));
    EXPECT_FALSE(SwayIpcClient::commandsSucceeded(client.request(Type::runCommand, "frobnicate")));
    EXPECT_EQ(server.with([](auto& s) { return s.commands_; }),
              (std::vector<std::string>{"create_output", "frobnicate"}));

    SwayIpcClient nobody(server.directory().string() + "/missing.sock");
    EXPECT_FALSE(nobody.connected());
    EXPECT_EQ(nobody.request(Type::getVersion).failure, Failure::notConnected);
}

TEST(SwayIpcClient, BadFramesAreRefusedAndOnlyBrokenJsonKeepsTheConnection) {
    struct Case {
        const char* what;
        std::string reply;
        Failure failure;
        bool stillConnected;
    };
    // The request is getVersion, whose replies carry type 7, so the row with type 3 is the wrong
    // one. The oversized row claims 16777217 bytes, one past 16777216, and the short frame claims
    // 100 while 2 follow.
    const Case cases[] = {
        {"another magic", FakeSwayIpcServer::frame(7, "{}", "i4-ipc"), Failure::badMagic, false},
        {"a length past 16 MiB", FakeSwayIpcServer::frame(7, "", "i3-ipc", 16u * 1024 * 1024 + 1),
         Failure::tooLarge, false},
        {"the wrong type", FakeSwayIpcServer::frame(3, "[]"), Failure::wrongType, false},
        {"broken JSON", FakeSwayIpcServer::frame(7, "{\"major\": 1,"), Failure::badJson, true},
        {"a frame cut short", FakeSwayIpcServer::frame(7, "{}", "i3-ipc", 100), Failure::closed,
         false},
        {"a header cut short", std::string("i3-i"), Failure::closed, false},
    };
    for (const Case& c : cases) {
        FakeSwayIpcServer server;
        bool once = true;
        server.with([&](auto& s) {
            // The first request gets the planted reply; nullopt afterwards leaves the fake to
            // answer as usual.
            s.intercept_ = [&](std::uint32_t, const std::string&) -> std::optional<std::string> {
                if (!once) return std::nullopt;
                once = false;
                return c.reply;
            };
            // Without the hang-up a client given part of a frame would be left waiting for the
            // rest.
            s.hangUpAfterIntercept_ = c.failure == Failure::closed;
            return 0;
        });
        SwayIpcClient client(server.path());
        ASSERT_TRUE(client.connected()) << c.what;
        const SwayIpcClient::Reply reply = client.request(Type::getVersion);
        EXPECT_FALSE(reply) << c.what;
        EXPECT_EQ(reply.failure, c.failure) << c.what;
        EXPECT_EQ(client.connected(), c.stillConnected) << c.what;
        // Broken JSON came in a whole frame, so the stream still stands at a frame boundary and
        // the next reply can be read.
        if (c.stillConnected) {
            const SwayIpcClient::Reply next = client.request(Type::getVersion);
            ASSERT_TRUE(next) << c.what;
            EXPECT_EQ(next.json->at("major"), 1);
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
