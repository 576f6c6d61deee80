#include "app/headless/host_command_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/runtime/command_peer_room.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/uuid.hpp"
#include "tests/support/descriptor_shortage.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using testing::DescriptorShortage;
using testing::RecordingRunner;
namespace fs = std::filesystem;

// A server on a fresh path; the test thread runs its io_context and its
// virtual-time runner.
struct ServerHarness {
    fs::path root = fs::temp_directory_path() / ("qv-cmd-" + Uuid::random().lowercasedString());
    asio::io_context context;
    RecordingRunner runner;
    ManualTaskRunner& mainActor = runner.manual();
    std::vector<std::string> lines;
    int shortages = 0;
    std::shared_ptr<HostCommandServer> server;

    explicit ServerHarness(std::optional<unsigned> allowedUID = std::nullopt) {
        fs::create_directories(root);
        std::error_code error;
        server = HostCommandServer::listen(
            context, runner, {path(), 4, 5s, allowedUID, [this] { ++shortages; }},
            [this](const std::string& line) {
                lines.push_back(line);
                return "reply " + std::to_string(line.size());
            },
            error);
        EXPECT_FALSE(error) << error.message();
    }
    ~ServerHarness() {
        server.reset();
        context.poll();
        fs::remove_all(root);
    }
    std::string path() const { return (root / "host.sock").string(); }

    void pump() {
        context.poll();
        context.restart();
        mainActor.runUntilIdle();
    }
    // Pumps until `done`; the wall-clock bound only catches a hang.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            pump();
            std::this_thread::yield();
        }
        return true;
    }

    // Sends `line` from a thread of its own, as the command-line forwarder
    // does, while this thread serves it.
    std::optional<std::string> command(const std::string& line) {
        std::atomic<bool> done{false};
        std::optional<std::string> reply;
        std::thread client([&] {
            std::string problem;
            reply = HostCommandServer::send(path(), line, problem);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        client.join();
        return reply;
    }

    int connectRaw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
};

// True once the server has closed the socket: a read gives end of file, or
// a reset when the server left our line unread.
bool closedByServer(int fd, int flags = MSG_DONTWAIT) {
    char byte = 0;
    const auto got = ::recv(fd, &byte, 1, flags);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

TEST(HostCommandServer, AnswersOneLinePerConnectionOnASocketOnlyItsUserMayOpen) {
    ServerHarness h;
    struct stat info {};
    ASSERT_EQ(::stat(h.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Case {
        std::string sent;
        std::string line;
    };
    const Case cases[] = {
        {"receivers", "receivers"},
        {std::string(64, 'a'), std::string(64, 'a')},
        // More than a command and its line break: cut, then refused by the
        // handler as too long.
        {std::string(200, 'b'), std::string(65, 'b')},
    };
    for (const auto& c : cases) {
        std::atomic<bool> done{false};
        std::optional<std::string> reply;
        HostCommandServer::SendFailure problem;
        std::thread client([&] {
            reply = HostCommandServer::send(h.path(), c.sent, problem);
            done = true;
        });
        EXPECT_TRUE(h.pumpUntil([&] { return done.load(); }));
        client.join();
        ASSERT_TRUE(reply) << problem.text;
        EXPECT_EQ(*reply, "reply " + std::to_string(c.line.size()));
        EXPECT_EQ(h.lines.back(), c.line);
    }
    EXPECT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == 0; }));
}

TEST(HostCommandServer, ClosesIdleConnectionsAtTheIdleLimit) {
    ServerHarness h;
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(h.connectRaw());
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == 4; }));
    h.mainActor.advance(4999ms);
    h.pump();
    for (int fd : idle) EXPECT_FALSE(closedByServer(fd));
    h.mainActor.advance(1ms);
    h.pump();
    EXPECT_EQ(h.server->openConnections(), 0u);
    for (int fd : idle) {
        EXPECT_TRUE(closedByServer(fd));
        ::close(fd);
    }
    EXPECT_TRUE(h.lines.empty());
}

// Four idle connections of the same user used to lock every real command out
// until the idle limit: once idle for the grace, the connection idle longest
// gives a peer beyond the limit its place, so a real command is always served.
TEST(HostCommandServer, APeerBeyondTheLimitClosesTheConnectionIdleLongest) {
    ServerHarness h;
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(h.connectRaw());
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == idle.size(); }));
        h.mainActor.advance(100ms);
    }
    // The oldest one still typing is not the longest idle any more.
    ASSERT_EQ(::send(idle[0], "rec", 3, 0), 3);
    h.pump();
    h.mainActor.advance(100ms);
    // Every one of them has been idle for the grace by now.
    h.mainActor.advance(CommandPeerRoom::kIdleGrace);

    const auto reply = h.command("receivers");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "reply 9");
    EXPECT_EQ(h.lines, (std::vector<std::string>{"receivers"}));
    EXPECT_TRUE(h.pumpUntil([&] { return closedByServer(idle[1]); }));
    for (int fd : {idle[0], idle[2], idle[3]}) EXPECT_FALSE(closedByServer(fd));
    EXPECT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == 3; }));

    // Three left: one more fits without closing anybody.
    ASSERT_TRUE(h.command("status"));
    for (int fd : {idle[0], idle[2], idle[3]}) EXPECT_FALSE(closedByServer(fd));

    // Full again: the next real command closes the next one idle longest,
    // not the one that sent part of its line later.
    idle.push_back(h.connectRaw());
    ASSERT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == 4; }));
    ASSERT_TRUE(h.command("status"));
    EXPECT_TRUE(h.pumpUntil([&] { return closedByServer(idle[2]); }));
    for (int fd : {idle[0], idle[3], idle[4]}) EXPECT_FALSE(closedByServer(fd));
    for (int fd : idle) ::close(fd);
}

// A crowd of commands used to be turned away: each peer beyond the limit
// closed a connection that had only just come, its line still unread, so of
// 1,000 parallel commands four were answered. Each waits its turn instead.
TEST(HostCommandServer, ACrowdOfCommandsIsAnsweredInTurn) {
    ServerHarness h;
    constexpr int kClients = 100;
    std::atomic<int> done{0};
    std::vector<std::optional<std::string>> replies(kClients);
    std::vector<std::string> problems(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            replies[i] = HostCommandServer::send(h.path(), "receivers", problems[i]);
            ++done;
        });
    }
    EXPECT_TRUE(h.pumpUntil([&] { return done.load() == kClients; }));
    for (auto& client : clients) client.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(replies[i], std::optional<std::string>("reply 9")) << i << ": " << problems[i];
    }
    EXPECT_EQ(h.lines.size(), std::size_t{kClients});
    EXPECT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == 0; }));
}

// Idle peers hold a real command back for the grace at most, and only then
// is the one idle longest closed for it.
TEST(HostCommandServer, IdlePeersGiveTheirPlaceOnlyOnceIdleForTheGrace) {
    ServerHarness h;
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(h.connectRaw());
        ASSERT_GE(idle.back(), 0);
        ASSERT_TRUE(h.pumpUntil([&] { return h.server->openConnections() == idle.size(); }));
        h.mainActor.advance(1ms);
    }
    std::atomic<bool> done{false};
    std::optional<std::string> reply;
    std::thread client([&] {
        std::string problem;
        reply = HostCommandServer::send(h.path(), "receivers", problem);
        done = true;
    });
    h.mainActor.advance(CommandPeerRoom::kIdleGrace - 5ms);
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (std::chrono::steady_clock::now() < until) h.pump();
    EXPECT_FALSE(done.load());
    for (int fd : idle) EXPECT_FALSE(closedByServer(fd));

    h.mainActor.advance(2ms);
    EXPECT_TRUE(h.pumpUntil([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(reply, std::optional<std::string>("reply 9"));
    EXPECT_TRUE(h.pumpUntil([&] { return closedByServer(idle[0]); }));
    for (int fd : {idle[1], idle[2], idle[3]}) EXPECT_FALSE(closedByServer(fd));
    for (int fd : idle) ::close(fd);
}

// Out of descriptors, the command socket used to spin at full speed while a
// client waited. It waits between accepts on the main actor instead (50 ms,
// doubling up to 1 s), with nothing else to run meanwhile, says so once, and
// serves the client once a descriptor frees.
TEST(HostCommandServer, OutOfDescriptorsAcceptsAgainOnlyAfterEachWait) {
    ServerHarness h;
    // Its socket is made before the shortage: connecting takes none more.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    h.path().copy(address.sun_path, sizeof address.sun_path - 1);
    // Runs the server's ready handlers one by one; how many ran before it
    // had nothing left to do, or the bound when it never stops.
    auto handlersUntilIdle = [&] {
        int ran = 0;
        while (ran < 10'000 && h.context.poll_one() > 0) ++ran;
        h.context.restart();
        return ran;
    };
    {
        DescriptorShortage shortage;
        ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        ASSERT_EQ(::send(waiting, "receivers\n", 10, 0), 10);

        const std::vector<std::chrono::milliseconds> expected = {50ms,  100ms,  200ms, 400ms,
                                                                 800ms, 1000ms, 1000ms};
        for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
            // One failed accept and its wait, then nothing until the wait is
            // over; a server that spins runs handlers without end.
            int ran = 0;
            const auto giveUp = std::chrono::steady_clock::now() + 30s;
            while (h.runner.delays().size() < attempt + 1 && ran < 10'000 &&
                   std::chrono::steady_clock::now() < giveUp) {
                ran += handlersUntilIdle();
                std::this_thread::yield();
            }
            EXPECT_LE(ran, 4) << "attempt " << attempt;
            ASSERT_EQ(h.runner.delays().size(), attempt + 1) << "attempt " << attempt;
            EXPECT_EQ(h.runner.delays()[attempt], expected[attempt]) << "attempt " << attempt;
            h.mainActor.advance(expected[attempt] - 1ms);
            EXPECT_EQ(handlersUntilIdle(), 0) << "attempt " << attempt;
            h.mainActor.advance(1ms);
        }
        EXPECT_LE(handlersUntilIdle(), 4);
        ASSERT_EQ(h.runner.delays().size(), expected.size() + 1);
        EXPECT_EQ(h.runner.delays().back(), 1000ms);
        EXPECT_EQ(h.shortages, 1);
        EXPECT_TRUE(h.lines.empty());

        // One for the peer's socket and one the kernel takes before it looks
        // for a waiting peer.
        shortage.release(2);
        h.mainActor.advance(1000ms);
        ASSERT_TRUE(h.pumpUntil([&] { return h.lines.size() == 1; }));
    }
    EXPECT_EQ(h.lines.front(), "receivers");
    char reply[32] = {};
    EXPECT_GT(::recv(waiting, reply, sizeof reply, 0), 0);
    EXPECT_STREQ(reply, "reply 9\n");
    ::close(waiting);

    // From the first success on it accepts without waiting.
    const auto waits = h.runner.delays().size();
    ASSERT_TRUE(h.command("status"));
    EXPECT_EQ(h.runner.delays().size(), waits + 1);  // only the new peer's idle timer
    EXPECT_EQ(h.shortages, 1);
}

TEST(HostCommandServer, RefusesAPeerOfAnotherUser) {
    // The socket's mode already keeps other users out; the credential check
    // holds even when the mode does not, as for a peer the mode lets in.
    ServerHarness h(static_cast<unsigned>(::getuid()) + 1);
    const int fd = h.connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "receivers\n", 10, 0), 10);
    EXPECT_TRUE(h.pumpUntil([&] { return closedByServer(fd); }));
    ::close(fd);
    EXPECT_TRUE(h.lines.empty());

    if (::getuid() != 0) GTEST_SKIP() << "changing to another user needs root";
    ServerHarness open;
    ::chmod(open.root.c_str(), 0755);
    ::chmod(open.path().c_str(), 0666);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        const int peer = open.connectRaw();
        if (peer < 0) ::_exit(4);
        if (::send(peer, "receivers\n", 10, 0) != 10) ::_exit(5);
        ::_exit(closedByServer(peer, 0) ? 0 : 6);
    }
    int status = 0;
    EXPECT_TRUE(open.pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(open.lines.empty());
}

TEST(HostCommandServer, OneHostPerSocketAndOnlyAStaleSocketIsReplaced) {
    ServerHarness h;
    std::error_code error;
    auto second = HostCommandServer::listen(
        h.context, h.mainActor, {h.path(), 4, 5s, {}, {}},
        [](const std::string&) { return std::string(); }, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(error, std::errc::address_in_use);

    // A socket file left by a host that is gone.
    const std::string stale = (h.root / "stale.sock").string();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        stale.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    auto replacing = HostCommandServer::listen(
        h.context, h.mainActor, {stale, 4, 5s, {}, {}},
        [](const std::string&) { return std::string(); }, error);
    EXPECT_TRUE(replacing) << error.message();

    // Any other file at the path stays as it is.
    const std::string regular = (h.root / "notes.txt").string();
    std::ofstream(regular) << "keep me";
    auto refused = HostCommandServer::listen(
        h.context, h.mainActor, {regular, 4, 5s, {}, {}},
        [](const std::string&) { return std::string(); }, error);
    EXPECT_FALSE(refused);
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_TRUE(fs::is_regular_file(regular));
}

// `quorvel-host-headless VERB` prints the host's reply and exits 1 when the
// host refused the verb, 0 when it took it, so a script can tell the two.
TEST(HostCommandServer, TheForwarderExitsNonZeroWhenTheHostRefused) {
    ServerHarness h;
    std::error_code error;
    auto refusing = HostCommandServer::listen(
        h.context, h.mainActor, {(h.root / "refusing.sock").string(), 4, 5s, {}, {}},
        [](const std::string& line) {
            return line == "sound on" ? std::string("오류: 준비된 스피커가 없습니다.")
                                      : std::string("접수됨 · 컴퓨터 소리 전송을 끕니다.");
        },
        error);
    ASSERT_TRUE(refusing) << error.message();
    struct Case {
        std::vector<std::string> verb;
        int status;
        std::string printed;
    };
    const Case cases[] = {
        {{"sound", "on"}, 1, "오류: 준비된 스피커가 없습니다.\n"},
        {{"sound", "off"}, 0, "접수됨 · 컴퓨터 소리 전송을 끕니다.\n"},
    };
    for (const auto& c : cases) {
        const fs::path printed = h.root / "printed.txt";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (std::FILE* out = std::fopen(printed.c_str(), "w")) {
                ::dup2(::fileno(out), STDOUT_FILENO);
            }
            const std::string socket = (h.root / "refusing.sock").string();
            std::vector<const char*> arguments = {QUORVEL_HOST_EXECUTABLE, "--command-socket",
                                                  socket.c_str()};
            for (const auto& word : c.verb) arguments.push_back(word.c_str());
            arguments.push_back(nullptr);
            ::execv(QUORVEL_HOST_EXECUTABLE, const_cast<char* const*>(arguments.data()));
            ::_exit(127);
        }
        int status = -1;
        ASSERT_TRUE(h.pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.verb[1];
        std::ifstream in(printed);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, c.printed);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
