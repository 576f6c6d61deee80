#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/clock.hpp"
#include "hostkit/windows/window_directory.hpp"

namespace quorvel {

class SwayIpcClient;

// The windows of sway as its IPC tells them (get_tree): a window is a view,
// its identifier the view's con_id, with its pid, app_id (or X11 class under
// XWayland), its rectangles, focus and fullscreen state. sway lays tiled
// windows out itself: a move to a point on another output moves the window
// there (`[con_id=N] move container to output NAME`), where it takes its
// place in that output's layout; a floating window moves to the point
// (`move absolute position`) and resizes; a tiled one keeps the size its
// layout gives it. Coordinates are points from the top-left corner of the
// computer's main output (`mainOutput` names it; empty: the leftmost, then
// topmost, active output), as the receivers' displays are placed. The tree is
// read at most every 20 ms, and each request waits at most 250 ms. Main
// actor, except the activation observer, which polls on a connection and
// thread of its own.
class SwayWindowDirectory final : public WindowDirectory {
public:
    static constexpr std::chrono::milliseconds kReplyWait{250};

    SwayWindowDirectory(std::string socketPath, std::function<std::string()> mainOutput,
                        const Clock* clock = nullptr);
    ~SwayWindowDirectory() override;
    SwayWindowDirectory(const SwayWindowDirectory&) = delete;
    SwayWindowDirectory& operator=(const SwayWindowDirectory&) = delete;

    bool isReachable() override;
    bool hasWindowManager() override { return true; }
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
    void observeActivations(std::function<void(std::int32_t processID)> observer) override;

    // sway's refusal of a command.
    static constexpr std::int32_t commandRefused = 1;

    struct Node {
        std::uint32_t id = 0;
        std::string type;  // root, output, workspace, con, floating_con
        std::string name;
        std::int32_t pid = 0;
        bool focused = false;
        bool floating = false;
        bool fullscreen = false;
        std::int32_t x = 0, y = 0, width = 0, height = 0;                          // absolute
        std::int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;  // in the node
        std::string appID, instance, className;
        std::vector<std::uint32_t> children;  // tiled, then floating
        std::vector<std::uint32_t> focus;     // most recently focused first
        std::uint32_t output = 0;             // the output node it lies on
        bool view() const { return pid > 0 && (type == "con" || type == "floating_con"); }
        bool operator==(const Node&) const = default;
    };
    struct Tree {
        std::uint32_t root = 0;
        std::map<std::uint32_t, Node> nodes;
        // The main output's top-left corner, absolute.
        std::int32_t originX = 0, originY = 0;
    };

private:
    // The tree, read again when older than 20 ms or a request changed it.
    const Tree* tree();
    std::optional<Tree> readTree(SwayIpcClient& client);
    bool connect();
    std::optional<std::int32_t> run(const std::string& command);
    const Node* view(std::uint32_t window);
    void watchActivations();

    const std::string socketPath_;
    const std::function<std::string()> mainOutput_;
    SystemClock systemClock_;
    const Clock& clock_;
    std::unique_ptr<SwayIpcClient> client_;
    std::optional<std::chrono::steady_clock::time_point> lastConnect_;
    std::optional<Tree> tree_;
    std::chrono::steady_clock::time_point readAt_{};

    std::mutex observerLock_;
    std::function<void(std::int32_t)> observer_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
};

}  // namespace quorvel
