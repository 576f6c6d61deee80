#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/private_sway_session.hpp"

namespace quorvel::test {

// The display fixture (tools/display-fixture) fullscreen on one output of a
// private sway (or another compositor): it paints the software display's pattern with the serial
// number given and logs the input it receives, one line each. Under root it
// reaches nobody's sway by the socket's path, with a runtime folder of its
// own. started() tells whether it said "ready" within a generous bound.
class DisplayFixtureWindow {
public:
    DisplayFixtureWindow(const std::string& executable, const PrivateSwaySession& sway,
                         const std::string& output, std::uint32_t serialNumber,
                         std::chrono::seconds bound = std::chrono::seconds(60))
        : DisplayFixtureWindow(executable, sway.waylandDisplay(), sway.directory(), output,
                               serialNumber, bound) {}
    // On any compositor's socket (`waylandDisplay`, an absolute path), with
    // its files in a folder of its own under `folder`.
    DisplayFixtureWindow(const std::string& executable, const std::string& waylandDisplay,
                         const std::filesystem::path& folder, const std::string& output,
                         std::uint32_t serialNumber,
                         std::chrono::seconds bound = std::chrono::seconds(60)) {
        const std::filesystem::path base = folder / ("fixture-" + output);
        runtime_ = base / "run";
        log_ = base / "fixture.log";
        errors_ = base / "fixture.errors";
        std::error_code ignored;
        std::filesystem::create_directories(runtime_, ignored);
        ::chmod(runtime_.c_str(), 0700);
        ChildProcess::Options options;
        options.arguments = {executable, "--output", output, "--serial",
                             std::to_string(serialNumber)};
        options.set = {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + waylandDisplay,
                       "XDG_RUNTIME_DIR=" + runtime_.string(),
                       "QT_WAYLAND_DISABLE_WINDOWDECORATION=1",
                       // Qt's and the font libraries' caches live as long as the process.
                       "ASAN_OPTIONS=detect_leaks=0"};
        options.unset = {"DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR"};
        options.output = log_;
        options.errors = errors_;
        process_.start(options);
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (process_.running() && linesContaining(readText(log_), "ready ").empty()) {
            if (std::chrono::steady_clock::now() >= deadline || process_.wait({})) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        started_ = process_.running() && !linesContaining(readText(log_), "ready ").empty();
    }
    DisplayFixtureWindow(const DisplayFixtureWindow&) = delete;
    DisplayFixtureWindow& operator=(const DisplayFixtureWindow&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return process_.pid(); }
    void signal(int number) const { process_.signal(number); }
    // What went wrong, for a failure's message.
    std::string errors() const { return readText(errors_); }

    std::vector<std::string> lines() const { return linesContaining(readText(log_), ""); }

    // Waits until a line at or after index `from` begins with `start`; its
    // index, or nothing once `bound` has passed.
    std::optional<std::size_t> waitForLine(
        std::string_view start, std::size_t from,
        std::chrono::seconds bound = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            const std::vector<std::string> all = lines();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (all[i].rfind(start, 0) == 0) return i;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::filesystem::path runtime_;
    std::filesystem::path log_;
    std::filesystem::path errors_;
    ChildProcess process_;
    bool started_ = false;
};

}  // namespace quorvel::test
