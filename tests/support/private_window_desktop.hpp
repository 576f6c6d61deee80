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
            if (!waitForWindowManager()) {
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
        auto process = std::make_unique<ChildProcess>(options);
        Client client;
        client.pid = process->pid();
        clients_.push_back(std::move(process));
        if (!waitForLines(log, "ready ", std::chrono::seconds(60))) {
            problem = "a fixture client did not map its window; it printed: " + readText(log);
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
    std::string fixture_;
    ChildProcess windowManager_;
    std::vector<std::unique_ptr<ChildProcess>> clients_;
    std::filesystem::path folder_;
    bool ready_ = false;
};

}  // namespace quorvel::test
