#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One client connection to a Wayland compositor with its registry: the
// globals it announces, and every wl_output (version 4, which names it)
// bound with its name and current mode. Waits are bounded by the caller's
// timeout, so a compositor that stops answering never holds a thread. Not
// thread-safe: the owner's thread only.
class WaylandConnection {
public:
    struct Global {
        std::uint32_t name = 0;
        std::string interface;
        std::uint32_t version = 0;
    };
    struct Output {
        std::uint32_t global = 0;
        wl_output* proxy = nullptr;
        std::string name;
        std::int32_t pixelWidth = 0;  // current mode
        std::int32_t pixelHeight = 0;
        bool done = false;  // every property arrived at least once
    };

    // `display` is a socket name in XDG_RUNTIME_DIR or an absolute path
    // (WAYLAND_DISPLAY when absent). Nothing when the compositor does not
    // answer a first round trip of the registry and the outputs.
    static std::unique_ptr<WaylandConnection> open(const std::optional<std::string>& display,
                                                   std::chrono::milliseconds timeout);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    const std::vector<Global>& globals() const { return globals_; }
    // Binds the first global of `interface` at the lower of its version and
    // `highestVersion`; nullptr when none is announced or too old.
    void* bind(const wl_interface& interface, std::uint32_t lowestVersion,
               std::uint32_t highestVersion);
    // Binds the global of that name, for interfaces a compositor announces
    // once per object (one per output).
    void* bindGlobal(std::uint32_t name, const wl_interface& interface, std::uint32_t version);
    // The bound output of that name, while the compositor shows it.
    const Output* output(const std::string& name) const;
    const std::vector<std::unique_ptr<Output>>& outputs() const { return outputs_; }

    // Reads and dispatches what the compositor sent, waiting at most
    // `timeout` for the first of it; false once the connection broke.
    bool dispatch(std::chrono::milliseconds timeout);
    // Dispatches until `done` holds; false when the time ran out or the
    // connection broke first.
    bool dispatchUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool roundtrip(std::chrono::milliseconds timeout);
    // Whether the connection broke (the compositor went away or sent a
    // protocol error).
    bool lost() const;

private:
    explicit WaylandConnection(wl_display* display);
    static void announced(void* data, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void withdrawn(void* data, wl_registry*, std::uint32_t name);
    void bindOutput(std::uint32_t name, std::uint32_t version);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::vector<Global> globals_;
    std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace quorvel
