// A receiver's touch on its own display under X11, where that display is a
// free output of the X server: a private Xorg with the dummy driver, the
// X11 bridge making a 1366 x 1024 display on one of its free outputs right
// of the 1024 x 768 main display, and a minimal client's window covering
// that display. Each iteration times, from the touch's arrival at the host
// (the injection executor's submit) to the window's ButtonPress, the host's
// road: the executor's queue, the injector, the XTest poster's confirmed
// move and press. In the same iteration, to the same window, a bare XTest
// fake_input of the same move and press with one sync from a client of its
// own, the floor of any injection. Both touches are lifted outside the
// timing. Counters: p50 and p99 of each in microseconds and the p50 ratio
// (the aim is 3 or less).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/display/x11_virtual_display_bridge.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/remote_input_injection_executor.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "tests/support/private_xorg_server.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double microsecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

// A window of its own connection over the receiver's display, which reports
// its button presses and releases.
class TouchedWindow {
public:
    TouchedWindow(const std::string& display, std::int16_t x, std::int16_t y, std::uint16_t width,
                  std::uint16_t height) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {
            1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, x, y, width,
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, window_);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        ready_ = true;
    }
    ~TouchedWindow() { xcb_disconnect(connection_); }

    bool ready() const { return ready_; }

    // Waits for the next event of that type; false after 2 s.
    bool waitFor(std::uint8_t type) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool match = (event->response_type & 0x7f) == type;
                std::free(event);
                if (match) return true;
            }
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero() || xcb_connection_has_error(connection_))
                return false;
            pollfd readable{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&readable, 1,
                   static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    bool ready_ = false;
};

// The floor: one client's XTest move and press, and a sync.
class BareXTest {
public:
    explicit BareXTest(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~BareXTest() { xcb_disconnect(connection_); }
    void press(std::int16_t x, std::int16_t y, bool down) {
        if (down)
            xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y,
                                0);
        xcb_test_fake_input(connection_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                            XCB_CURRENT_TIME, root_, 0, 0, 0);
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

void BM_FreeOutputTouch(benchmark::State& state) {
    test::PrivateXorgServer server;
    if (server.display().empty()) {
        state.SkipWithError(server.why().c_str());
        return;
    }
    X11VirtualDisplayBridge bridge(X11VirtualDisplayBridge::Options{server.display(), true, {}});
    VirtualDisplayRequest request{"iPad", 1366, 1024, 220, false, 7, 60, 1366, 1024};
    const auto made = bridge.createDisplay(makeVirtualDisplayDescriptor(request));
    if (made.displayID == 0 ||
        bridge.form(made.displayID) != X11VirtualDisplayBridge::Form::freeOutput) {
        state.SkipWithError("no free-output display could be made");
        return;
    }
    TouchedWindow window(server.display(), 1024, 0, 1366, 1024);
    if (!window.ready()) {
        state.SkipWithError("the touched window could not be made");
        return;
    }
    IoRuntime io{2};
    auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
    auto poster = std::make_shared<XcbXTestInputEventPoster>(server.display(), nullptr);
    RemoteInputInjectionExecutor executor(poster, 100, queue);
    const DeviceID receiver = DeviceID::random();
    DisplayNode main, display;
    main.id = DeviceID::random();
    main.size = {1024, 768};
    display.id = receiver;
    display.origin = {1024, 0};
    display.size = {1366, 1024};
    const DisplayLayout layout{{main, display}};
    const GlobalDisplayFrames frames{{receiver, {1024, 0, 1366, 1024}},
                                     {main.id, {0, 0, 1024, 768}}};
    BareXTest bare(server.display());

    auto touch = [&](InputPhase phase, double x) {
        // Kept by the completion, which runs on the injection queue.
        auto done = std::make_shared<std::promise<bool>>();
        executor.submit(
            RemoteInputEvent{RemoteInputEvent::Touch{receiver, 1, phase, x, 0.5}}, receiver, layout,
            frames, [done](const RemoteInputInjectionOutcome& outcome) {
                done->set_value(
                    std::holds_alternative<RemoteInputInjectionOutcome::Injected>(outcome.value));
            });
        return done->get_future();
    };

    std::vector<double> host;
    std::vector<double> xtest;
    int step = 0;
    for (auto _ : state) {
        // A new place each time, so every touch moves the pointer.
        const double x = 0.25 + 0.5 * static_cast<double>(++step % 2);
        auto begin = Clock::now();
        auto posted = touch(InputPhase::began, x);
        const bool pressed = window.waitFor(XCB_BUTTON_PRESS);
        host.push_back(microsecondsSince(begin));
        state.PauseTiming();
        if (!pressed || !posted.get()) {
            state.SkipWithError("the host's touch did not reach the window");
            return;
        }
        auto lifted = touch(InputPhase::ended, x);
        if (!lifted.get() || !window.waitFor(XCB_BUTTON_RELEASE)) {
            state.SkipWithError("the host's touch did not lift");
            return;
        }
        const auto px = static_cast<std::int16_t>(1024 + (step % 2 == 0 ? 300 : 1000));
        begin = Clock::now();
        bare.press(px, 512, true);
        const bool barePressed = window.waitFor(XCB_BUTTON_PRESS);
        xtest.push_back(microsecondsSince(begin));
        bare.press(px, 512, false);
        if (!barePressed || !window.waitFor(XCB_BUTTON_RELEASE)) {
            state.SkipWithError("the bare XTest press did not reach the window");
            return;
        }
        state.ResumeTiming();
    }
    const double hostP50 = percentile(host, 0.5);
    const double xtestP50 = percentile(xtest, 0.5);
    state.counters["host_p50_us"] = hostP50;
    state.counters["host_p99_us"] = percentile(host, 0.99);
    state.counters["xtest_p50_us"] = xtestP50;
    state.counters["xtest_p99_us"] = percentile(xtest, 0.99);
    state.counters["p50_ratio"] = xtestP50 > 0 ? hostP50 / xtestP50 : 0;
}
BENCHMARK(BM_FreeOutputTouch)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
