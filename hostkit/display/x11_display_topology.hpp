#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/task_runner.hpp"
#include "hostkit/display/display_topology.hpp"

struct xcb_connection_t;

namespace quorvel {

// The X server's RandR 1.5 monitors, on a connection of its own. The main
// display is the primary monitor (else the first listed), as the virtual
// display bridge names it; monitors whose name begins with the bridge's
// prefix are the host's own and never count. Changes: RandR screen-change
// and notify events, read by a watcher thread that only wakes the main
// actor, and a look once a second, because Xvfb tells nothing when another
// client adds or deletes a monitor. A burst of events waits `settle` and is
// then one look; the handler runs only when the reading differs from the one
// it last reported. A lost connection reads as code 13 from then on. Main
// actor only, except the watcher thread, which touches nothing but the
// connection's event queue.
class X11DisplayTopology final : public DisplayTopology,
                                 public std::enable_shared_from_this<X11DisplayTopology> {
public:
    static constexpr std::chrono::seconds kLookInterval{1};
    static constexpr std::chrono::milliseconds kSettle{100};

    // `display` as in $DISPLAY; absent: $DISPLAY. Starts watching at once.
    static std::shared_ptr<X11DisplayTopology> open(const std::optional<std::string>& display,
                                                    MainActor& mainActor);
    ~X11DisplayTopology() override;
    X11DisplayTopology(const X11DisplayTopology&) = delete;
    X11DisplayTopology& operator=(const X11DisplayTopology&) = delete;

    DisplayTopologyReading read() override;
    void setChangeHandler(std::function<void()> handler) override;

    // Round trips of read() and the looks so far; a benchmark's yardstick.
    std::uint64_t lookCount() const { return lookCount_; }

private:
    struct PassKey {};

public:
    X11DisplayTopology(PassKey, const std::optional<std::string>& display, MainActor& mainActor);

private:
    void start();
    void watch();
    void scheduleLook(std::chrono::nanoseconds delay);
    void scheduleInterval();
    void look();
    bool connected() const;
    // Atom names are fixed for a server's run; each is asked once.
    void learnNames(const std::vector<std::uint32_t>& atoms);

    MainActor& mainActor_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t randrFirstEvent_ = 0;
    int wakeFd_ = -1;
    std::thread watcher_;
    std::atomic<bool> lookPending_{false};
    TaskHandle interval_;
    std::map<std::uint32_t, std::string> names_;
    std::function<void()> handler_;
    std::optional<DisplayTopologyReading> reported_;
    std::uint64_t lookCount_ = 0;
};

}  // namespace quorvel
