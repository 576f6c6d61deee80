#pragma once

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/private_x_server.hpp"
#include "tests/support/window_manager_wait.hpp"

namespace quorvel::test {

// A private desktop for window tests: Xvfb, openbox managing it unless told
// otherwise, and any number of input fixture clients (tools/input-fixture),
// each its own process with its own window. ready() is false, with
// `problem` saying why, when the server or the window manager did not come
// up.
class PrivateWindowDesktop {
public:
    struct Client {
        pid_t pid = 0;
        std::uint32_t window = 0;
    };

    PrivateWindowDesktop(std::string screen, std::string fixtureExecutable, bool withWindowManager)
        : server_(std::move(screen)), fixture_(std::move(fixtureExecutable)) {
        if (server_.display().empty()) {
            problem = "Xvfb did not start";
            return;
        }
        folder_ =
            std::filesystem::temp_directory_path() /
            ("quorvel-windows-" + std::to_string(::getpid()) + "-" + server_.display().substr(1));
        std::filesystem::create_directories(folder_);
        if (withWindowManager) {
            if (::access("/usr/bin/openbox", X_OK) != 0) {
                problem = "openbox is not installed";
                return;
            }
            ChildProcess::Options manager;
            manager.arguments = {"/usr/bin/openbox", "--sm-disable"};
            manager.set = {"DISPLAY=" + server_.display()};
            manager.unset = {"WAYLAND_DISPLAY"};
            windowManager_.start(manager);
            if (!waitForWindowManager(server_.display(), windowManager_)) {
                problem = "openbox did not take the screen";
                return;
            }
        }
        ready_ = true;
    }
    ~PrivateWindowDesktop() {
        clients_.clear();
        windowManager_.kill();
        server_.terminate();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return server_.display(); }
    const PrivateXServer& server() const { return server_; }

    // Starts a fixture client with these arguments (--geometry, --class,
    // --dialog, ...) and waits until its window is mapped; a zero window when
    // it did not come up.
    Client start(std::vector<std::string> arguments) {
        const std::filesystem::path log =
            folder_ / ("client-" + std::to_string(clients_.size()) + ".log");
        ChildProcess::Options options;
        options.arguments = {fixture_};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.set = {"DISPLAY=" + server_.display()};
        options.output = log;
        options.errors = folder_ / ("client-" + std::to_string(clients_.size()) + ".err");
        auto process = std::make_unique<ChildProcess>(options);
        Client client;
        client.pid = process->pid();
        clients_.push_back(std::move(process));
        if (!waitForLines(log, "ready ", std::chrono::seconds(60))) {
            problem = "a fixture client did not map its window; it printed: " + readText(log) +
                      readText(options.errors);
            return client;
        }
        const std::string text = readText(log);
        const auto at = text.find("window=0x");
        if (at != std::string::npos)
            client.window =
                static_cast<std::uint32_t>(std::strtoul(text.c_str() + at + 9, nullptr, 16));
        return client;
    }

    // Ends a client the way a crash would.
    void kill(const Client& client) {
        for (auto& process : clients_) {
            if (process->pid() == client.pid) process->kill();
        }
    }

    std::string problem;

private:
    PrivateXServer server_;
    std::string fixture_;
    ChildProcess windowManager_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
    std::filesystem::path folder_;
    bool ready_ = false;
};

}  // namespace quorvel::test
