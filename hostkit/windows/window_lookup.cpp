#include "hostkit/windows/window_lookup.hpp"

#include <algorithm>

namespace quorvel {

std::vector<std::uint32_t> WindowLookup::windowsOf(std::int32_t processID) {
    std::vector<std::uint32_t> windows;
    if (processID < 1) return windows;
    for (std::uint32_t window : directory_.windowsTopFirst()) {
        if (directory_.processOf(window) != processID) continue;
        if (directory_.kindOf(window) != WindowDirectory::Kind::plain) continue;
        windows.push_back(window);
    }
    return windows;
}

std::optional<std::uint32_t> WindowLookup::focusedWindow(std::int32_t processID) {
    std::vector<std::uint32_t> windows = windowsOf(processID);
    if (windows.empty()) return std::nullopt;
    std::optional<std::uint32_t> active = directory_.activeWindow();
    if (active && std::find(windows.begin(), windows.end(), *active) != windows.end())
        return active;
    return windows.front();
}

std::optional<std::uint32_t> WindowLookup::window(std::int32_t processID, int index) {
    if (index < 0) return std::nullopt;
    std::vector<std::uint32_t> windows = windowsOf(processID);
    if (static_cast<std::size_t>(index) >= windows.size()) return std::nullopt;
    return windows[static_cast<std::size_t>(index)];
}

int WindowLookup::windowCount(std::int32_t processID) {
    return static_cast<int>(windowsOf(processID).size());
}

}  // namespace quorvel
