// What display sessions leave behind in the headless host: the shipped host
// (software displays, its own private Secret Service) and the simulated
// receiver binary on loopback. The receiver pairs once with the code, then
// connects again by trusted resumption; each session streams its extended
// display for a while and is disconnected, and the host's resident memory is
// read from /proc between sessions. The bound: after 60 sessions, once the
// host is idle again, its RSS is at most its idle RSS before the first
// session plus 30 MB. The receiver admits at most 5 connections from one
// address per minute (its guard against floods), so the sessions run in
// bursts of 5 and the road waits for that window to let the next one in; 60
// sessions take about 12 minutes. QUORVEL_BENCH_SESSIONS and QUORVEL_BENCH_STREAM_SECONDS
// change the count (60) and each session's streaming time (2 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless/host_command_server.hpp"
#include "core/support/uuid.hpp"
#include "tests/hostkit/secrets/private_secret_service.hpp"
#include "tests/support/child_process.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kAllowedGrowthMegabytes = 30;
constexpr auto kBound = 60s;
// What the simulated receiver admits from one address: 5 connections within
// any 60 s. A little margin keeps the host's dial clear of the window's edge.
constexpr std::size_t kAdmittedPerWindow = 5;
constexpr auto kAdmissionWindow = 60s + 1s;

int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

// The process's resident set or its peak, in megabytes; 0 when unknown.
double statusMegabytes(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0;
}

class Road {
public:
    Road() {
        work_ = fs::temp_directory_path() / ("qv-memory-" + Uuid::random().lowercasedString());
        for (const char* folder : {"home", "run", "config/quorvel", "receiver"}) {
            fs::create_directories(work_ / folder);
        }
        fs::permissions(work_ / "run", fs::perms::owner_all);
        // New receivers ask for the display alone.
        std::ofstream(work_ / "config/quorvel/defaults.json")
            << R"({"version":1,"values":{"Quorvel.Host.NewDeviceSessionPreset.v1":)"
            << R"({"string":"displayOnly"}}})";
        environment_ = {
            "HOME=" + (work_ / "home").string(), "XDG_RUNTIME_DIR=" + (work_ / "run").string(),
            "XDG_CONFIG_HOME=" + (work_ / "config").string(), "QUORVEL_DISPLAY_BACKEND=software"};
        socket_ = (work_ / "run" / "host.sock").string();
    }
    ~Road() {
        host_.kill();
        receiver_.kill();
        if (keep_) {
            std::fprintf(stderr, "the programs' logs are kept in %s\n", work_.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(work_, ignored);
    }
    // Keeps the folder with both programs' logs, to read why a session failed.
    void keep() { keep_ = true; }

    // Empty when both programs run; otherwise why not.
    std::string start() {
        receiver_.start({{QUORVEL_RECEIVER_SIM, "--listen", "127.0.0.1", "--port", "0",
                          "--auto-approve", "--native-size", "1280x720", "--refresh", "60",
                          "--trust-dir", (work_ / "receiver").string()},
                         environment_,
                         {"DISPLAY", "WAYLAND_DISPLAY"},
                         file("receiver.out"),
                         file("receiver.err")});
        if (!test::waitForLines(file("receiver.out"), "listening on port", kBound)) {
            return "the receiver did not listen: " + test::readText(file("receiver.err"));
        }
        const std::string listening =
            test::linesContaining(test::readText(file("receiver.out")), "listening on port")
                .front();
        const std::string port = listening.substr(listening.rfind(' ') + 1);
        host_.start({{QUORVEL_HOST_HEADLESS, "--headless", "--typed-address-port", port,
                      "--command-socket", socket_},
                     environment_,
                     {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"},
                     file("host.out"),
                     file("host.err")});
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::string problem;
        while (!HostCommandServer::send(socket_, "receivers", problem)) {
            if (std::chrono::steady_clock::now() > deadline) return "the host did not answer";
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // One session: connect (with the code the first time), stream, disconnect.
    std::string session(int number, std::chrono::seconds streaming) {
        waitForAdmission();
        command("connect 127.0.0.1");
        if (number == 1) {
            if (!test::waitForLines(file("receiver.out"), "QUORVEL-PAIRING-CODE", kBound)) {
                return "no pairing code";
            }
            const std::string line =
                test::linesContaining(test::readText(file("receiver.out")), "QUORVEL-PAIRING-CODE")
                    .front();
            command("code " + line.substr(line.rfind(' ') + 1));
        }
        const auto before = static_cast<std::size_t>(number - 1);
        // The host's own word that the receiver shows the stream. The display
        // row's "확장 화면 사용 중" is no signal: under load the first quality
        // line can replace it before the row is printed.
        if (!test::waitForLines(file("host.out"), "의 첫 화면과 입력 경로를 확인했습니다.", kBound,
                                before)) {
            const bool refused = !test::linesContaining(test::readText(file("receiver.out")),
                                                        "refused by the admission limits")
                                      .empty();
            return "session " + std::to_string(number) + " did not stream" +
                   (refused ? ": the receiver refused the connection by its admission limits" : "");
        }
        std::this_thread::sleep_for(streaming);
        const std::string rows = command("receivers");
        const auto at = rows.find("connected: ");
        const std::string row =
            at == std::string::npos ? std::string() : rows.substr(at, rows.find(" | ", at) - at);
        if (row.size() < 36) return "session " + std::to_string(number) + " is gone";
        const std::string id = row.substr(row.size() - 36);
        command("disconnect " + id);
        if (!test::waitForLines(file("receiver.out"), "session ended", kBound, before)) {
            return "session " + std::to_string(number) + " did not end";
        }
        return {};
    }

    pid_t hostPID() const { return host_.pid(); }

private:
    // Holds the next connection back until the receiver's window admits it;
    // a refused one would only end in a timeout.
    void waitForAdmission() {
        const auto now = std::chrono::steady_clock::now();
        while (!connections_.empty() && now - connections_.front() >= kAdmissionWindow) {
            connections_.pop_front();
        }
        if (connections_.size() >= kAdmittedPerWindow) {
            std::this_thread::sleep_until(connections_.front() + kAdmissionWindow);
            connections_.pop_front();
        }
        connections_.push_back(std::chrono::steady_clock::now());
    }

    fs::path file(const std::string& name) const { return work_ / name; }
    std::string command(const std::string& line) {
        std::string problem;
        const auto reply = HostCommandServer::send(socket_, line, problem);
        return reply ? *reply : std::string();
    }

    fs::path work_;
    std::vector<std::string> environment_;
    std::string socket_;
    test::ChildProcess receiver_;
    test::ChildProcess host_;
    std::deque<std::chrono::steady_clock::time_point> connections_;
    bool keep_ = false;
};

void StreamSessionsGiveTheirMemoryBack(benchmark::State& state) {
    const int sessions = fromEnvironment("QUORVEL_BENCH_SESSIONS", 60);
    const auto streaming = std::chrono::seconds(fromEnvironment("QUORVEL_BENCH_STREAM_SECONDS", 2));
    for (auto _ : state) {
        test::PrivateSecretService secrets;
        if (secrets.failure()) {
            state.SkipWithError(("private Secret Service: " + *secrets.failure()).c_str());
            return;
        }
        Road road;
        if (const auto problem = road.start(); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        // Settled: every start-up allocation is made.
        std::this_thread::sleep_for(3s);
        const double idle = statusMegabytes(road.hostPID(), "VmRSS");
        double highest = idle;
        std::vector<double> after;
        for (int n = 1; n <= sessions; ++n) {
            if (const auto problem = road.session(n, streaming); !problem.empty()) {
                road.keep();
                state.SkipWithError(problem.c_str());
                return;
            }
            highest = std::max(highest, statusMegabytes(road.hostPID(), "VmHWM"));
            after.push_back(statusMegabytes(road.hostPID(), "VmRSS"));
        }
        // The last session's release runs after its goodbye.
        std::this_thread::sleep_for(3s);
        const double final = statusMegabytes(road.hostPID(), "VmRSS");
        state.counters["sessions"] = sessions;
        state.counters["idle_rss_mb"] = idle;
        state.counters["peak_rss_mb"] = highest;
        state.counters["rss_after_1_mb"] = after.front();
        state.counters["rss_after_10_mb"] = after[std::min<std::size_t>(9, after.size() - 1)];
        state.counters["rss_after_all_mb"] = final;
        state.counters["growth_mb"] = final - idle;
        if (final - idle > kAllowedGrowthMegabytes) {
            const std::string text = "grew by " + std::to_string(final - idle) + " MB over " +
                                     std::to_string(sessions) + " sessions (bound " +
                                     std::to_string(kAllowedGrowthMegabytes) + " MB)";
            state.SkipWithError(text.c_str());
        }
    }
}
BENCHMARK(StreamSessionsGiveTheirMemoryBack)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace quorvel
