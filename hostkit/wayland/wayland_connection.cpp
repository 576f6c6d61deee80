#include "hostkit/wayland/wayland_connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace quorvel {
namespace {

using Output = WaylandConnection::Output;

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}

void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    auto& output = *static_cast<Output*>(data);
    output.pixelWidth = width;
    output.pixelHeight = height;
}

void outputDone(void* data, wl_output*) {
    static_cast<Output*>(data)->done = true;
}

void outputScale(void*, wl_output*, std::int32_t) {}

void outputName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name;
}

void outputDescription(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{outputGeometry, outputMode, outputDone,
                                             outputScale,    outputName, outputDescription};

int milliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {}

std::unique_ptr<WaylandConnection> WaylandConnection::open(
    const std::optional<std::string>& display, std::chrono::milliseconds timeout) {
    wl_display* connection = wl_display_connect(display ? display->c_str() : nullptr);
    if (connection == nullptr) return nullptr;
    std::unique_ptr<WaylandConnection> self(new WaylandConnection(connection));
    self->registry_ = wl_display_get_registry(connection);
    if (self->registry_ == nullptr) return nullptr;
    static constexpr wl_registry_listener listener{&WaylandConnection::announced,
                                                   &WaylandConnection::withdrawn};
    wl_registry_add_listener(self->registry_, &listener, self.get());
    // The globals, then every output's properties.
    if (!self->roundtrip(timeout) || !self->roundtrip(timeout)) return nullptr;
    return self;
}

WaylandConnection::~WaylandConnection() {
    for (auto& output : outputs_) {
        if (output->proxy != nullptr) wl_output_release(output->proxy);
    }
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void WaylandConnection::announced(void* data, wl_registry*, std::uint32_t name,
                                  const char* interface, std::uint32_t version) {
    auto& self = *static_cast<WaylandConnection*>(data);
    self.globals_.push_back({name, interface, version});
    if (self.globals_.back().interface == wl_output_interface.name) {
        self.bindOutput(name, version);
    }
}

void WaylandConnection::withdrawn(void* data, wl_registry*, std::uint32_t name) {
    auto& self = *static_cast<WaylandConnection*>(data);
    std::erase_if(self.globals_, [&](const Global& global) { return global.name == name; });
    std::erase_if(self.outputs_, [&](const std::unique_ptr<Output>& output) {
        if (output->global != name) return false;
        wl_output_release(output->proxy);
        return true;
    });
}

void WaylandConnection::bindOutput(std::uint32_t name, std::uint32_t version) {
    // Before version 4 an output has no name to find it by.
    if (version < WL_OUTPUT_NAME_SINCE_VERSION) return;
    auto output = std::make_unique<Output>();
    output->global = name;
    output->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry_, name, &wl_output_interface, WL_OUTPUT_NAME_SINCE_VERSION));
    wl_output_add_listener(output->proxy, &kOutputListener, output.get());
    outputs_.push_back(std::move(output));
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t lowestVersion,
                              std::uint32_t highestVersion) {
    for (const Global& global : globals_) {
        if (global.interface != interface.name || global.version < lowestVersion) continue;
        return wl_registry_bind(registry_, global.name, &interface,
                                std::min(global.version, highestVersion));
    }
    return nullptr;
}

void* WaylandConnection::bindGlobal(std::uint32_t name, const wl_interface& interface,
                                    std::uint32_t version) {
    return wl_registry_bind(registry_, name, &interface, version);
}

const WaylandConnection::Output* WaylandConnection::output(const std::string& name) const {
    for (const auto& output : outputs_) {
        if (output->done && output->name == name) return output.get();
    }
    return nullptr;
}

bool WaylandConnection::lost() const {
    return wl_display_get_error(display_) != 0;
}

bool WaylandConnection::dispatch(std::chrono::milliseconds timeout) {
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd wait{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
    if (ready > 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
        if (ready < 0 && errno != EINTR) return false;
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

bool WaylandConnection::dispatchUntil(const std::function<bool()>& done,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (lost() || std::chrono::steady_clock::now() >= deadline) return false;
        if (!dispatch(std::chrono::milliseconds(milliseconds(deadline)))) return false;
    }
    return !lost();
}

bool WaylandConnection::roundtrip(std::chrono::milliseconds timeout) {
    bool answered = false;
    wl_callback* callback = wl_display_sync(display_);
    static constexpr wl_callback_listener listener{
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &answered);
    const bool ok = dispatchUntil([&] { return answered; }, timeout);
    wl_callback_destroy(callback);
    return ok;
}

}  // namespace quorvel
