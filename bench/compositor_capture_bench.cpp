// Display capture under X11, under GNOME's Mutter and under sway, 1366 ×
// 1024 at 60 Hz: the display capture source runs at 60 fps on a private Xvfb
// (MIT-SHM GetImage, XDamage), on a virtual monitor of a private headless
// Mutter (the PipeWire stream the Mutter bridge consumes for the display)
// and on a private headless sway (screencopy into wl_shm) while the display
// fixture window, fullscreen, paints the software display's pattern with a
// new frame counter 60 times a second (through Qt's xcb platform on Xvfb,
// its Wayland platform on Mutter and sway). Latency runs from the host
// holding a frame (the start of the grab that returned it: the GetImage into
// shared memory, the copy out of the latest buffer the PipeWire consumer
// holds, or taking the copy the compositor finished) to the frame reaching
// the encoder's gate (onSampleBuffer on the sample queue), over 3 s after a
// 1 s warm-up: p50 and p99, and the frames that reached the gate a second.
// Target: each Wayland path's p50 ÷ xcb-shm's p50 ≤ 1.5 (the counter
// "ratio_to_xcb_shm" of the Mutter and sway runs). Context, the compositor's
// share, p50 and p99 over 120 pointer moves with the fixture stopped
// (counters "compositor_p50_ms", "compositor_p99_ms"): under sway from a
// move to the frame it damaged coming back from sway (its render and copy);
// under Mutter from a move to the stream's next buffer (headless Mutter
// repaints the monitor for its pointer and records the picture, the pointer
// beside it as metadata; "pointer_only_buffers" is the share of those
// buffers that came without a picture). Under Mutter
// "stream_pictures_per_second" counts the pictures its stream brought over
// the same 3 s: the gate can take no more than those.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/pipewire/pipewire_stream_consumer.hpp"
#include "hostkit/video/display_capture_source.hpp"
#include "hostkit/video/pipewire_capture_backend.hpp"
#include "hostkit/video/wlr_screencopy_capture_backend.hpp"
#include "hostkit/video/xcb_display_capture_backend.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wlr_virtual_pointer_protocol.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/display_fixture_window.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_sway_session.hpp"
#include "tests/support/private_x_server.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

// Without Qt 6 Gui no fixture is built, and both runs say so.
#ifndef QUORVEL_DISPLAY_FIXTURE_EXECUTABLE
#define QUORVEL_DISPLAY_FIXTURE_EXECUTABLE ""
#endif

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

constexpr std::uint32_t kDisplay = 2;
constexpr int kWidth = 1366;
constexpr int kHeight = 1024;
constexpr auto kFrameInterval = std::chrono::microseconds(16'667);
const std::string kSwayOutput = "HEADLESS-1";

std::uint64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Notes when the last grab that returned a picture began.
class HeldFrameClock {
public:
    std::atomic<std::uint64_t> heldNanoseconds{0};
};

class TimedRun final : public DisplayCaptureRun {
public:
    TimedRun(std::unique_ptr<DisplayCaptureRun> inner, std::shared_ptr<HeldFrameClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    std::optional<GrabbedPicture> grab(bool force, Bytes& out) override {
        const std::uint64_t began = monotonicNanoseconds();
        std::optional<GrabbedPicture> picture = inner_->grab(force, out);
        if (picture) clock_->heldNanoseconds = began;

        return picture;
    }
    bool notifyArrivals(std::function<void()> arrived) override {
        return inner_->notifyArrivals(std::move(arrived));
    }

private:
    std::unique_ptr<DisplayCaptureRun> inner_;
    std::shared_ptr<HeldFrameClock> clock_;
};

class TimedBackend final : public DisplayCaptureBackend {
public:
    TimedBackend(std::shared_ptr<DisplayCaptureBackend> inner,
                 std::shared_ptr<HeldFrameClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    std::optional<CaptureDisplayGeometry> geometry(std::uint32_t displayID) override {
        return inner_->geometry(displayID);
    }
    std::unique_ptr<DisplayCaptureRun> open(std::uint32_t displayID) override {
        return std::make_unique<TimedRun>(inner_->open(displayID), clock_);
    }

private:
    std::shared_ptr<DisplayCaptureBackend> inner_;
    std::shared_ptr<HeldFrameClock> clock_;
};

struct PathResult {
    std::vector<double> milliseconds;
    double framesPerSecond = 0;
    // The window's own frames a second, from the counters in the first and
    // the last picture measured: above framesPerSecond, the capture missed
    // frames the window painted.
    double windowFramesPerSecond = 0;
    // The window's frames that reached the gate, each counted once: below
    // framesPerSecond, the gate got a picture more than once.
    double distinctFramesPerSecond = 0;
};

// Runs the capture source over `backend` while the fixture window paints.
PathResult measurePath(std::shared_ptr<DisplayCaptureBackend> backend,
                       std::uint32_t displayID = kDisplay,
                       const std::function<void(bool measuring)>& marks = {}) {
    IoRuntime runtime;
    auto clock = std::make_shared<HeldFrameClock>();
    auto capture = DisplayCaptureSource::create(std::make_shared<TimedBackend>(backend, clock),
                                                runtime.makeQueue("app.quorvel.capture.samples"));
    std::mutex lock;
    PathResult result;
    std::atomic<bool> measuring{false};
    std::uint64_t lastHeld = 0;
    std::optional<std::uint32_t> firstFrame, lastFrame;
    std::uint64_t distinct = 0;
    capture->onSampleBuffer = [&](VideoSampleBuffer sample) {
        const std::uint64_t arrived = monotonicNanoseconds();
        const std::uint64_t held = clock->heldNanoseconds;
        std::lock_guard guard(lock);
        // An idle repeat carries no new grab.
        if (held == lastHeld || !measuring) {
            lastHeld = held;
            return;
        }
        lastHeld = held;
        result.milliseconds.push_back(static_cast<double>(arrived - held) / 1e6);
        if (!sample.pixels) return;
        const auto reading = SoftwareDisplayPattern::read(
            *sample.pixels, static_cast<std::uint32_t>(sample.width),
            static_cast<std::uint32_t>(sample.height), static_cast<std::uint32_t>(sample.stride));
        if (!reading) return;
        if (!firstFrame) firstFrame = reading->frameIndex;
        if (lastFrame != reading->frameIndex) ++distinct;
        lastFrame = reading->frameIndex;
    };
    capture->start(displayID, kWidth, kHeight, 60, false, true);
    std::this_thread::sleep_for(1s);
    if (marks) marks(true);
    measuring = true;
    std::this_thread::sleep_for(3s);
    measuring = false;
    if (marks) marks(false);
    capture->stop();
    std::lock_guard guard(lock);
    result.framesPerSecond = static_cast<double>(result.milliseconds.size()) / 3.0;
    result.distinctFramesPerSecond = static_cast<double>(distinct) / 3.0;
    if (firstFrame && lastFrame)
        result.windowFramesPerSecond = static_cast<double>(*lastFrame - *firstFrame) / 3.0;
    return result;
}

// The xcb-shm p50 of this run, for the Wayland runs' ratios.
std::optional<double> xcbShmMedian;

void report(benchmark::State& state, const PathResult& result) {
    state.counters["p50_ms"] = percentile(result.milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(result.milliseconds, 0.99);
    state.counters["frames_per_second"] = result.framesPerSecond;
    state.counters["window_frames_per_second"] = result.windowFramesPerSecond;
    state.counters["distinct_frames_per_second"] = result.distinctFramesPerSecond;
}

void reportRatio(benchmark::State& state, const PathResult& result) {
    if (xcbShmMedian && *xcbShmMedian > 0)
        state.counters["ratio_to_xcb_shm"] = percentile(result.milliseconds, 0.5) / *xcbShmMedian;
}

void reportCompositorShare(benchmark::State& state, const std::vector<double>& shares) {
    state.counters["compositor_p50_ms"] = percentile(shares, 0.5);
    state.counters["compositor_p99_ms"] = percentile(shares, 0.99);
}

// Moves fall at every phase of the compositor's frame clock.
void waitBeforeMove(std::uint32_t move) {
    std::this_thread::sleep_for(kFrameInterval + std::chrono::microseconds(move % 8 * 2'100));
}

// The fixture window on the X server, fullscreen on its one screen.
class XFixtureWindow {
public:
    explicit XFixtureWindow(const std::string& display, const std::filesystem::path& folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder / "run", ignored);
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all, ignored);
        log_ = folder / "fixture.log";
        test::ChildProcess::Options options;
        options.arguments = {QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, "--serial", "7"};
        options.set = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                       "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                       "ASAN_OPTIONS=detect_leaks=0"};
        options.unset = {"WAYLAND_DISPLAY"};
        options.output = log_;
        process_.start(options);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ready() && std::chrono::steady_clock::now() < deadline && !process_.wait({}))
            std::this_thread::sleep_for(20ms);
    }
    bool ready() const { return !test::linesContaining(test::readText(log_), "ready ").empty(); }

private:
    std::filesystem::path log_;
    test::ChildProcess process_;
};

void XcbShm(benchmark::State& state) {
    if (std::string_view(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE).empty()) {
        state.SkipWithError("the display fixture was not built (no Qt 6 Gui)");
        return;
    }
    test::PrivateXServer server(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    if (server.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    char pattern[] = "/tmp/quorvel-capture-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no folder for the fixture");
        return;
    }
    const std::filesystem::path folder = pattern;
    {
        XFixtureWindow window(server.display(), folder);
        if (!window.ready()) {
            state.SkipWithError("the fixture window did not show on Xvfb");
            return;
        }
        auto backend = std::make_shared<XcbDisplayCaptureBackend>(
            server.display(), [](std::uint32_t id) -> std::optional<CaptureDisplayGeometry> {
                if (id != kDisplay) return std::nullopt;
                return CaptureDisplayGeometry{0, 0, kWidth, kHeight};
            });
        for (auto _ : state) {
            const PathResult result = measurePath(backend);
            report(state, result);
            xcbShmMedian = percentile(result.milliseconds, 0.5);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// From a pointer move on the display to the next buffer of its stream, which
// carries the pointer as metadata and, when Mutter repainted for it, the
// picture.
std::vector<double> mutterPointerShare(MutterVirtualDisplayBridge& bridge, std::uint32_t displayID,
                                       PipeWireStreamConsumer& consumer) {
    std::vector<double> shares;
    for (std::uint32_t move = 0; move < 120; ++move) {
        waitBeforeMove(move);
        const std::uint64_t before = consumer.buffersReceived();
        const std::uint64_t moved = monotonicNanoseconds();
        const double x = 64 + (move * 8) % (kWidth - 128);
        if (!bridge.notifyPointerMotion(displayID, x, 512 + move % 2 * 4)) continue;
        if (consumer.waitForBuffers(before, 1s))
            shares.push_back(static_cast<double>(monotonicNanoseconds() - moved) / 1e6);
    }
    return shares;
}

void MutterPipeWire(benchmark::State& state) {
    if (std::string_view(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE).empty()) {
        state.SkipWithError("the display fixture was not built (no Qt 6 Gui)");
        return;
    }
    test::PrivateMutterSession mutter;
    if (mutter.busAddress().empty()) {
        state.SkipWithError("the private Mutter session did not start");
        return;
    }
    MutterVirtualDisplayBridge::Options options;
    options.busAddress = mutter.busAddress();
    options.streamFactory =
        MutterPipeWireDisplayStream::factory((mutter.runtimeDirectory() / "pipewire-0").string());
    MutterVirtualDisplayBridge bridge(options);
    if (bridge.checkRuntime() != virtual_display_runtime_code::available) {
        state.SkipWithError("the Mutter bridge found no usable Mutter");
        return;
    }
    const auto display = bridge.createDisplay(makeVirtualDisplayDescriptor(
        {"iPad", kWidth, kHeight, 220, false, 7, 60, kWidth, kHeight}));
    const auto connector = bridge.connector(display.displayID);
    const auto stream =
        std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(display.displayID));
    if (display.failureStage != virtual_display_creation_stage::none || !connector || !stream) {
        state.SkipWithError("Mutter made no 1366x1024 virtual monitor");
        return;
    }
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE,
                                      (mutter.runtimeDirectory() / "wayland-0").string(),
                                      mutter.bus().directory(), *connector, 7);
    if (!window.started()) {
        state.SkipWithError("the fixture window did not show on Mutter's virtual monitor");
        return;
    }
    auto backend = std::make_shared<PipeWireCaptureBackend>(
        [&bridge](std::uint32_t displayID) -> std::shared_ptr<PipeWireStreamConsumer> {
            const auto kept =
                std::dynamic_pointer_cast<MutterPipeWireDisplayStream>(bridge.stream(displayID));
            return kept ? kept->consumer() : nullptr;
        });
    for (auto _ : state) {
        PipeWireStreamConsumer& consumer = *stream->consumer();
        // The pictures Mutter recorded while the gate was counted: below the
        // window's own rate, frames were lost before the stream.
        std::int64_t pictures = 0;
        const PathResult result = measurePath(backend, display.displayID, [&](bool measuring) {
            const auto now = static_cast<std::int64_t>(
                consumer.buffersReceived() - consumer.bufferCount(PipeWireBufferProblem::empty));
            pictures = measuring ? -now : pictures + now;
        });
        state.counters["stream_pictures_per_second"] = static_cast<double>(pictures) / 3.0;
        report(state, result);
        reportRatio(state, result);
        // A stopped window damages nothing more: only the pointer's moves
        // reach the stream.
        ::kill(window.pid(), SIGSTOP);
        const std::uint64_t buffers = consumer.buffersReceived();
        const std::uint64_t pointerOnly = consumer.bufferCount(PipeWireBufferProblem::empty);
        const std::vector<double> shares = mutterPointerShare(bridge, display.displayID, consumer);
        ::kill(window.pid(), SIGCONT);
        reportCompositorShare(state, shares);
        // The moves' buffers that carried the pointer alone (0: Mutter
        // repainted for every move).
        const std::uint64_t moved = consumer.buffersReceived() - buffers;
        if (moved > 0)
            state.counters["pointer_only_buffers"] =
                static_cast<double>(consumer.bufferCount(PipeWireBufferProblem::empty) -
                                    pointerOnly) /
                static_cast<double>(moved);
    }
    bridge.releaseAllDisplays();
}

// The sway pointer, moved by a virtual pointer on the output.
class SwayPointerPainter {
public:
    explicit SwayPointerPainter(const std::string& waylandDisplay) {
        connection_ = WaylandConnection::open(waylandDisplay, 5s);
        if (!connection_) return;
        seat_ = static_cast<wl_seat*>(connection_->bind(wl_seat_interface, 1, 1));
        manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            connection_->bind(zwlr_virtual_pointer_manager_v1_interface, 2, 2));
        const WaylandConnection::Output* output = connection_->output(kSwayOutput);
        if (seat_ == nullptr || manager_ == nullptr || output == nullptr) return;
        pointer_ = virtualPointerCreateWithOutput(manager_, seat_, output->proxy);
        connection_->roundtrip(5s);
    }
    ~SwayPointerPainter() {
        if (pointer_ != nullptr) virtualPointerDestroy(pointer_);
        if (manager_ != nullptr) virtualPointerManagerDestroy(manager_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        if (connection_) wl_display_flush(connection_->display());
    }
    bool usable() const { return pointer_ != nullptr; }
    void move(std::uint32_t frame) {
        const std::uint32_t x = 64 + (frame * 8) % (kWidth - 128);
        virtualPointerMotionAbsolute(pointer_, frame, x, 512 + frame % 2 * 4, kWidth, kHeight);
        virtualPointerFrame(pointer_);
        wl_display_flush(connection_->display());
        connection_->dispatch(0ms);
    }

private:
    std::unique_ptr<WaylandConnection> connection_;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

// From a pointer move to the frame it damaged back from sway, less the copy
// out of the buffer (the grab's own time).
std::vector<double> compositorShare(DisplayCaptureBackend& backend, SwayPointerPainter& painter) {
    std::vector<double> shares;
    std::unique_ptr<DisplayCaptureRun> run = backend.open(kDisplay);
    Bytes out;
    run->grab(true, out);
    for (std::uint32_t frame = 0; frame < 120; ++frame) {
        // Whatever an earlier move left behind comes first.
        waitBeforeMove(frame);
        while (run->grab(false, out)) {
        }
        const std::uint64_t moved = monotonicNanoseconds();
        painter.move(frame);
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::uint64_t began = monotonicNanoseconds();
            if (run->grab(false, out)) {
                shares.push_back(static_cast<double>(began - moved) / 1e6);
                break;
            }
            std::this_thread::sleep_for(100us);
        }
    }
    return shares;
}

void SwayScreencopy(benchmark::State& state) {
    if (std::string_view(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE).empty()) {
        state.SkipWithError("the display fixture was not built (no Qt 6 Gui)");
        return;
    }
    test::PrivateSwaySession sway;
    if (sway.swaySocket().empty()) {
        state.SkipWithError("sway did not start");
        return;
    }
    const std::string mode = "output " + kSwayOutput + " mode " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + "@60Hz position 0 0 scale 1";
    if (!SwayIpcClient::commandsSucceeded(
            SwayIpcClient(sway.swaySocket())
                .request(SwayIpcClient::MessageType::runCommand, mode))) {
        state.SkipWithError("sway refused the 1366x1024 mode");
        return;
    }
    SwayPointerPainter painter(sway.waylandDisplay());
    if (!painter.usable()) {
        state.SkipWithError("sway gave no virtual pointer on its output");
        return;
    }
    test::DisplayFixtureWindow window(QUORVEL_DISPLAY_FIXTURE_EXECUTABLE, sway, kSwayOutput, 7);
    if (!window.started()) {
        state.SkipWithError("the fixture window did not show on sway");
        return;
    }
    auto backend = std::make_shared<WlrScreencopyCaptureBackend>(
        sway.waylandDisplay(), [](std::uint32_t id) -> std::optional<ScreencopyOutput> {
            if (id != kDisplay) return std::nullopt;
            return ScreencopyOutput{kSwayOutput, kWidth, kHeight};
        });
    for (auto _ : state) {
        const PathResult result = measurePath(backend);
        report(state, result);
        reportRatio(state, result);
        // A stopped window keeps its last frame on the output and damages
        // nothing more: only the pointer's moves reach the capture.
        ::kill(window.pid(), SIGSTOP);
        const std::vector<double> shares = compositorShare(*backend, painter);
        ::kill(window.pid(), SIGCONT);
        reportCompositorShare(state, shares);
    }
}

BENCHMARK(XcbShm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MutterPipeWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SwayScreencopy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
