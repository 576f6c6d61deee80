/*
 * Starts a Python service on a private bus, polls it until it answers, and only then publishes the
 * bus address. After that, tests steer it with blocking calls over the bus's own client
 * connection: control() serves requests where success is the whole answer, call() those that
 * return data. A call that fails shows as false, zero or an empty list, not as an exception.
 */
#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/private_session_bus.hpp"

#ifndef QUORVEL_FAKE_MUTTER_SCRIPT
#error "QUORVEL_FAKE_MUTTER_SCRIPT names tests/support/fake_mutter.py"
#endif

namespace quorvel::test {

// A private session bus with tests/support/fake_mutter.py on it, answering
// as Mutter's recording and display services do, and the test's handle on
// its control interface. address() is empty when either did not come up;
// it is ready once Mutter's three names are owned and GetCurrentState
// answers.
class FakeMutterSession {
public:
    // Each early return leaves `address_` empty, which is the sign of failure. The arguments given
    // are passed on to the script after its path.
    explicit FakeMutterSession(std::vector<std::string> arguments = {}) {
        if (bus_.address().empty() || ::access("/usr/bin/python3", X_OK) != 0) return;
        ChildProcess::Options options;
        options.arguments = {"/usr/bin/python3", QUORVEL_FAKE_MUTTER_SCRIPT};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.set = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
        options.errors = bus_.directory() / "fake-mutter.log";
        if (!mutter_.start(options)) return;
        const bool ready = PrivateSessionBus::waitFor(
            [&] {
                // Checked first so that no call is sent before the service has its name; a poll
                // that fails here is simply tried again.
                if (!mutter_.running() || !bus_.hasOwner("org.gnome.Mutter.DisplayConfig"))
                    return false;
                sd_bus_error error = SD_BUS_ERROR_NULL;
                sd_bus_message* reply = nullptr;
                const int result = sd_bus_call_method(
                    bus_.client(), "org.gnome.Mutter.DisplayConfig",
                    "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                    "GetCurrentState", &error, &reply, "");
                // Released on each poll, successful or not. Both calls accept a reply or an error
                // that was never filled in.
                sd_bus_message_unref(reply);
                sd_bus_error_free(&error);
                return result >= 0;
            },
            std::chrono::seconds(60));
        if (ready) address_ = bus_.address();
    }
    FakeMutterSession(const FakeMutterSession&) = delete;
    FakeMutterSession& operator=(const FakeMutterSession&) = delete;

    const std::string& address() const { return address_; }
    PrivateSessionBus& bus() { return bus_; }
    std::string log() const { return readText(bus_.directory() / "fake-mutter.log"); }

    bool setFault(const std::string& fault) { return control("SetFault", "s", fault.c_str()); }
    bool setVersion(std::int32_t version) { return control("SetVersion", "i", version); }
    bool setLayoutMode(std::uint32_t mode) { return control("SetLayoutMode", "u", mode); }
    // What a consumer that negotiated the stream of `node` makes Mutter do.
    bool negotiate(std::uint32_t node, std::int32_t width, std::int32_t height) {
        return control("Negotiate", "uii", node, width, height);
    }
    bool closeSession(const std::string& remoteDesktopSession) {
        return control("CloseSession", "s", remoteDesktopSession.c_str());
    }
    bool addMonitor(const std::string& connector, std::int32_t x, std::int32_t y,
                    std::int32_t width, std::int32_t height) {
        return control("AddMonitor", "siiii", connector.c_str(), x, y, width, height);
    }
    bool moveMonitor(const std::string& connector, std::int32_t x, std::int32_t y) {
        return control("MoveMonitor", "sii", connector.c_str(), x, y);
    }
    // Zero can mean that no session is open or that the call failed.
    std::uint32_t sessionCount() {
        std::uint32_t count = 0;
        sd_bus_message* reply = call("SessionCount");
        if (reply) sd_bus_message_read(reply, "u", &count);
        sd_bus_message_unref(reply);
        return count;
    }
    std::vector<std::string> calls() {
        std::vector<std::string> names;
        sd_bus_message* reply = call("ListCalls");
        char** list = nullptr;
        // Reading the list allocates the array and each string in it, and the caller owns them
        // all. Hence the strings are freed one by one after copying, then the array. The pointer
        // may stay null, so it is tested too.
        if (reply && sd_bus_message_read_strv(reply, &list) >= 0 && list) {
            for (char** entry = list; *entry; ++entry) {
                names.emplace_back(*entry);
                std::free(*entry);
            }
            std::free(list);
        }
        sd_bus_message_unref(reply);
        return names;
    }
    // Mutter killed: its names leave the bus.
    void kill() { mutter_.kill(); }

private:
    // The arguments pass through a C variadic call that cannot check them, so they must match
    // `types` in number and kind: "sii" takes a C string and two 32-bit integers. That is why
    // callers pass c_str() and not the string itself.
    template <class... Arguments>
    bool control(const char* member, const char* types, Arguments... arguments) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(
            bus_.client(), "org.gnome.Mutter.DisplayConfig", "/org/quorvel/FakeMutter",
            "org.quorvel.FakeMutter.Control", member, &error, &reply, types, arguments...);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return result >= 0;
    }
    // For members without arguments. The caller owns the reply and must unref it; it is null when
    // the call failed.
    sd_bus_message* call(const char* member) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus_.client(), "org.gnome.Mutter.DisplayConfig",
                           "/org/quorvel/FakeMutter", "org.quorvel.FakeMutter.Control", member,
                           &error, &reply, "");
        sd_bus_error_free(&error);
        return reply;
    }

    // Declared before the process so that it is built first and destroyed last: the bus is there
    // for as long as the process's handle is.
    PrivateSessionBus bus_;
    ChildProcess mutter_;
    std::string address_;
};

}  // namespace quorvel::test
