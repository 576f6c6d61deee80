#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/clock.hpp"
#include "hostkit/windows/window_directory.hpp"

namespace quorvel {

// Windows a test or a machine without a desktop describes itself, with a
// scripted window manager: each window says how its requests are answered
// (refused, ignored, undone by the client, answered late or never). Time
// passes only on the given manual clock, and only inside awaitChange, as far
// as the awaited answer or the deadline.
class InProcessWindowDirectory final : public WindowDirectory {
public:
    // How the window manager and the client answer a window's requests.
    struct Answers {
        std::optional<std::int32_t> resizeError;  // the server refuses
        std::optional<std::int32_t> moveError;
        bool keepsSize = false;              // size hints: the size stays
        bool movesBack = false;              // the client puts it back a moment later
        bool keepsStates = false;            // stays maximized
        std::chrono::milliseconds delay{0};  // each change applies this late
        bool neverAnswers = false;           // nothing applies, nothing is reported
    };

    struct Window {
        std::uint32_t id = 0;
        std::optional<std::int32_t> process;
        std::optional<Kind> kind = Kind::plain;
        std::optional<WindowFrame> frame;
        std::optional<WindowClass> windowClass;
        WindowStates states;
        Answers answers;
        // Children in the tree (bottom first), and whether it is a client
        // window rather than a frame.
        std::vector<std::uint32_t> children;
        bool client = true;
    };

    explicit InProcessWindowDirectory(ManualClock* clock = nullptr) : clock_(clock) {}

    bool reachable = true;
    bool windowManager = true;
    std::vector<Window> windows;         // the stacking list, topmost first
    std::vector<std::uint32_t> clients;  // client list order; empty: stacking order
    std::optional<std::uint32_t> active;
    std::optional<std::uint32_t> root;
    std::vector<std::int32_t> deadProcesses;
    // Every request, in order: "resize 7 640x480", "move 7 10,20",
    // "unmaximize 7", "activate 7".
    std::vector<std::string> requests;

    Window* find(std::uint32_t id);
    // A user's click: the window becomes active and the observer hears of it.
    void userActivates(std::uint32_t window);

    bool isReachable() override { return reachable; }
    bool hasWindowManager() override { return windowManager; }
    std::vector<std::uint32_t> windowsTopFirst() override;
    std::vector<std::uint32_t> clientList() override;
    std::optional<std::int32_t> processOf(std::uint32_t window) override;
    std::optional<Kind> kindOf(std::uint32_t window) override;
    std::optional<std::uint32_t> activeWindow() override { return active; }
    std::optional<WindowFrame> frameOf(std::uint32_t window) override;
    std::optional<WindowClass> classOf(std::uint32_t window) override;
    WindowStates statesOf(std::uint32_t window) override;
    std::optional<std::uint32_t> rootWindow() override { return root; }
    std::vector<std::uint32_t> childrenOf(std::uint32_t window) override;
    bool isClientWindow(std::uint32_t window) override;
    bool isProcessAlive(std::int32_t processID) override;
    std::optional<std::int32_t> resize(std::uint32_t window, std::uint32_t width,
                                       std::uint32_t height) override;
    std::optional<std::int32_t> move(std::uint32_t window, std::int32_t x, std::int32_t y) override;
    std::optional<std::int32_t> removeStates(std::uint32_t window, WindowStates states) override;
    void activate(std::uint32_t window) override;
    bool awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) override;
    void observeActivations(std::function<void(std::int32_t)> observer) override {
        observer_ = std::move(observer);
    }

private:
    struct Change {
        std::uint32_t window = 0;
        std::uint64_t at = 0;
        std::function<void(Window&)> apply;
    };

    std::uint64_t now() const { return clock_ ? clock_->uptimeNanoseconds() : 0; }
    void schedule(Window& window, std::function<void(Window&)> apply,
                  std::chrono::milliseconds later = {});
    void applyDue();

    ManualClock* clock_;
    std::vector<Change> changes_;
    std::function<void(std::int32_t)> observer_;
};

}  // namespace quorvel
