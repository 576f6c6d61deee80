#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// The globals a Wayland compositor announces, interface name to highest
// version, after one round trip on a connection of its own. `display` is a
// socket name in XDG_RUNTIME_DIR or an absolute path (WAYLAND_DISPLAY when
// absent); nothing when the compositor does not answer. Any thread.
std::optional<std::map<std::string, std::uint32_t>> readWaylandGlobals(
    const std::optional<std::string>& display);

}  // namespace quorvel
