/*
 * Runs a dbus-daemon on a socket in a fresh temporary folder and holds one sd-bus connection to
 * it. The constructor polls through waitFor until that connection starts, and address_ is set only
 * then. hasOwner uses the same connection, which client() lends out while this object keeps
 * ownership.
 */
#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/child_process.hpp"

namespace quorvel::test {

// A session bus of one test's own, in a folder of its own, and a client
// connection to it for the test's questions. address() is empty when the
// daemon did not come up.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
        char pattern[] = "/tmp/quorvel-bus-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        const std::string address = "unix:path=" + (directory_ / "bus").string();
        // With --nofork the daemon stays the started child itself, so killing that child ends the
        // bus.
        if (!daemon_.start(ChildProcess::program(
                {"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                 "--nopidfile", "--address=" + address})))
            return;
        const bool listening = waitFor(
            [&] {
                if (!std::filesystem::exists(directory_ / "bus")) return false;
                sd_bus* bus = nullptr;
                if (sd_bus_new(&bus) < 0) return false;
                // Being a bus client makes the start send the Hello that a message bus requires,
                // so it has to be set before sd_bus_start. A failed attempt drops its connection,
                // and the next one makes a new object.
                const bool started = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                                     sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
                if (started) {
                    client_ = bus;
                } else {
                    sd_bus_flush_close_unref(bus);
                }
                return started;
            },
            std::chrono::seconds(60));
        if (listening) address_ = address;
    }
    // The connection is flushed and closed while the daemon still runs, and the folder goes last.
    ~PrivateSessionBus() {
        if (client_) sd_bus_flush_close_unref(client_);
        daemon_.kill();
        std::error_code ignored;
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }
    const std::filesystem::path& directory() const { return directory_; }
    sd_bus* client() const { return client_; }

    // False can also mean that there is no connection or that the call failed. The flag is an int
    // because sd-bus stores a D-Bus boolean in an int, not a bool.
    bool hasOwner(const char* name) const {
        if (!client_) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int has = 0;
        if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name) >= 0)
            sd_bus_message_read(reply, "b", &has);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return has != 0;
    }

    // Waits for another process to come up or answer, within a generous
    // bound; never a timing assertion.
    static bool waitFor(const std::function<bool()>& ready, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A last try counts a condition that came true during the final sleep, and gives a zero
        // bound one check. With 60 s and 50 ms sleeps, at most 1200 tries come before it.
        return ready();
    }

private:
    std::filesystem::path directory_;
    ChildProcess daemon_;
    std::string address_;
    sd_bus* client_ = nullptr;
};

}  // namespace quorvel::test
