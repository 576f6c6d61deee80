#include "hostkit/windows/in_process_window_directory.hpp"

namespace quorvel {

const InProcessWindowDirectory::Window* InProcessWindowDirectory::find(std::uint32_t id) const {
    for (const Window& window : windows)
        if (window.id == id) return &window;
    return nullptr;
}

std::vector<std::uint32_t> InProcessWindowDirectory::windowsTopFirst() {
    std::vector<std::uint32_t> ids;
    for (const Window& window : windows) ids.push_back(window.id);
    return ids;
}

std::optional<std::int32_t> InProcessWindowDirectory::processOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->process : std::nullopt;
}

std::optional<WindowDirectory::Kind> InProcessWindowDirectory::kindOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->kind : std::nullopt;
}

std::optional<WindowFrame> InProcessWindowDirectory::frameOf(std::uint32_t id) {
    const Window* window = find(id);
    return window ? window->frame : std::nullopt;
}

}  // namespace quorvel
