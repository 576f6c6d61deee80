// Window transfer on a private Xvfb with openbox and 50 fixture clients, each
// its own process with one window: how long one command holds the main actor.
// Each run is one receiver's request for its display (the focused window),
// one request back (the best window of the receiver's display, chosen among
// every application's windows) and one recall of the three windows left on
// the receiver's display; the longest of each over the runs, with p50 and p99,
// stand against one X round trip measured in the same run and against the
// command cap. The selection alone (every application, its candidate
// windows and their frames, as the request back reads them) is measured apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/windows/window_transfer_controller.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/windows/x11_window_directory.hpp"
#include "tests/support/private_window_desktop.hpp"

namespace quorvel {
namespace {

using Client = test::PrivateWindowDesktop::Client;
using Destination = WindowTransferDestination;

constexpr int kClients = 50;
const GlobalDisplayFrame kMain{0, 0, 1280, 800};
const GlobalDisplayFrame kReceiverFrame{1280, 0, 1024, 768};

// The computer's monitor at the origin and the receiver's display beside it,
// its first picture shown.
class FixedDisplaysDelegate final : public WindowTransferController::Delegate {
public:
    explicit FixedDisplaysDelegate(const DeviceID& receiver) : receiver_(receiver) {}
    void refreshPermissions() override {}
    bool isVideoActivated(const DeviceID&) const override { return true; }
    std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override {
        return {{receiver_, kReceiverFrame}};
    }
    bool isVirtualDisplayMainDisplay() const override { return false; }
    std::optional<GlobalDisplayFrame> mainDisplayFrame() const override { return kMain; }
    std::optional<GlobalDisplayFrame> physicalMainDisplayFrame() const override { return kMain; }
    GlobalDisplayFrame globalOrigin() const override { return GlobalDisplayFrame{}; }

private:
    const DeviceID& receiver_;
};

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value below which `share` of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank =
        static_cast<std::size_t>(share * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(rank, samples.size() - 1)];
}

// The desktop, its 50 clients and a controller on the real X directory.
struct Desk {
    Desk() {
        desktop = std::make_unique<test::PrivateWindowDesktop>(
            "2304x800x24", QUORVEL_INPUT_FIXTURE_EXECUTABLE, true);
        if (!desktop->ready()) return;
        for (int i = 0; i < kClients; ++i) {
            // A cascade over the computer's monitor.
            const std::string geometry = "300x200+" + std::to_string(20 + (i % 10) * 90) + "+" +
                                         std::to_string(20 + (i / 10) * 100);
            const Client client = desktop->start(
                {"--geometry", geometry, "--class", "app" + std::to_string(i) + ".App"});
            if (client.window == 0) {
                desktop->problem = "client " + std::to_string(i) + ": " + desktop->problem;
                return;
            }
            clients.push_back(client);
        }
        directory = std::make_shared<X11WindowDirectory>(desktop->display(), &clock);
        publisher.publish([&](HostPublishedState& s) {
            s.accessibilityAuthorized = true;
            ConnectedDisplaySummary row;
            row.id = receiver;
            row.name = "Studio iPad";
            s.connectedDisplays = {row};
        });
        controller = WindowTransferController::create(
            WindowTransferController::Services{actor, clock, directory,
                                               static_cast<std::int32_t>(::getpid())},
            publisher, delegate);
        ready = true;
    }

    void focus(const Client& client) {
        directory->activate(client.window);
        WindowLookup lookup(*directory);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (lookup.frontmostApplication() != client.pid &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Puts a window on the receiver's display, through the window manager.
    void putOnReceiver(const Client& client, int index) {
        const std::int32_t x = 1400 + index * 150;
        directory->move(client.window, x, 100 + index * 60);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const auto frame = directory->frameOf(client.window);
            if (frame && frame->outerX() == x) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ManualTaskRunner actor;
    SystemClock clock;
    HostStatePublisher publisher{actor};
    DeviceID receiver{Uuid::random()};
    FixedDisplaysDelegate delegate{receiver};
    std::unique_ptr<test::PrivateWindowDesktop> desktop;
    std::vector<Client> clients;
    std::shared_ptr<X11WindowDirectory> directory;
    std::shared_ptr<WindowTransferController> controller;
    bool ready = false;
};

Desk& desk() {
    static Desk shared;  // the 50 clients start once for every benchmark
    return shared;
}

void report(benchmark::State& state, const char* name, const std::vector<double>& samples) {
    state.counters[std::string(name) + "_p50_ms"] = percentile(samples, 0.5);
    state.counters[std::string(name) + "_p99_ms"] = percentile(samples, 0.99);
    state.counters[std::string(name) + "_max_ms"] =
        samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
}

void BM_TransferAndRecallWith50Windows(benchmark::State& state) {
    Desk& d = desk();
    if (!d.ready) {
        state.SkipWithError(d.desktop->problem.empty() ? "the desktop did not come up"
                                                       : d.desktop->problem.c_str());
        return;
    }
    std::vector<double> roundTrip, there, back, recall;
    int failures = 0;
    for (auto _ : state) {
        const Client& focused = d.clients[static_cast<std::size_t>(state.iterations() % kClients)];
        state.PauseTiming();
        d.focus(focused);
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(d.directory->activeWindow());
        roundTrip.push_back(milliseconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        failures += d.controller->transferFocusedWindow(
                        {Uuid::random(), d.receiver, Destination::receiverDisplay}) !=
                    WindowTransferOutcome::moved;
        there.push_back(milliseconds(std::chrono::steady_clock::now() - start));

        start = std::chrono::steady_clock::now();
        failures += d.controller->transferFocusedWindow(
                        {Uuid::random(), d.receiver, Destination::macPrimaryDisplay}) !=
                    WindowTransferOutcome::moved;
        back.push_back(milliseconds(std::chrono::steady_clock::now() - start));

        state.PauseTiming();
        for (int i = 0; i < 3; ++i)
            d.putOnReceiver(
                d.clients[static_cast<std::size_t>((state.iterations() + 7 * i + 1) % kClients)],
                i);
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        d.controller->recallAllWindowsFromReceiverDisplays();
        recall.push_back(milliseconds(std::chrono::steady_clock::now() - start));
        failures += d.publisher.state().statusMessage.find("창 3개를") == std::string::npos;
    }
    report(state, "round_trip", roundTrip);
    report(state, "transfer", there);
    report(state, "transfer_back", back);
    report(state, "recall3", recall);
    state.counters["cap_ms"] = static_cast<double>(WindowMover::kOperationCap.count());
    state.counters["failures"] = failures;
}
BENCHMARK(BM_TransferAndRecallWith50Windows)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the request back reads before it moves anything: every application
// with its candidate windows and their frames.
void BM_SelectionWith50Windows(benchmark::State& state) {
    Desk& d = desk();
    if (!d.ready) {
        state.SkipWithError("the desktop did not come up");
        return;
    }
    std::vector<double> samples;
    std::size_t windows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        WindowMover mover(*d.directory, d.clock, static_cast<std::int32_t>(::getpid()),
                          PlacementRectangle{});
        windows = 0;
        for (std::int32_t process : mover.eligibleApplications()) {
            for (std::uint32_t window : mover.lookup().candidateWindows(process)) {
                benchmark::DoNotOptimize(mover.windowFrame(window));
                ++windows;
            }
        }
        samples.push_back(milliseconds(std::chrono::steady_clock::now() - start));
    }
    report(state, "selection", samples);
    state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_SelectionWith50Windows)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvel
