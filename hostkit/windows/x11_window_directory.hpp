#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/clock.hpp"
#include "hostkit/windows/window_directory.hpp"

namespace quorvel {

// The top-level windows of an X server as its window manager publishes them
// (EWMH): the stacking and client lists, each window's _NET_WM_PID,
// _NET_WM_WINDOW_TYPE, WM_CLASS, _NET_WM_STATE and frame extents, the active
// window and the window tree. Properties of the wrong type, format or length
// count as absent; a window destroyed while it is asked about is skipped.
//
// Requests go through the window manager (_NET_MOVERESIZE_WINDOW with
// north-west gravity, _NET_WM_STATE, _NET_ACTIVE_WINDOW, all as a pager)
// when one names itself, else straight to the server (ConfigureWindow).
//
// Every reply is awaited with a poll of at most replyTimeout on the given
// clock, so a server that another client has grabbed delays the host but
// never holds it. Main actor; the directory owns its connection. The
// activation observer runs on a thread of its own with a second connection.
class X11WindowDirectory final : public WindowDirectory {
public:
    // At most this many windows are looked at, whatever a list claims.
    static constexpr std::size_t maximumWindows = 4096;
    static constexpr std::uint64_t replyTimeoutNanoseconds = 250'000'000;

    // Without a clock, the system's.
    explicit X11WindowDirectory(const std::optional<std::string>& display,
                                const Clock* clock = nullptr);
    ~X11WindowDirectory() override;
    X11WindowDirectory(const X11WindowDirectory&) = delete;
    X11WindowDirectory& operator=(const X11WindowDirectory&) = delete;

    bool isConnected() const;

    bool isReachable() override { return isConnected(); }
    bool hasWindowManager() override;
    std::vector<std::uint32_t> windowsTopFirst() override;
    std::vector<std::uint32_t> clientList() override;
    std::optional<std::int32_t> processOf(std::uint32_t window) override;
    std::optional<Kind> kindOf(std::uint32_t window) override;
    std::optional<std::uint32_t> activeWindow() override;
    std::optional<WindowFrame> frameOf(std::uint32_t window) override;
    std::optional<WindowClass> classOf(std::uint32_t window) override;
    WindowStates statesOf(std::uint32_t window) override;
    std::optional<std::uint32_t> rootWindow() override;
    std::vector<std::uint32_t> childrenOf(std::uint32_t window) override;
    bool isClientWindow(std::uint32_t window) override;
    bool isProcessAlive(std::int32_t processID) override;
    std::optional<std::int32_t> resize(std::uint32_t window, std::uint32_t width,
                                       std::uint32_t height) override;
    std::optional<std::int32_t> move(std::uint32_t window, std::int32_t x, std::int32_t y) override;
    std::optional<std::int32_t> removeStates(std::uint32_t window, WindowStates states) override;
    void activate(std::uint32_t window) override;
    bool awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) override;
    void observeActivations(std::function<void(std::int32_t)> observer) override;

    struct Session;

private:
    std::optional<std::string> display_;
    SystemClock systemClock_;
    const Clock& clock_;
    std::unique_ptr<Session> session_;
    std::atomic<bool> stopping_{false};
    std::thread observer_;
};

}  // namespace quorvel
