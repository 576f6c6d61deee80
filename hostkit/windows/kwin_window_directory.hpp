#pragma once

#include <condition_variable>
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

struct org_kde_plasma_window;
struct org_kde_plasma_window_management;

namespace quorvel {

class WaylandConnection;

// The name of KWin's output that holds a point of KWin's layout, if any;
// asked on the main actor.
using KwinOutputAt = std::function<std::optional<std::string>(std::int32_t x, std::int32_t y)>;

// KDE Plasma's windows as KWin's window management
// (org_kde_plasma_window_management, version 15 or later) tells them, on a
// connection of the directory's own: each window's process, application,
// states, place in KWin's layout (its frame, title bar included, so frame
// extents are 0) and stacking. KWin moves a window only onto an output
// (`send_to_output`, keeping its place relative to the output), so a move
// names the output that would hold the window's centre at the asked place,
// and where the window then lies shows in a later read; it resizes none, so a resize is refused. A
// thread of the directory's own reads what KWin sends and keeps it, wakes
// awaitChange() and tells activations. Window identifiers are the
// directory's own, from 1, never reused. Main actor, except
// observeActivations' observer (the directory's thread).
class KwinWindowDirectory final : public WindowDirectory {
public:
    // The refusal a resize gets: KWin's window management moves no edge.
    static constexpr std::int32_t resizeRefused = 1;
    // A move to a place no output holds, or to an output KWin no longer has.
    static constexpr std::int32_t noOutputThere = 2;

    // Nothing when the compositor does not answer or offers no window
    // management of version 15. `clock` defaults to the system's.
    static std::shared_ptr<KwinWindowDirectory> open(
        const std::optional<std::string>& waylandDisplay, KwinOutputAt outputAt,
        const Clock* clock = nullptr);
    ~KwinWindowDirectory() override;
    KwinWindowDirectory(const KwinWindowDirectory&) = delete;
    KwinWindowDirectory& operator=(const KwinWindowDirectory&) = delete;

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
    std::optional<std::uint32_t> rootWindow() override { return std::nullopt; }
    std::vector<std::uint32_t> childrenOf(std::uint32_t) override { return {}; }
    bool isClientWindow(std::uint32_t window) override;
    bool isProcessAlive(std::int32_t processID) override;
    std::optional<std::int32_t> resize(std::uint32_t window, std::uint32_t width,
                                       std::uint32_t height) override;
    std::optional<std::int32_t> move(std::uint32_t window, std::int32_t x, std::int32_t y) override;
    std::optional<std::int32_t> removeStates(std::uint32_t window, WindowStates states) override;
    void activate(std::uint32_t window) override;
    bool awaitChange(std::uint32_t window, std::uint64_t deadlineNanoseconds) override;
    void observeActivations(std::function<void(std::int32_t processID)> observer) override;

    // The output KWin shows most of the window on, by its centre; nothing
    // for a window it does not know.
    std::optional<std::string> outputOf(std::uint32_t window);

private:
    struct Window {
        std::uint32_t id = 0;
        std::string uuid;
        org_kde_plasma_window* proxy = nullptr;
        std::optional<std::int32_t> pid;
        std::string appID;
        std::string resourceName;
        std::uint32_t state = 0;
        std::optional<WindowFrame> frame;
        bool ready = false;  // its initial state came
        std::uint64_t changes = 0;
        KwinWindowDirectory* owner = nullptr;
    };
    friend struct KwinWindowEvents;

    KwinWindowDirectory(std::unique_ptr<WaylandConnection> connection,
                        org_kde_plasma_window_management* management, KwinOutputAt outputAt,
                        const Clock* clock);
    void run();
    // Under mutex_: the window of that identifier that KWin still shows.
    Window* find(std::uint32_t window);
    bool flushLocked();
    void forget(Window& window);

    SystemClock systemClock_;
    const Clock& clock_;
    const KwinOutputAt outputAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<WaylandConnection> connection_;  // under mutex_, read by run()
    org_kde_plasma_window_management* management_ = nullptr;
    std::map<std::uint32_t, std::unique_ptr<Window>> windows_;
    std::vector<std::string> stacking_;  // bottom first, by uuid
    std::uint32_t nextID_ = 1;
    bool lost_ = false;
    std::vector<std::int32_t> activated_;  // to tell, once the lock is let go
    std::function<void(std::int32_t)> observer_;
    std::mutex observerLock_;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace quorvel
