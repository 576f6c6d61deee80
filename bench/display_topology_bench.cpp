// The layout's answer to a change of the computer's monitors on a private
// Xvfb with RandR: the main monitor, two other monitors another client set
// and four receivers' virtual displays made by the real manager on the X11
// bridge. Each iteration times DisplayLayoutController's
// handleDisplayTopologyChange, which takes the topology's last reading (the
// topology reads the server on a thread of its own), and, in the same
// iteration, one bare RandR GetMonitors round trip on a connection of its
// own, the floor of any reading. "Unchanged" finds the monitors as it left them (one reading and a
// comparison); "Moved" finds one of the other monitors moved by another
// client between iterations (outside the timing), so the whole re-arrangement
// runs: reading, repair, origins applied on the X server, rows published and
// saved. Counters: p50 and p99 of each in microseconds and the p50 ratio.

#include <benchmark/benchmark.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_display_topology.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/app/model/layout/fake_layout_delegate.hpp"
#include "tests/support/private_x_server.hpp"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kReceivers = 4;
const DisplayMode kReceiverMode{1280, 800, 1.0, 60};

DeviceID device(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = 0x5A;
    return DeviceID{Uuid(bytes)};
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double microsecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// One GetMonitors request and its reply on a connection of its own.
class BareMonitorReader {
public:
    explicit BareMonitorReader(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        std::free(xcb_randr_query_version_reply(
            connection_, xcb_randr_query_version(connection_, 1, 6), nullptr));
    }
    ~BareMonitorReader() { xcb_disconnect(connection_); }
    BareMonitorReader(const BareMonitorReader&) = delete;
    BareMonitorReader& operator=(const BareMonitorReader&) = delete;

    // The number of monitors, or -1 when the request failed.
    int read() {
        xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
            connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
        if (!reply) return -1;
        const int count = static_cast<int>(reply->nMonitors);
        std::free(reply);
        return count;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// The computer: a 1280 × 800 primary, two other monitors to its right and
// the receivers' displays made through the manager and shown in the rows.
class Desk {
public:
    Desk() : server_("8192x1600x24") {
        if (server_.display().empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        if (!server_.run({"xrandr", "--newmode", "quorvel1280x800", "60", "1280", "1280", "1280",
                          "1280", "800", "800", "800", "800"}) ||
            !server_.run({"xrandr", "--addmode", "screen", "quorvel1280x800"}) ||
            !server_.run({"xrandr", "--output", "screen", "--mode", "quorvel1280x800", "--fb",
                          "1280x800", "--primary"}) ||
            !server_.run({"xrandr", "--setmonitor", "OTHER0", "1024/300x768/200+0+800", "none"}) ||
            !moveOther(0)) {
            failure_ = "xrandr could not set up the monitors";
            return;
        }
        manager_ = std::make_unique<VirtualDisplayManager>(
            mainActor_, std::make_unique<X11VirtualDisplayBridge>(server_.display()));
        topology_ = X11DisplayTopology::open(server_.display(), mainActor_);
        controller_ = DisplayLayoutController::create(
            {mainActor_, defaults_, topology_, *manager_, manager_.get()}, publisher_, delegate_,
            delegate_, delegate_);
        controller_->resetToMainDisplay();
        for (int i = 0; i < kReceivers; ++i) {
            if (!addReceiver(static_cast<std::uint8_t>(i + 1))) {
                failure_ = "a receiver's virtual display did not come online";
                return;
            }
        }
        settle();
        controller_->handleDisplayTopologyChange();
        settle();
        bare_ = std::make_unique<BareMonitorReader>(server_.display());
        if (bare_->read() < 3 + kReceivers) failure_ = "RandR does not list every monitor";
    }
    ~Desk() {
        controller_.reset();
        if (manager_) {
            manager_->releaseAllDisplays();
            settle();
        }
    }

    const std::optional<std::string>& failure() const { return failure_; }
    DisplayLayoutController& controller() { return *controller_; }
    BareMonitorReader& bare() { return *bare_; }

    // Another client moves the other monitor beside the main one up and
    // down by 32 pixels, under a new name each time: X refuses to redefine a
    // monitor by a name it has tied to an output.
    bool moveOther(int place) {
        const std::string name = "OTHER1_" + std::to_string(place);
        std::vector<std::string> arguments = {"xrandr"};
        if (!otherName_.empty()) arguments.insert(arguments.end(), {"--delmonitor", otherName_});
        arguments.insert(
            arguments.end(),
            {"--setmonitor", name,
             place % 2 == 0 ? "1024/300x768/200+1280+0" : "1024/300x768/200+1280+32", "none"});
        if (!server_.run(arguments)) return false;
        otherName_ = name;
        return true;
    }
    // Runs what the actor holds, with the looks the topology schedules; the
    // looks run on the topology's thread, and their readings come back as
    // tasks of the actor.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            mainActor_.advance(1s);
            for (int wait = 0; wait < 2000 && topology_ && topology_->hasLookInFlight(); ++wait) {
                std::this_thread::sleep_for(1ms);
                mainActor_.advance(0s);
            }
        }
    }

private:
    bool addReceiver(std::uint8_t first) {
        ReceiverDescriptor descriptor;
        descriptor.id = device(first);
        descriptor.name = "Tablet " + std::to_string(first);
        std::optional<VirtualDisplayCreationResult> result;
        manager_->createDisplay(descriptor, kReceiverMode, 220,
                                [&](VirtualDisplayCreationResult value) { result = value; });
        for (int step = 0; !result && step < 200; ++step) mainActor_.advance(50ms);
        if (!result || !std::holds_alternative<ManagedVirtualDisplay>(*result)) return false;
        ConnectedDisplaySummary row;
        row.id = descriptor.id;
        row.name = descriptor.name;
        row.mode = kReceiverMode;
        row.edge = DisplayEdge::right;
        row.layoutOrder = first;
        row.appearance = DisplayAppearanceConfiguration::neutral(descriptor.id);
        publisher_.publish(
            [&](HostPublishedState& state) { state.connectedDisplays.push_back(row); });
        return true;
    }

    test::PrivateXServer server_;
    std::optional<std::string> failure_;
    ManualTaskRunner mainActor_;
    InMemoryUserDefaults defaults_;
    HostStatePublisher publisher_{mainActor_};
    std::unique_ptr<VirtualDisplayManager> manager_;
    std::shared_ptr<X11DisplayTopology> topology_;
    test::FakeLayoutDelegate delegate_{device(0xF0)};
    std::shared_ptr<DisplayLayoutController> controller_;
    std::unique_ptr<BareMonitorReader> bare_;
    std::string otherName_;
};

// Argument: 1 moves one of the other monitors before every iteration.
void BM_TopologyChange(benchmark::State& state) {
    const bool moved = state.range(0) != 0;
    Desk desk;
    if (desk.failure()) {
        state.SkipWithError(desk.failure()->c_str());
        return;
    }
    std::vector<double> change;
    std::vector<double> bare;
    int place = 0;
    for (auto _ : state) {
        if (moved) {
            state.PauseTiming();
            if (!desk.moveOther(++place)) {
                state.SkipWithError(
                    ("xrandr could not move a monitor at move " + std::to_string(place)).c_str());
                return;
            }
            // The topology reads the server on its own thread: the change
            // is timed from the reading it delivered.
            desk.settle();
            state.ResumeTiming();
        }
        auto begin = Clock::now();
        desk.controller().handleDisplayTopologyChange();
        change.push_back(microsecondsSince(begin));
        state.PauseTiming();
        begin = Clock::now();
        benchmark::DoNotOptimize(desk.bare().read());
        bare.push_back(microsecondsSince(begin));
        // The change events of the re-arrangement reach the topology here,
        // not inside the next timing.
        desk.settle();
        state.ResumeTiming();
    }
    const double changeP50 = percentile(change, 0.5);
    const double bareP50 = percentile(bare, 0.5);
    state.counters["change_p50_us"] = changeP50;
    state.counters["change_p99_us"] = percentile(change, 0.99);
    state.counters["get_monitors_p50_us"] = bareP50;
    state.counters["get_monitors_p99_us"] = percentile(bare, 0.99);
    state.counters["p50_ratio"] = bareP50 > 0 ? changeP50 / bareP50 : 0;
}
BENCHMARK(BM_TopologyChange)
    ->ArgNames({"moved"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
