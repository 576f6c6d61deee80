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
// and notify events, and a look once a second, because Xvfb tells nothing
// when another client adds or deletes a monitor. A burst of events waits
// `settle` and is then one look; the handler runs only when the reading
// differs from the one it last reported. The looks themselves run on a
// thread of the topology's own, which also reads the events, and each
// answer is waited for with a deadline: read() on the main actor gives the
// last reading the thread delivered and never waits on the server, also
// while another client holds it grabbed. A lost connection reads as code 13
// from then on. Main actor only, except that thread, which owns the
// connection once started.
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

    // Looks at the server so far; a benchmark's yardstick.
    std::uint64_t lookCount() const { return lookCount_; }
    // Whether a look was asked for whose reading has not reached the main
    // actor's queue yet.
    bool hasLookInFlight() const { return looksDelivered_ != looksAsked_; }

private:
    struct PassKey {};

public:
    X11DisplayTopology(PassKey, const std::optional<std::string>& display, MainActor& mainActor);

private:
    void start();
    void watch();
    void scheduleLook(std::chrono::nanoseconds delay);
    void scheduleInterval();
    // Asks the thread for a look; its reading comes back through deliver().
    void look();
    void deliver(DisplayTopologyReading reading);
    // One look at the server now, on the thread that owns the connection;
    // nothing when the server did not answer in time.
    std::optional<DisplayTopologyReading> readNow();
    bool connected() const;
    // Atom names are fixed for a server's run; each is asked once.
    // False when the server did not answer in time.
    bool learnNames(const std::vector<std::uint32_t>& atoms);
    // A look the server did not answer in time: the looks after send
    // nothing until it answers the round trip sent behind it.
    void noteUnanswered();

    MainActor& mainActor_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t randrFirstEvent_ = 0;
    int wakeFd_ = -1;
    std::thread watcher_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> looksAsked_{0};
    std::atomic<std::uint64_t> looksDelivered_{0};
    std::atomic<bool> lookPending_{false};
    TaskHandle interval_;
    std::optional<unsigned int> unanswered_;  // on the thread that owns the connection
    std::map<std::uint32_t, std::string> names_;
    std::function<void()> handler_;
    std::optional<DisplayTopologyReading> reported_;
    std::atomic<std::uint64_t> lookCount_{0};
};

}  // namespace quorvel
