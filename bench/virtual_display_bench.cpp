// Creating a receiver's display (with the check that it is online) and
// removing it again, on the in-process software bridge and on a private Xvfb
// with RandR monitors. Each iteration is one create, online check, remove.
#include <benchmark/benchmark.h>

#include <memory>

#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace {

const VirtualDisplayDescriptor descriptor =
    makeVirtualDisplayDescriptor({"Tablet", 2732, 2048, 220, true, 0x1234, 60, 1366, 1024});

void cycle(benchmark::State& state, VirtualDisplayBridge& bridge) {
    for (auto _ : state) {
        VirtualDisplayBridge::Creation creation = bridge.createDisplay(descriptor);
        if (creation.displayID == 0 || !bridge.isDisplayOnline(creation.displayID)) {
            state.SkipWithError("the display did not come online");
            return;
        }
        bridge.releaseDisplay(creation.displayID);
    }
}

void BM_SoftwareCreateOnlineRemove(benchmark::State& state) {
    SoftwareVirtualDisplayBridge bridge;
    cycle(state, bridge);
}
BENCHMARK(BM_SoftwareCreateOnlineRemove);

void BM_X11CreateOnlineRemove(benchmark::State& state) {
    test::PrivateRandrXServer server;
    if (server.display().empty()) {
        state.SkipWithError("Xvfb with xrandr did not start");
        return;
    }
    X11VirtualDisplayBridge bridge(server.display());
    cycle(state, bridge);
}
BENCHMARK(BM_X11CreateOnlineRemove)->Unit(benchmark::kMicrosecond);

// The two halves apart: the other half runs with the clock paused.
void BM_X11Halves(benchmark::State& state) {
    const bool measureCreate = state.range(0) == 0;
    test::PrivateRandrXServer server;
    if (server.display().empty()) {
        state.SkipWithError("Xvfb with xrandr did not start");
        return;
    }
    X11VirtualDisplayBridge bridge(server.display());
    for (auto _ : state) {
        if (!measureCreate) state.PauseTiming();
        VirtualDisplayBridge::Creation creation = bridge.createDisplay(descriptor);
        bool online = creation.displayID != 0 && bridge.isDisplayOnline(creation.displayID);
        if (!measureCreate) state.ResumeTiming();
        if (!online) {
            state.SkipWithError("the display did not come online");
            return;
        }
        if (measureCreate) state.PauseTiming();
        bridge.releaseDisplay(creation.displayID);
        if (measureCreate) state.ResumeTiming();
    }
    state.SetLabel(measureCreate ? "create and online check" : "remove");
}
BENCHMARK(BM_X11Halves)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel
