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
        if (!waitForWindowManager()) problem = "openbox did not take the screen";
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
    // openbox names itself on the root window once it manages the screen.
    bool waitForWindowManager() {
        xcb_connection_t* c = xcb_connect(server_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const char* name = "_NET_SUPPORTING_WM_CHECK";
        auto* interned = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t check = interned ? interned->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(interned);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool managed = false;
        while (!managed && std::chrono::steady_clock::now() < deadline &&
               windowManager_.running()) {
            auto* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            managed = reply && xcb_get_property_value_length(reply) == 4;
            std::free(reply);
            if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        xcb_disconnect(c);
        return managed;
    }

    PrivateXServer server_;
    ChildProcess windowManager_;
    ChildProcess fixture_;
    std::filesystem::path folder_;
    std::filesystem::path log_;
    bool ready_ = false;
};

}  // namespace quorvel::test
