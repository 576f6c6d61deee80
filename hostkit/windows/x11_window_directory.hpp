#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hostkit/windows/window_lookup.hpp"

namespace quorvel {

// The top-level windows of an X server as its window manager publishes them
// (EWMH): the stacking list (else the client list), each window's
// _NET_WM_PID and _NET_WM_WINDOW_TYPE, the active window and the frame
// extents. Properties of the wrong type, format or length count as absent; a
// window destroyed while it is asked about is skipped. Main actor; the
// directory owns its connection.
class X11WindowDirectory final : public WindowDirectory {
public:
    // At most this many windows are looked at, whatever a list claims.
    static constexpr std::size_t maximumWindows = 4096;

    explicit X11WindowDirectory(const std::optional<std::string>& display);
    ~X11WindowDirectory() override;
    X11WindowDirectory(const X11WindowDirectory&) = delete;
    X11WindowDirectory& operator=(const X11WindowDirectory&) = delete;

    bool isConnected() const;

    std::vector<std::uint32_t> windowsTopFirst() override;
    std::optional<std::int32_t> processOf(std::uint32_t window) override;
    std::optional<Kind> kindOf(std::uint32_t window) override;
    std::optional<std::uint32_t> activeWindow() override;
    std::optional<WindowFrame> frameOf(std::uint32_t window) override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace quorvel
