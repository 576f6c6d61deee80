// What a change of the computer's monitors costs the layout on a private
// Xvfb: four receiver displays made by the X11 bridge and two monitors of
// another client beside the 1280x800 primary. Each iteration is one
// handleDisplayTopologyChange(): the RandR reading, the comparison with the
// snapshot and, when a monitor moved, the whole refresh with its arrangement
// applied to the server. Beside it, the bare RandR GetMonitors round trip of
// the same server, the floor of any reading. p50 and p99 of the iterations
// are the counters.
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
#include <variant>
#include <vector>

#include "app/model/host_state_publisher.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/display/x11_display_topology.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace {

const DisplayMode kTablet{1280, 960, 2.0, 60};  // 640 x 480 points

// Microseconds of each iteration, for the percentiles.
class Durations {
public:
    void add(std::chrono::steady_clock::duration d) {
        values_.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    void report(benchmark::State& state) {
        if (values_.empty()) return;
        std::sort(values_.begin(), values_.end());
        auto at = [&](double q) {
            return values_[std::min(
                values_.size() - 1,
                static_cast<std::size_t>(q * static_cast<double>(values_.size())))];
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
    }

private:
    std::vector<double> values_;
};

DeviceID device(std::uint8_t first) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = first;
    bytes[15] = 0x5A;
    return DeviceID{Uuid(bytes)};
}

// The layout over the X11 bridge and topology of one private server, with
// four receiver displays streaming beside the primary and two monitors of
// another client.
class TopologyRig {
public:
    TopologyRig() {
        if (server_.display().empty()) return;
        // Another client's two monitors below the primary, clear of where
        // the receivers go (right of everything shown).
        if (!server_.run({"xrandr", "--setmonitor", "other-a", "640/300x280/140+0+800", "none"}) ||
            !server_.run({"xrandr", "--setmonitor", "other-b", "640/300x280/140+640+800", "none"}))
            return;
        manager_ = std::make_unique<VirtualDisplayManager>(
            mainActor_, std::make_unique<X11VirtualDisplayBridge>(server_.display()));
        topology_ = X11DisplayTopology::open(server_.display(), mainActor_);
        DisplayLayoutController::Hooks hooks;
        hooks.hostID = [] { return device(0xF0); };
        controller_ = DisplayLayoutController::create(
            {mainActor_, defaults_, topology_, *manager_, manager_.get()}, publisher_,
            std::move(hooks));
        controller_->resetToMainDisplay();
        for (std::uint8_t i = 1; i <= 4; ++i) {
            ReceiverDescriptor descriptor;
            descriptor.id = device(i);
            descriptor.name = "Tablet " + std::to_string(i);
            std::optional<VirtualDisplayCreationResult> result;
            manager_->createDisplay(descriptor, kTablet, 220,
                                    [&](VirtualDisplayCreationResult value) { result = value; });
            // The manager polls the server until the display is online.
            for (int turn = 0; turn < 500 && !result; ++turn)
                mainActor_.advance(std::chrono::milliseconds(10));
            if (!result || !std::holds_alternative<ManagedVirtualDisplay>(*result)) return;
            ConnectedDisplaySummary row;
            row.id = descriptor.id;
            row.name = descriptor.name;
            row.mode = kTablet;
            row.edge = i % 2 == 0 ? DisplayEdge::left : DisplayEdge::right;
            row.layoutOrder = i;
            row.appearance = DisplayAppearanceConfiguration::neutral(descriptor.id);
            publisher_.publish(
                [&](HostPublishedState& state) { state.connectedDisplays.push_back(row); });
        }
        controller_->refreshDisplayLayout(StreamLayoutRefresh{false, true, true, false});
        ready_ = true;
    }
    ~TopologyRig() {
        controller_.reset();
        topology_.reset();
        manager_.reset();
    }

    bool ready() const { return ready_; }
    const std::string& display() const { return server_.display(); }
    bool run(const std::vector<std::string>& arguments) const { return server_.run(arguments); }
    DisplayLayoutController& controller() { return *controller_; }

private:
    test::PrivateRandrXServer server_;
    ManualTaskRunner mainActor_;
    InMemoryUserDefaults defaults_;
    HostStatePublisher publisher_{mainActor_};
    std::unique_ptr<VirtualDisplayManager> manager_;
    std::shared_ptr<X11DisplayTopology> topology_;
    std::shared_ptr<DisplayLayoutController> controller_;
    bool ready_ = false;
};

// Arg 0: nothing changed since the last look (the once-a-second look's
// usual case). Arg 1: before each iteration, with the clock paused, the
// other client moves one of its monitors, so each handling refreshes and
// arranges.
void BM_HandleDisplayTopologyChange(benchmark::State& state) {
    const bool moves = state.range(0) == 1;
    TopologyRig rig;
    if (!rig.ready()) {
        state.SkipWithError("Xvfb with xrandr and four receiver displays did not start");
        return;
    }
    Durations durations;
    bool right = false;
    for (auto _ : state) {
        if (moves) {
            state.PauseTiming();
            right = !right;
            const std::string geometry =
                std::string("640/300x280/140+") + (right ? "700" : "640") + "+800";
            rig.run({"xrandr", "--delmonitor", "other-b"});
            rig.run({"xrandr", "--setmonitor", "other-b", geometry, "none"});
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        rig.controller().handleDisplayTopologyChange();
        durations.add(std::chrono::steady_clock::now() - start);
    }
    durations.report(state);
    state.SetLabel(moves ? "another client moved a monitor" : "nothing changed");
}
BENCHMARK(BM_HandleDisplayTopologyChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The bare round trip on a connection of its own, with the same six
// monitors and the primary listed.
void BM_RandrGetMonitorsRoundTrip(benchmark::State& state) {
    TopologyRig rig;
    if (!rig.ready()) {
        state.SkipWithError("Xvfb with xrandr and four receiver displays did not start");
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(rig.display().c_str(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        state.SkipWithError("no connection to the private server");
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    Durations durations;
    int monitors = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr);
        durations.add(std::chrono::steady_clock::now() - start);
        if (reply == nullptr) {
            state.SkipWithError("GetMonitors failed");
            break;
        }
        monitors = xcb_randr_get_monitors_monitors_length(reply);
        std::free(reply);
    }
    xcb_disconnect(connection);
    durations.report(state);
    state.counters["monitors"] = monitors;
}
BENCHMARK(BM_RandrGetMonitorsRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
