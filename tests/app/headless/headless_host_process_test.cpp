#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/presenters/host_command_channel.hpp"
#include "core/support/uuid.hpp"
#include "tests/hostkit/secrets/private_secret_service.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct HostRun {
    std::string firstStatus;
    std::string errors;
    bool exitedCleanly = false;
};

// Runs the real host as a child process with `root`/config as its
// configuration folder and this process's session bus (a private Secret
// Service's), without a display server; stops it with SIGTERM once it
// printed its first status. `environment` changes the child's variables last.
HostRun runHost(const fs::path& root, const std::function<void()>& environment = {}) {
    HostRun run;
    int output[2];
    if (::pipe(output) != 0) return run;
    const fs::path errors = root / "stderr.txt";
    pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        if (std::FILE* err = std::fopen(errors.c_str(), "w")) ::dup2(::fileno(err), STDERR_FILENO);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_SESSION_TYPE");
        ::unsetenv("QUORVEL_DISPLAY_BACKEND");
        if (environment) environment();
        ::execl(QUORVEL_HOST_EXECUTABLE, QUORVEL_HOST_EXECUTABLE, "--headless",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);

    FILE* lines = ::fdopen(output[0], "r");
    char buffer[4096];
    if (lines && std::fgets(buffer, sizeof buffer, lines) != nullptr) run.firstStatus = buffer;
    ::kill(child, SIGTERM);
    while (lines && std::fgets(buffer, sizeof buffer, lines) != nullptr) {
    }
    if (lines) std::fclose(lines);
    int status = 0;
    if (::waitpid(child, &status, 0) == child) {
        run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    run.errors = readAll(errors);
    return run;
}

// The host keeps its identity in the Secret Service: every test that runs it
// to its status gives it a private one, unlocked.
class HeadlessHostWithKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (secrets_.failure()) {
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("private Secret Service: " + *secrets_.failure());
        }
    }
    test::PrivateSecretService secrets_;
};

// It must start, print its status, and stop in order on SIGTERM.
TEST_F(HeadlessHostWithKeyring, StartsPrintsItsStatusAndStopsCleanlyOnSigterm) {
    fs::path root = fs::temp_directory_path() / ("qv-host-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");

    HostRun run = runHost(root);
    EXPECT_EQ(run.firstStatus.rfind("status: ", 0), 0u) << run.firstStatus;
    EXPECT_EQ(run.firstStatus.find("키링"), std::string::npos) << run.firstStatus;
    EXPECT_TRUE(run.exitedCleanly) << run.errors;
    EXPECT_EQ(run.errors.find("identity: "), std::string::npos) << run.errors;
    EXPECT_TRUE(fs::exists(root / "config" / "quorvel" / "defaults.json"));
    fs::remove_all(root);
}

// Whatever stands at the settings path, the host starts, names the problem,
// stops in order on SIGTERM and leaves what it found.
TEST_F(HeadlessHostWithKeyring, StartsAndStopsWhateverStandsAtTheSettingsPath) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> make;
        // In the settings line on standard error; empty for none.
        std::string problem;
        std::function<void(const fs::path& folder)> check;
    };
    const Case cases[] = {
        {"values nested far too deep",
         [](const fs::path& folder) {
             std::string text = R"({"version":1,"values":{"Quorvel.Layout.A":)";
             for (int i = 0; i < 100'000; ++i) text += R"({"dictionary":{"m":)";
             text += R"({"string":"leaf"})";
             for (int i = 0; i < 100'000; ++i) text += "}}";
             std::ofstream(folder / "defaults.json") << text << "}}";
         },
         "중첩",
         [](const fs::path& folder) {
             bool keptAside = false;
             for (const auto& entry : fs::directory_iterator(folder)) {
                 keptAside |=
                     entry.path().filename().string().starts_with("defaults.json.damaged-");
             }
             EXPECT_TRUE(keptAside);
         }},
        {"a FIFO",
         [](const fs::path& folder) {
             ASSERT_EQ(::mkfifo((folder / "defaults.json").c_str(), 0600), 0);
         },
         "일반 파일이 아닌",
         [](const fs::path& folder) {
             struct stat info {};
             ASSERT_EQ(::lstat((folder / "defaults.json").c_str(), &info), 0);
             EXPECT_TRUE(S_ISFIFO(info.st_mode));
         }},
        {"a symbolic link",
         [](const fs::path& folder) {
             std::ofstream(folder / "kept.json")
                 << R"({"version":1,"values":{"Quorvel.Host.TouchInputEnabled":{"bool":false}}})";
             fs::create_symlink("kept.json", folder / "defaults.json");
         },
         "",
         [](const fs::path& folder) {
             EXPECT_TRUE(fs::is_symlink(folder / "defaults.json"));
             const std::string text = readAll(folder / "kept.json");
             EXPECT_NE(text.find("Quorvel.Host.TouchInputEnabled"), std::string::npos) << text;
             EXPECT_NE(text.find("Quorvel.Host.DeviceID"), std::string::npos) << text;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root =
            fs::temp_directory_path() / ("qv-host-" + Uuid::random().lowercasedString());
        const fs::path folder = root / "config" / "quorvel";
        fs::create_directories(folder);
        c.make(folder);

        HostRun run = runHost(root);
        EXPECT_EQ(run.firstStatus.rfind("status: ", 0), 0u) << run.firstStatus;
        EXPECT_TRUE(run.exitedCleanly) << run.errors;
        if (c.problem.empty()) {
            EXPECT_EQ(run.errors.find("settings: "), std::string::npos) << run.errors;
        } else {
            EXPECT_NE(run.errors.find("settings: "), std::string::npos) << run.errors;
            EXPECT_NE(run.errors.find(c.problem), std::string::npos) << run.errors;
        }
        c.check(folder);
        fs::remove_all(root);
    }
}

// The display backend decides whether the host may start: software displays
// where no X server answers, RandR monitors on the private X server, and a
// refusal with the runtime code in a Wayland session.
TEST_F(HeadlessHostWithKeyring, StartsOnlyWhereItsDisplayBackendIsUsable) {
    test::PrivateRandrXServer server;
    if (server.display().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
    const std::string display = server.display();
    struct Case {
        const char* what;
        std::function<void()> environment;
        bool refused;
    };
    const Case cases[] = {
        {"no display server", {}, false},
        {"private X server", [display] { ::setenv("DISPLAY", display.c_str(), 1); }, false},
        {"Wayland session, XWayland too",
         [display] {
             ::setenv("DISPLAY", display.c_str(), 1);
             ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
         },
         true},
        {"Wayland by session type", [] { ::setenv("XDG_SESSION_TYPE", "wayland", 1); }, true},
        {"software forced in a Wayland session",
         [] {
             ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
             ::setenv("QUORVEL_DISPLAY_BACKEND", "software", 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path root =
            fs::temp_directory_path() / ("qv-host-" + Uuid::random().lowercasedString());
        fs::create_directories(root / "config");
        HostRun run = runHost(root, c.environment);
        EXPECT_EQ(run.firstStatus.rfind("status: ", 0), 0u) << run.firstStatus;
        EXPECT_EQ(run.firstStatus.find("(진단 12)") != std::string::npos, c.refused)
            << run.firstStatus;
        EXPECT_EQ(run.firstStatus.find("연결 서비스를 시작하지 않았습니다") != std::string::npos,
                  c.refused)
            << run.firstStatus;
        EXPECT_TRUE(run.exitedCleanly) << run.errors;
        fs::remove_all(root);
    }
}

struct Finished {
    std::optional<int> status;
    std::string output;
    std::string errors;
};

// Runs the host with `arguments` to its end, with XDG_RUNTIME_DIR unset when
// `withoutRuntimeFolder`, on the session bus at `bus` (by default one that
// does not exist, as on a machine without a desktop).
Finished runToEnd(const fs::path& root, std::vector<std::string> arguments,
                  bool withoutRuntimeFolder = false, std::string bus = {}) {
    arguments.insert(arguments.begin(), QUORVEL_HOST_EXECUTABLE);
    auto options = test::ChildProcess::program(std::move(arguments));
    if (bus.empty()) bus = "unix:path=" + (root / "no-bus").string();
    options.set = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                   "DBUS_SESSION_BUS_ADDRESS=" + bus};
    if (withoutRuntimeFolder) {
        options.unset.push_back("XDG_RUNTIME_DIR");
    } else {
        options.set.push_back("XDG_RUNTIME_DIR=" + root.string());
    }
    options.unset.insert(options.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    options.output = root / "out.txt";
    options.errors = root / "err.txt";
    test::ChildProcess child(options);
    Finished finished;
    const auto status = child.wait(std::chrono::seconds(60));
    if (status && WIFEXITED(*status)) finished.status = WEXITSTATUS(*status);
    finished.output = readAll(root / "out.txt");
    finished.errors = readAll(root / "err.txt");
    return finished;
}

// The help names every flag and, from the command channel's own table, every
// verb with its meaning; what it does not know it refuses, pointing there.
TEST(HeadlessHostProcess, TheHelpListsEveryVerbAndWhatItDoesNotKnowPointsToIt) {
    const fs::path root =
        fs::temp_directory_path() / ("qv-help-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");

    const Finished help = runToEnd(root, {"--help"});
    ASSERT_EQ(help.status, 0) << help.errors;
    for (const char* flag : {"--headless", "--usbmux-socket PATH", "--typed-address-port N",
                             "--command-socket PATH"}) {
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag;
    }
    for (const auto& verb : HostCommandChannel::verbs) {
        const auto line = help.output.find("  " + std::string(verb.usage));
        ASSERT_NE(line, std::string::npos) << verb.usage;
        EXPECT_NE(help.output.find(std::string(verb.meaning), line), std::string::npos)
            << verb.usage;
    }

    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    // An unknown verb is refused in the host's own words, as every other
    // reply is, without asking a host.
    for (const Case& c : {Case{{"--frobnicate"}, "unknown option --frobnicate"},
                          Case{{"mac-speaker", "on"}, "오류: 알 수 없는 명령입니다. receivers, "},
                          Case{{"--typed-address-port", "0"}, "--typed-address-port"}}) {
        SCOPED_TRACE(c.arguments.front());
        const Finished refused = runToEnd(root, c.arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.errors.find(c.said), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("quorvel-host-headless --help"), std::string::npos)
            << refused.errors;
    }
    fs::remove_all(root);
}

// A verb sent while no host runs used to get "no host answers" and no more:
// the forwarder says that no host runs and how to start one, whether no
// socket is there or only the one a host that is gone left behind.
TEST(HeadlessHostProcess, AVerbWithNoHostRunningSaysHowToStartOne) {
    const fs::path root =
        fs::temp_directory_path() / ("qv-host-" + Uuid::random().lowercasedString());
    fs::create_directories(root);
    const fs::path socket = root / "host.sock";
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"no socket", [] {}},
        {"a socket left behind",
         [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(socket);
        c.make();
        const std::string line = std::string(QUORVEL_HOST_EXECUTABLE) + " --command-socket '" +
                                 socket.string() + "' connect 127.0.0.1 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string said;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
        EXPECT_NE(said.find("no host is running"), std::string::npos) << said;
        EXPECT_NE(said.find("start one with: quorvel-host-headless --headless --command-socket " +
                            socket.string()),
                  std::string::npos)
            << said;
    }
    fs::remove_all(root);
}

// Without a runtime folder there is no command socket: the host says so and
// what to do, and does not start.
TEST(HeadlessHostProcess, WithoutARuntimeFolderItSaysWhatIsMissingAndDoesNotStart) {
    const fs::path root =
        fs::temp_directory_path() / ("qv-nort-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");
    const Finished run = runToEnd(root, {"--headless"}, true);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("XDG_RUNTIME_DIR is not set"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("--command-socket PATH"), std::string::npos) << run.errors;
    EXPECT_EQ(run.output.find("status: "), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(root / "config" / "quorvel" / "defaults.json"));
    fs::remove_all(root);
}

// Without an unlocked Secret Service the host has no identity: it used to run
// on, unable to pair. It says what is missing and how to get it, and stops
// before any status, leaving no command socket behind.
TEST_F(HeadlessHostWithKeyring, WithoutAKeyringItSaysWhatIsMissingAndDoesNotStart) {
    const fs::path root =
        fs::temp_directory_path() / ("qv-nokr-" + Uuid::random().lowercasedString());
    struct Case {
        const char* what;
        std::function<std::string()> bus;
    };
    const Case cases[] = {
        {"no session bus", [] { return std::string(); }},
        {"a session bus without a Secret Service",
         [this] {
             secrets_.stopKeyring();
             const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
             return std::string(address ? address : "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root / "config");
        const std::string bus = c.bus();
        const Finished run = runToEnd(root, {"--headless"}, false, bus);
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find("identity: 잠금 해제된 키링(Secret Service)이 없어 호스트를 "
                                  "시작하지 않았습니다."),
                  std::string::npos)
            << run.errors;
        EXPECT_NE(run.errors.find("make run으로 시작하면 임시 키링을 엽니다."), std::string::npos)
            << run.errors;
        EXPECT_EQ(run.output.find("status: "), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(root / "quorvel-host.sock"));
    }
    fs::remove_all(root);
}

// A second attempt that failed as the first did used to print nothing, its
// line being the one printed already: each outcome prints its own line.
TEST_F(HeadlessHostWithKeyring, EachFailedAttemptPrintsItsLineThoughTheTextRepeats) {
    const fs::path root =
        fs::temp_directory_path() / ("qv-again-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");
    // A port of loopback that nobody listens on: each dial is refused.
    std::uint16_t port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    test::ChildProcess::Options options;
    options.arguments = {QUORVEL_HOST_EXECUTABLE, "--headless", "--typed-address-port",
                         std::to_string(port)};
    options.set = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                   "XDG_RUNTIME_DIR=" + root.string(), "QUORVEL_DISPLAY_BACKEND=software"};
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    options.output = root / "host.txt";
    options.errors = root / "host-errors.txt";
    test::ChildProcess host(options);
    ASSERT_TRUE(test::waitForLines(root / "host.txt", "status: ", std::chrono::seconds(60)))
        << readAll(root / "host-errors.txt");

    const std::string failed = "status: 수신기에 도달하지 못해 연결 시도를 종료했습니다.";
    for (std::size_t attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        const Finished connect = runToEnd(root, {"connect", "127.0.0.1"});
        EXPECT_EQ(connect.status, 0) << connect.output << connect.errors;
        EXPECT_TRUE(
            test::waitForLines(root / "host.txt", failed, std::chrono::seconds(60), attempt))
            << readAll(root / "host.txt");
    }
    host.signal(SIGTERM);
    EXPECT_TRUE(host.wait(std::chrono::seconds(60)).has_value());
    fs::remove_all(root);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The window verbs reach the running host's window transfer on its X
// server: with no receiver display there is nothing to recall, and a pull
// names a receiver that must be connected.
TEST_F(HeadlessHostWithKeyring, TheWindowVerbsAnswerWithTheHostsStatus) {
    test::PrivateRandrXServer server;
    if (server.display().empty())
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb with xrandr did not start");
    const fs::path root =
        fs::temp_directory_path() / ("qv-windows-" + Uuid::random().lowercasedString());
    fs::create_directories(root / "config");
    test::ChildProcess::Options options;
    options.arguments = {QUORVEL_HOST_EXECUTABLE, "--headless"};
    options.set = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                   "XDG_RUNTIME_DIR=" + root.string(), "DISPLAY=" + server.display(),
                   "QUORVEL_DISPLAY_BACKEND=x11"};
    options.unset = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    options.output = root / "host.txt";
    options.errors = root / "host-errors.txt";
    test::ChildProcess host(options);
    ASSERT_TRUE(test::waitForLines(root / "host.txt", "status: ", std::chrono::seconds(60)))
        << readAll(root / "host-errors.txt");

    const Finished recall = runToEnd(root, {"window-recall"});
    EXPECT_EQ(recall.status, 0) << recall.errors;
    EXPECT_NE(recall.output.find("창을 회수할 독립 확장 화면이 없습니다."), std::string::npos)
        << recall.output;
    const Finished pull = runToEnd(root, {"window-pull", Uuid::random().lowercasedString()});
    EXPECT_NE(pull.output.find("그 UUID의 기기는 연결되어 있지 않습니다."), std::string::npos)
        << pull.output << pull.errors;
    host.signal(SIGTERM);
    EXPECT_TRUE(host.wait(std::chrono::seconds(60)).has_value());
    fs::remove_all(root);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
