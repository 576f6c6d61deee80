#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/private_x_server.hpp"
#include "tests/support/window_manager_wait.hpp"

namespace quorvel::test {

// A private desktop for input tests: Xvfb, openbox managing it, and the
// input fixture client (tools/input-fixture) whose window covers `geometry`
// and logs every motion, button and key it receives. ready() is false with
// `problem` saying why when any part did not come up.
class PrivateInputDesktop {
public:
    // `withWindowManager` false leaves openbox out, for tests whose keys it
    // would take as its own shortcuts.
    PrivateInputDesktop(std::string screen, std::string fixtureExecutable, std::string geometry,
                        bool withWindowManager = true)
        : server_(std::move(screen)) {
        if (server_.display().empty()) {
            problem = "Xvfb did not start";
            return;
        }
        const std::string display = "DISPLAY=" + server_.display();
        if (withWindowManager) startWindowManager(display);
        if (!problem.empty()) return;
        startFixture(display, std::move(fixtureExecutable), std::move(geometry));
    }

private:
    void startWindowManager(const std::string& display) {
        if (::access("/usr/bin/openbox", X_OK) != 0) {
            problem = "openbox is not installed";
            return;
        }
        ChildProcess::Options manager;
        manager.arguments = {"/usr/bin/openbox", "--sm-disable"};
        manager.set = {display};
        manager.unset = {"WAYLAND_DISPLAY"};
        windowManager_.start(manager);
        if (!waitForWindowManager(server_.display(), windowManager_))
            problem = "openbox did not take the screen";
    }

    void startFixture(const std::string& display, std::string fixtureExecutable,
                      std::string geometry) {
        folder_ =
            std::filesystem::temp_directory_path() /
            ("quorvel-input-" + std::to_string(::getpid()) + "-" + server_.display().substr(1));
        std::filesystem::create_directories(folder_);
        log_ = folder_ / "fixture.log";
        std::filesystem::remove(log_);
        ChildProcess::Options client;
        client.arguments = {std::move(fixtureExecutable), "--geometry", std::move(geometry)};
        client.set = {display};
        client.output = log_;
        client.errors = folder_ / "fixture.err";
        fixture_.start(client);
        if (!waitForLines(log_, "ready ", std::chrono::seconds(60))) {
            // What the fixture said, for the next look.
            problem = "the input fixture did not show its window on " + server_.display() +
                      "; fixture.err: " + readText(folder_ / "fixture.err");
            return;
        }
        ready_ = true;
    }

public:
    ~PrivateInputDesktop() {
        fixture_.kill();
        windowManager_.kill();
        server_.terminate();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return server_.display(); }
    const PrivateXServer& server() const { return server_; }

    // The fixture's lines so far that begin with `kind` ("motion",
    // "button-press", "key-press", ...).
    std::vector<std::string> lines(std::string_view kind) const {
        std::vector<std::string> found;
        for (const auto& line : linesContaining(readText(log_), kind)) {
            if (line.starts_with(kind)) found.push_back(line);
        }
        return found;
    }
    // Waits until more than `before` lines contain `part`.
    bool waitFor(std::string_view part, std::size_t before = 0) const {
        return waitForLines(log_, part, std::chrono::seconds(30), before);
    }

    std::string problem;

private:
    PrivateXServer server_;
    ChildProcess windowManager_;
    ChildProcess fixture_;
    std::filesystem::path folder_;
    std::filesystem::path log_;
    bool ready_ = false;
};

}  // namespace quorvel::test
