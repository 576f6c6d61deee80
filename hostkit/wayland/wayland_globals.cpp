#include "hostkit/wayland/wayland_globals.hpp"

#include <wayland-client.h>

#include <algorithm>

namespace quorvel {
namespace {

using Globals = std::map<std::string, std::uint32_t>;

void announced(void* data, wl_registry*, std::uint32_t, const char* interface,
               std::uint32_t version) {
    auto& globals = *static_cast<Globals*>(data);
    std::uint32_t& highest = globals[interface];
    highest = std::max(highest, version);
}

void withdrawn(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{announced, withdrawn};

}  // namespace

std::optional<Globals> readWaylandGlobals(const std::optional<std::string>& display) {
    wl_display* connection = wl_display_connect(display ? display->c_str() : nullptr);
    if (connection == nullptr) return std::nullopt;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(connection);
    std::optional<Globals> result;
    if (registry != nullptr) {
        wl_registry_add_listener(registry, &kListener, &globals);
        if (wl_display_roundtrip(connection) >= 0) result = std::move(globals);
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(connection);
    return result;
}

}  // namespace quorvel
