#pragma once

#include <map>

#include "hostkit/windows/window_lookup.hpp"

namespace quorvel {

// Windows a test or a machine without a desktop describes itself.
class InProcessWindowDirectory final : public WindowDirectory {
public:
    struct Window {
        std::uint32_t id = 0;
        std::optional<std::int32_t> process;
        std::optional<Kind> kind = Kind::plain;
        std::optional<WindowFrame> frame;
    };

    std::vector<Window> windows;  // topmost first
    std::optional<std::uint32_t> active;

    std::vector<std::uint32_t> windowsTopFirst() override;
    std::optional<std::int32_t> processOf(std::uint32_t window) override;
    std::optional<Kind> kindOf(std::uint32_t window) override;
    std::optional<std::uint32_t> activeWindow() override { return active; }
    std::optional<WindowFrame> frameOf(std::uint32_t window) override;

private:
    const Window* find(std::uint32_t id) const;
};

}  // namespace quorvel
