// A receiver's input from its receipt to the input server, per poster: a
// decoded `input` message is offered to the ingress queue from the
// connection's thread, the main actor drains it through the dispatcher and the
// remote-input controller (grant, admission, rate budget), the injection
// executor posts it through the poster on its own queue, and the sample ends
// with a round trip the server answers once it has handled the posting (each
// poster's below). Each sample is paired, in the same run and on the same
// private server, with the bare minimum: the protocol requests the poster
// sends for that event, on a connection of the bench's own, plus the same
// kind of round trip. The goal is a host p50 within 1.5 times the bare one
// (`p50_ratio`).
//
// The posters and their end marks:
// - XTest, on a private Xvfb: a GetInputFocus round trip on a connection of
//   the bench's own, sent once the poster's request is written. The server
//   serves its clients in turns, so it answers after it handled the posting,
//   unless both reached it in one wake-up and the marker's turn came first.
//   The poster's own confirmation of a key (a round trip on its connection)
//   is inside the sample. The bare posting is one xcb_test_fake_input plus
//   that round trip.
// - wlroots, on a private headless sway: a wl_display.sync on the poster's
//   own connection (its `roundtrip()`), which the compositor answers in order
//   after the virtual pointer's motion and frame or the virtual keyboard's
//   key, so the mark is exact. It includes the poster's lock and its dispatch
//   of whatever the compositor sent it meanwhile; the poster's read of its
//   connection before a move (a poll that waits for nothing) is the poster's
//   own and inside the sample. The bare posting is the same requests (a
//   virtual pointer's `motion` + `frame` on the same output, a virtual
//   keyboard's `key` with the same keymap) on the bench's own connection,
//   then a wl_display.sync there.
// - Mutter, on a private headless Mutter with PipeWire: nothing beyond the
//   posting, which is already a method call on the RemoteDesktop session
//   (NotifyPointerMotionAbsolute on the main monitor's stream, or
//   NotifyKeyboardKeycode) whose reply Mutter sends once its handler has
//   handed the event to its virtual input device; the seat's own processing
//   after that is Mutter's, and no client can wait for it. The bare posting is
//   the same call on the same session, through the host's bridge straight
//   from the bench's thread, so it carries the bridge's lock, its read of
//   pending signals and its session lookup too. Not on a connection of the
//   bench's own: Mutter takes a session's input only from the connection
//   that made it, and a second session needs a second recording of the
//   monitor, which more than doubled the motion's call under load.
//
// Two streams: a relative pointer move (one relative motion, which waits for
// nothing) and a key down (the injector reads the keyboard's modifier and
// caps-lock state first). Samples are paced at 100 a second, inside the
// receiver's rate budget, as a receiver sends at its display's rate.
// Reported: p50 and p99 of both, the p50 ratio, and where the host's time goes
// before any request to the server: until the main actor ran the drain (the
// first hop), until the model handed the event to the executor (its
// admission), and until the executor's queue ran it (the second hop; none
// for a move or key the poster sends at once, which goes out in the main
// actor's turn, so its admission turn holds the posting and the end mark
// too). A
// poster whose server is not installed or does not start is skipped with the
// reason.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/remote_input/remote_input_controller.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "core/input/hid_key_translator.hpp"
#include "hostkit/display/mutter_pipewire_display_stream.hpp"
#include "hostkit/display/mutter_virtual_display_bridge.hpp"
#include "hostkit/input/input_injector.hpp"
#include "hostkit/input/mutter_remote_desktop_input_event_poster.hpp"
#include "hostkit/input/remote_input_injection_executor.hpp"
#include "hostkit/input/wlr_virtual_input_event_poster.hpp"
#include "hostkit/input/xcb_xtest_input_event_poster.hpp"
#include "hostkit/input/xkb_keymap_file.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "hostkit/wayland/sway_ipc_client.hpp"
#include "hostkit/wayland/virtual_keyboard_protocol.hpp"
#include "hostkit/wayland/wayland_connection.hpp"
#include "hostkit/wayland/wlr_virtual_pointer_protocol.hpp"
#include "tests/app/model/connection_fakes.hpp"
#include "tests/support/private_mutter_session.hpp"
#include "tests/support/private_sway_session.hpp"
#include "tests/support/private_x_server.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace {

using Kind = ControlMessageKind;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPacing = std::chrono::milliseconds(10);
constexpr std::uint16_t kHidA = 4;
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

std::uint64_t steadyNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
            .count());
}

std::uint64_t threadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

bool roundTrip(xcb_connection_t* c) {
    auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    std::free(reply);
    return reply != nullptr;
}

// A poster with the sample's end behind every posting: the poster's end
// mark (a round trip the server answers once it handled the posting), and the
// instant it came back.
class MarkingPoster final : public InputEventPoster {
public:
    MarkingPoster(std::shared_ptr<InputEventPoster> poster, std::function<void()> endMark)
        : poster_(std::move(poster)), endMark_(std::move(endMark)) {}

    // The injector asks this first: the event has reached the executor.
    bool isUsable() override {
        reachedAt_.store(steadyNanoseconds());
        return poster_->isUsable();
    }
    std::optional<GlobalPoint> pointerLocation() override { return poster_->pointerLocation(); }
    bool movePointer(GlobalPoint point) override { return mark(poster_->movePointer(point)); }
    bool movesAtOnce() override { return poster_->movesAtOnce(); }
    bool keysAtOnce() override { return poster_->keysAtOnce(); }
    bool postsRelativeMotion() const override { return poster_->postsRelativeMotion(); }
    bool movePointerBy(GlobalPoint expected, double deltaX, double deltaY) override {
        return mark(poster_->movePointerBy(expected, deltaX, deltaY));
    }
    bool postButton(PointerButton button, bool isDown) override {
        return mark(poster_->postButton(button, isDown));
    }
    bool postScroll(std::int32_t vertical, std::int32_t horizontal) override {
        return mark(poster_->postScroll(vertical, horizontal));
    }
    bool canPostKey(std::uint16_t code) override { return poster_->canPostKey(code); }
    bool postKey(std::uint16_t code, bool isDown) override {
        return mark(poster_->postKey(code, isDown));
    }
    InputModifierState modifierState() override { return poster_->modifierState(); }

    // Waits for the next posting after `seen` postings and returns its end.
    std::uint64_t waitForPosting(std::uint64_t seen) {
        postings_.wait(seen);
        return endedAt_.load();
    }
    std::uint64_t postings() const { return postings_.load(); }
    std::uint64_t reachedAt() const { return reachedAt_.load(); }
    // The postings the poster refused.
    std::uint64_t refusals() const { return refusals_.load(); }

private:
    bool mark(bool posted) {
        if (!posted) refusals_.fetch_add(1);
        endMark_();
        endedAt_.store(steadyNanoseconds());
        postings_.fetch_add(1);
        postings_.notify_all();
        return posted;
    }

    const std::shared_ptr<InputEventPoster> poster_;
    const std::function<void()> endMark_;
    std::atomic<std::uint64_t> reachedAt_{0};
    std::atomic<std::uint64_t> endedAt_{0};
    std::atomic<std::uint64_t> postings_{0};
    std::atomic<std::uint64_t> refusals_{0};
};

// The executor's queue, marking when an event was handed to it: the time
// before is the hop onto the main actor and the model's admission, the time
// after is the hop onto the executor's queue.
class MarkingQueue final : public TaskRunner {
public:
    explicit MarkingQueue(std::shared_ptr<TaskRunner> queue) : queue_(std::move(queue)) {}
    void post(std::function<void()> task) override {
        postedAt_.store(steadyNanoseconds());
        queue_->post(std::move(task));
    }
    TaskHandle postDelayed(std::chrono::nanoseconds delay, std::function<void()> task) override {
        return queue_->postDelayed(delay, std::move(task));
    }
    std::uint64_t now() const override { return queue_->now(); }
    bool runsTasksInCurrentSequence() const override {
        return queue_->runsTasksInCurrentSequence();
    }
    std::uint64_t postedAt() const { return postedAt_.load(); }

private:
    const std::shared_ptr<TaskRunner> queue_;
    std::atomic<std::uint64_t> postedAt_{0};
};

// The dispatcher and the remote-input controller on a main actor of their
// own thread, the executor on a queue of the I/O runtime, as the host runs
// them; one receiver, an input controller with an acknowledged grant.
struct Rig {
    Rig(std::shared_ptr<InputEventPoster> wrapped, std::function<void()> endMark)
        : poster(std::make_shared<MarkingPoster>(std::move(wrapped), std::move(endMark))) {
        auto queue = io.makeQueue(std::string(RemoteInputInjectionExecutor::queueLabel));
        marking = std::make_shared<MarkingQueue>(queue);
        executor = std::make_shared<RemoteInputInjectionExecutor>(poster, 100, marking);
        publisher.publish([](HostPublishedState& s) {
            s.isRunning = true;
            s.accessoryInputEnabled = true;
            s.accessibilityAuthorized = true;
        });
        pending.emplace(receiver, inputControllerRecord());
        connection = ConnectionController::create(
            ConnectionController::Services{mainActor, clock, defaults, trustedPeers, nullptr,
                                           nullptr, nullptr},
            publisher, reconnect, ConnectionController::Seams{streams, programAudio, deviceClock},
            connectionDelegate);
        input = RemoteInputController::create(
            RemoteInputController::Services{mainActor, clock, executor, displays}, publisher,
            delegate);
        dispatcher = ControlMessageDispatcher::create(
            ControlMessageDispatcher::Services{clock, [this] { return clock.uptimeNanoseconds(); },
                                               *connection, publisher, ingress},
            ControlMessageDispatcher::Seams{streams, programAudio, *input, deviceClock, cursor,
                                            displays, acoustics},
            dispatcherDelegate);
        thread = std::thread([this] { mainActor.run(); });
        onMainActor([this] {
            input->storeInputRequest(
                receiver, RemoteInputCapabilityRequest{
                              receiver, receiver, RemoteInputCapabilities::keyboardAndTrackpad});
            input->issueInputGrant(receiver, true);
            if (RemoteInputGrantSession* session = input->grantSession(receiver)) {
                grantID = session->grant().id;
                session->acknowledge(grantID);
            }
        });
    }
    ~Rig() {
        mainActor.quit();
        thread.join();
    }

    PendingReceiver inputControllerRecord() const {
        ReceiverDescriptor descriptor;
        descriptor.id = receiver;
        descriptor.name = "Bench iPad";
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        descriptor.capabilities.remoteInputCapabilities =
            RemoteInputCapabilities::keyboardAndTrackpad;
        DeviceSessionConnectionState state(
            DeviceSessionRequest{Uuid::random(), receiver, DeviceSessionRoles::inputController});
        state.beginConfiguring();
        state.negotiate(DeviceSessionRoles::inputController);
        state.markReady(DeviceSessionRoles::inputController);
        return PendingReceiver{
            .peer = PairedPeer{receiver,
                               descriptor.name,
                               {},
                               DirectionalSessionKeys(SymmetricKey(Bytes(32, 0x42)), {})},
            .pairing = nullptr,
            .openedEndpoint = std::nullopt,
            .networkInterface = std::nullopt,
            .usbDevice = std::nullopt,
            .connectionState = state,
            .descriptor = descriptor};
    }

    // The connection's side: one offer, and a drain when the queue asks.
    void offer(RemoteInputEvent event) {
        ControlMessage message = ControlMessage::make<Kind::input>(
            RemoteInputEnvelope{grantID, ++sequence, receiver, std::move(event), std::nullopt});
        const auto decision =
            ingress.offer({std::move(message), clock.uptimeNanoseconds()}, receiver);
        if (decision == RemoteControlIngressOfferDecision::scheduleDrain) {
            mainActor.post([this] { drain(); });
        }
    }

    // The connection controller's drain: turns of 16, then a repost.
    void drain() {
        drainedAt.store(steadyNanoseconds());
        for (int n = 0; n < 16; ++n) {
            auto sample = ingress.drain(receiver);
            if (!sample) return;
            const std::uint64_t turnStart = steadyNanoseconds();
            const std::uint64_t cpuStart = threadCpuNanoseconds();
            dispatcher->handleControlMessage(sample->message, receiver,
                                             sample->receivedAtNanoseconds);
            turnCpuNanoseconds.store(threadCpuNanoseconds() - cpuStart);
            turnNanoseconds.store(steadyNanoseconds() - turnStart);
        }
        mainActor.post([this] { drain(); });
    }

    void onMainActor(const std::function<void()>& work) {
        std::promise<void> done;
        mainActor.post([&] {
            work();
            done.set_value();
        });
        done.get_future().get();
    }

    // Posts the event the whole way: its nanoseconds in all, and until it
    // reached the executor's queue.
    struct Sample {
        std::uint64_t total = 0;
        std::uint64_t toExecutor = 0;
        std::uint64_t toSubmit = 0;
        std::uint64_t toMainActor = 0;
    };
    Sample throughHost(RemoteInputEvent event) {
        const std::uint64_t seen = poster->postings();
        const std::uint64_t start = steadyNanoseconds();
        offer(std::move(event));
        const std::uint64_t end = poster->waitForPosting(seen);
        const std::uint64_t reached = poster->reachedAt();
        // A move posted at once never woke the queue: no hop.
        const std::uint64_t posted = marking->postedAt();
        return {end - start, reached - start, (posted >= start ? posted : reached) - start,
                drainedAt.load() - start};
    }

    IoRuntime io{2};
    std::shared_ptr<MarkingPoster> poster;
    std::shared_ptr<MarkingQueue> marking;
    std::shared_ptr<RemoteInputInjectionExecutor> executor;
    AsioMainActor mainActor;
    SystemClock clock;
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    TrustedPeerStore trustedPeers{secrets};
    HostStatePublisher publisher{mainActor};
    ReconnectBookkeeping reconnect{mainActor, publisher};
    NullReceiverStreamsSeam streams;
    NullProgramAudioSeam programAudio;
    NullDeviceClockSeam deviceClock;
    NullStreamCursorInputSeam cursor;
    NullDisplayLayoutSeam displays;
    NullAcousticFlowsSeam acoustics;
    RemoteControlIngressQueue ingress{256};
    DeviceID receiver = DeviceID::random();
    std::map<DeviceID, PendingReceiver> pending;
    testing::FakeConnectionDelegate connectionDelegate;
    testing::FakeDispatcherDelegate dispatcherDelegate;
    std::shared_ptr<ConnectionController> connection;

    // The model's side: the one receiver's record, no stream, the main
    // display alone.
    class RigDelegate final : public RemoteInputController::Delegate {
    public:
        explicit RigDelegate(Rig& rig) : rig_(rig) {}

        const std::map<DeviceID, PendingReceiver>& pending() const override { return rig_.pending; }
        void send(const DeviceID&, ControlMessage) override {}
        void removeQueuedInput(const DeviceID& from) override {
            rig_.ingress.removeQueuedInput(from);
        }
        bool isStreamReadyForInput(const DeviceID&) const override { return false; }
        bool isDisplayWorkInProgress() const override { return false; }
        bool isPresentationModeTransitionRunning(const DeviceID&) const override { return false; }
        std::map<DeviceID, std::optional<GlobalDisplayFrame>> virtualDisplays() const override {
            return {};
        }
        // The arrangement as the model keeps it: made once, not per event
        // (a fresh random identifier per call cost the turn half its time).
        DisplayLayout layout() const override { return layout_; }
        bool isVirtualDisplayMainDisplay() const override { return false; }
        void refreshPermissions() override {}
        void beginReceiverLocalPointer(const DeviceID&) override {}
        void pullFocusedWindow(const DeviceID&) override {}
        WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest&) override {
            return WindowTransferOutcome::displayUnavailable;
        }

    private:
        static DisplayLayout mainDisplayAlone() {
            DisplayNode main;
            main.id = DeviceID::random();
            main.size = DisplaySize{kScreenWidth, kScreenHeight};
            main.isPrimary = true;
            return DisplayLayout{{main}};
        }

        Rig& rig_;
        const DisplayLayout layout_ = mainDisplayAlone();
    };
    RigDelegate delegate{*this};
    std::shared_ptr<RemoteInputController> input;
    std::shared_ptr<ControlMessageDispatcher> dispatcher;
    Uuid grantID;
    std::uint64_t sequence = 0;
    std::atomic<std::uint64_t> drainedAt{0};
    std::atomic<std::uint64_t> turnNanoseconds{0};
    std::atomic<std::uint64_t> turnCpuNanoseconds{0};
    std::thread thread;
};

// A poster under a private server of its own: the poster the host posts
// through, its end mark, and the bare posting of the same events. The
// pointer's bare move goes one point right on `step` 1 and back on -1.
class Target {
public:
    virtual ~Target() = default;
    virtual std::shared_ptr<InputEventPoster> poster() = 0;
    virtual void endMark() = 0;
    virtual std::uint64_t bareMove(int step) = 0;
    virtual std::uint64_t bareKey(std::uint16_t evdevCode, bool isDown) = 0;
    // The end marks and bare postings the server did not answer.
    std::uint64_t failures() const { return failures_.load(); }

protected:
    void note(bool answered) {
        if (!answered) failures_.fetch_add(1);
    }

private:
    std::atomic<std::uint64_t> failures_{0};
};

// XTest on a private Xvfb; the end mark and the bare posting each on a
// connection of their own.
class XTestTarget final : public Target {
public:
    // Nothing but the reason when Xvfb does not start.
    static std::unique_ptr<Target> start(std::string& failure) {
        auto target = std::unique_ptr<XTestTarget>(new XTestTarget);
        if (target->server_.display().empty()) {
            failure = "Xvfb did not start";
            return nullptr;
        }
        const std::string& display = target->server_.display();
        target->poster_ = std::make_shared<XcbXTestInputEventPoster>(display, nullptr);
        target->marker_ = xcb_connect(display.c_str(), nullptr);
        target->bare_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(target->marker_) || xcb_connection_has_error(target->bare_)) {
            failure = "Xvfb did not take a connection";
            return nullptr;
        }
        target->root_ = xcb_setup_roots_iterator(xcb_get_setup(target->bare_)).data->root;
        // The bare move goes where the pointer is, one pixel either way.
        target->bareMove(-1);
        return target;
    }
    ~XTestTarget() override {
        if (marker_ != nullptr) xcb_disconnect(marker_);
        if (bare_ != nullptr) xcb_disconnect(bare_);
    }

    std::shared_ptr<InputEventPoster> poster() override { return poster_; }
    void endMark() override { note(roundTrip(marker_)); }
    std::uint64_t bareMove(int step) override {
        return post(XCB_MOTION_NOTIFY, 0, static_cast<std::int16_t>(kScreenWidth / 2 + (step > 0)),
                    kScreenHeight / 2);
    }
    std::uint64_t bareKey(std::uint16_t evdevCode, bool isDown) override {
        return post(isDown ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                    static_cast<std::uint8_t>(HIDKeyTranslator::xKeycode(evdevCode)));
    }

private:
    XTestTarget()
        : server_(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24") {}

    std::uint64_t post(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0,
                       std::int16_t y = 0) {
        const std::uint64_t start = steadyNanoseconds();
        xcb_test_fake_input(bare_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0);
        note(roundTrip(bare_));
        return steadyNanoseconds() - start;
    }

    test::PrivateXServer server_;
    std::shared_ptr<XcbXTestInputEventPoster> poster_;
    xcb_connection_t* marker_ = nullptr;
    xcb_connection_t* bare_ = nullptr;
    xcb_window_t root_ = 0;
};

// The wlroots virtual pointer and keyboard on a private headless sway whose
// one output is the model's main display.
class WlrootsTarget final : public Target {
public:
    static constexpr const char* kOutput = "HEADLESS-1";

    // Nothing but the reason when sway is not installed or does not start.
    static std::unique_ptr<Target> start(std::string& failure) {
        auto target = std::unique_ptr<WlrootsTarget>(new WlrootsTarget);
        if (target->sway_.swaySocket().empty()) {
            failure = "sway is not installed or did not start";
            return nullptr;
        }
        SwayIpcClient ipc(target->sway_.swaySocket());
        const std::string mode = std::string("output ") + kOutput + " mode " +
                                 std::to_string(kScreenWidth) + "x" +
                                 std::to_string(kScreenHeight) + " position 0 0";
        if (!SwayIpcClient::commandsSucceeded(
                ipc.request(SwayIpcClient::MessageType::runCommand, mode))) {
            failure = "sway did not take the output's mode";
            return nullptr;
        }
        target->poster_ = WlrVirtualInputEventPoster::open(target->sway_.waylandDisplay(), [] {
            return std::vector<PointerLayoutOutput>{
                {kOutput, 0, 0, double(kScreenWidth), double(kScreenHeight)}};
        });
        if (!target->poster_) {
            failure = "sway offered no virtual pointer and keyboard";
            return nullptr;
        }
        if (!target->openBare()) {
            failure = "the bench's own virtual pointer and keyboard could not be made";
            return nullptr;
        }
        return target;
    }
    ~WlrootsTarget() override {
        if (pointer_ != nullptr) virtualPointerDestroy(pointer_);
        if (keyboard_ != nullptr) virtualKeyboardDestroy(keyboard_);
        if (keyboardManager_ != nullptr) virtualKeyboardManagerRelease(keyboardManager_);
        if (pointerManager_ != nullptr) virtualPointerManagerDestroy(pointerManager_);
        if (seat_ != nullptr) wl_seat_destroy(seat_);
        if (bare_) wl_display_flush(bare_->display());
    }

    std::shared_ptr<InputEventPoster> poster() override { return poster_; }
    void endMark() override { note(poster_->roundtrip()); }
    std::uint64_t bareMove(int step) override {
        const std::uint64_t start = steadyNanoseconds();
        virtualPointerMotion(pointer_, timestamp(), wl_fixed_from_int(step), 0);
        virtualPointerFrame(pointer_);
        note(wl_display_flush(bare_->display()) >= 0 && bare_->roundtrip(kTimeout));
        return steadyNanoseconds() - start;
    }
    std::uint64_t bareKey(std::uint16_t evdevCode, bool isDown) override {
        const std::uint64_t start = steadyNanoseconds();
        virtualKeyboardKey(keyboard_, timestamp(), evdevCode,
                           isDown ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        note(wl_display_flush(bare_->display()) >= 0 && bare_->roundtrip(kTimeout));
        return steadyNanoseconds() - start;
    }

private:
    static constexpr std::chrono::milliseconds kTimeout{5000};

    WlrootsTarget() = default;

    // The poster's own objects: a pointer on the output, and a keyboard with
    // the system's default keymap, in place before the first key.
    bool openBare() {
        bare_ = WaylandConnection::open(sway_.waylandDisplay(), kTimeout);
        if (!bare_) return false;
        seat_ = static_cast<wl_seat*>(bare_->bind(wl_seat_interface, 1, 1));
        pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            bare_->bind(zwlr_virtual_pointer_manager_v1_interface, 2, 2));
        keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bare_->bind(zwp_virtual_keyboard_manager_v1_interface, 1, 1));
        const WaylandConnection::Output* output = bare_->output(kOutput);
        if (seat_ == nullptr || pointerManager_ == nullptr || keyboardManager_ == nullptr ||
            output == nullptr)
            return false;
        pointer_ = virtualPointerCreateWithOutput(pointerManager_, seat_, output->proxy);
        keyboard_ = virtualKeyboardCreate(keyboardManager_, seat_);
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap =
            context ? xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                    : nullptr;
        const XkbKeymapFile file(keymap);
        const bool written = file.valid();
        if (written) virtualKeyboardKeymap(keyboard_, 1 /* xkb v1 */, file.fd(), file.size());
        if (keymap != nullptr) xkb_keymap_unref(keymap);
        if (context != nullptr) xkb_context_unref(context);
        return written && bare_->roundtrip(kTimeout);
    }

    std::uint32_t timestamp() const {
        return static_cast<std::uint32_t>(steadyNanoseconds() / 1'000'000);
    }

    test::PrivateSwaySession sway_;
    std::shared_ptr<WlrVirtualInputEventPoster> poster_;
    std::unique_ptr<WaylandConnection> bare_;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

std::uint64_t percentile(std::vector<std::uint64_t> values, std::size_t perHundred) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * perHundred / 100)];
}

void report(benchmark::State& state, const std::vector<std::uint64_t>& host,
            const std::vector<std::uint64_t>& toExecutor,
            const std::vector<std::uint64_t>& toSubmit,
            const std::vector<std::uint64_t>& toMainActor, const std::vector<std::uint64_t>& bare) {
    const double hostP50 = static_cast<double>(percentile(host, 50));
    const double bareP50 = static_cast<double>(percentile(bare, 50));
    state.counters["host_p50_us"] = hostP50 / 1e3;
    state.counters["host_p99_us"] = static_cast<double>(percentile(host, 99)) / 1e3;
    state.counters["to_executor_p50_us"] = static_cast<double>(percentile(toExecutor, 50)) / 1e3;
    // The first hop and the model's admission (the main actor's), then the
    // hop onto the executor's queue.
    state.counters["to_main_actor_p50_us"] = static_cast<double>(percentile(toMainActor, 50)) / 1e3;
    state.counters["to_submit_p50_us"] = static_cast<double>(percentile(toSubmit, 50)) / 1e3;
    std::vector<std::uint64_t> queueHop(toExecutor.size());
    for (std::size_t i = 0; i < toExecutor.size(); ++i)
        queueHop[i] = toExecutor[i] > toSubmit[i] ? toExecutor[i] - toSubmit[i] : 0;
    state.counters["queue_hop_p50_us"] = static_cast<double>(percentile(queueHop, 50)) / 1e3;
    state.counters["bare_p50_us"] = bareP50 / 1e3;
    state.counters["bare_p99_us"] = static_cast<double>(percentile(bare, 99)) / 1e3;
    state.counters["p50_ratio"] = bareP50 > 0 ? hostP50 / bareP50 : 0;
}

// The RemoteDesktop poster on a private headless Mutter, through the host's
// bridge; the bare postings through the same bridge, past the poster.
class MutterTarget final : public Target {
public:
    // Nothing but the reason when Mutter is not installed or does not start.
    static std::unique_ptr<Target> start(std::string& failure) {
        auto target = std::unique_ptr<MutterTarget>(new MutterTarget);
        if (target->mutter_.busAddress().empty()) {
            failure = "Mutter, PipeWire or WirePlumber is not installed or did not start";
            return nullptr;
        }
        target->host_ = target->bridge();
        if (!target->host_) {
            failure = "Mutter recorded no stream of its monitor for input";
            return nullptr;
        }
        target->poster_ = std::make_shared<MutterRemoteDesktopInputEventPoster>(*target->host_);
        return target;
    }
    ~MutterTarget() override {
        poster_.reset();
        host_.reset();
    }

    std::shared_ptr<InputEventPoster> poster() override { return poster_; }
    void endMark() override {}
    std::uint64_t bareMove(int step) override {
        const std::uint64_t start = steadyNanoseconds();
        note(host_->notifyPointerMotion(MutterVirtualDisplayBridge::mainDisplayID,
                                        kScreenWidth / 2 + (step > 0), kScreenHeight / 2));
        return steadyNanoseconds() - start;
    }
    std::uint64_t bareKey(std::uint16_t evdevCode, bool isDown) override {
        const std::uint64_t start = steadyNanoseconds();
        note(host_->notifyKeyboardKeycode(MutterVirtualDisplayBridge::mainDisplayID, evdevCode,
                                          isDown));
        return steadyNanoseconds() - start;
    }

private:
    MutterTarget() = default;

    // The bridge with the main monitor's stream recorded and consumed, so
    // Mutter takes motion aimed at it.
    std::unique_ptr<MutterVirtualDisplayBridge> bridge() {
        MutterVirtualDisplayBridge::Options options;
        options.busAddress = mutter_.busAddress();
        options.streamFactory = MutterPipeWireDisplayStream::factory(
            (mutter_.runtimeDirectory() / "pipewire-0").string());
        auto bridge = std::make_unique<MutterVirtualDisplayBridge>(options);
        if (bridge->checkRuntime() != virtual_display_runtime_code::available ||
            !bridge->ensureMainStream())
            return nullptr;
        return bridge;
    }

    test::PrivateMutterSession mutter_;
    std::unique_ptr<MutterVirtualDisplayBridge> host_;
    std::shared_ptr<MutterRemoteDesktopInputEventPoster> poster_;
};

enum class Stream { pointerMove, key };
enum class Poster { xtest, wlroots, mutter };

std::unique_ptr<Target> startTarget(Poster which, std::string& failure) {
    switch (which) {
        case Poster::xtest:
            return XTestTarget::start(failure);
        case Poster::wlroots:
            return WlrootsTarget::start(failure);
        case Poster::mutter:
            return MutterTarget::start(failure);
    }
    return nullptr;
}

void BM_ReceiptToPosting(benchmark::State& state, Poster which, Stream stream) {
    std::string failure;
    std::unique_ptr<Target> target = startTarget(which, failure);
    if (!target) {
        state.SkipWithError(failure.c_str());
        return;
    }
    Target& bare = *target;
    Rig rig(target->poster(), [&bare] { bare.endMark(); });
    if (rig.grantID.isZero()) {
        state.SkipWithError("the receiver was not granted input");
        return;
    }
    const std::uint16_t key = *HIDKeyTranslator::virtualKeyCode(kHidA);

    std::vector<std::uint64_t> host;
    std::vector<std::uint64_t> toExecutor;
    std::vector<std::uint64_t> toSubmit;
    std::vector<std::uint64_t> toMainActor;
    std::vector<std::uint64_t> bareSamples;
    std::vector<std::uint64_t> turns;
    std::vector<std::uint64_t> turnCpus;
    int step = 1;
    for (auto _ : state) {
        Rig::Sample sample;
        if (stream == Stream::pointerMove) {
            sample = rig.throughHost(
                RemoteInputEvent{RemoteInputEvent::RelativePointerMove{double(step), 0}});
            std::this_thread::sleep_for(kPacing / 2);
            bareSamples.push_back(bare.bareMove(step));
            step = -step;
        } else {
            sample = rig.throughHost(RemoteInputEvent{RemoteInputEvent::Key{kHidA, true, {}}});
            rig.throughHost(RemoteInputEvent{RemoteInputEvent::Key{kHidA, false, {}}});
            std::this_thread::sleep_for(kPacing / 2);
            bareSamples.push_back(bare.bareKey(key, true));
            bare.bareKey(key, false);
        }
        host.push_back(sample.total);
        toExecutor.push_back(sample.toExecutor);
        toSubmit.push_back(sample.toSubmit);
        toMainActor.push_back(sample.toMainActor);
        state.SetIterationTime(static_cast<double>(sample.total) / 1e9);
        std::this_thread::sleep_for(kPacing / 2);
        turns.push_back(rig.turnNanoseconds.load());
        turnCpus.push_back(rig.turnCpuNanoseconds.load());
    }
    if (rig.poster->refusals() != 0 || target->failures() != 0) {
        const std::string what = std::to_string(rig.poster->refusals()) + " postings refused, " +
                                 std::to_string(target->failures()) + " round trips unanswered";
        state.SkipWithError(what.c_str());
        return;
    }
    report(state, host, toExecutor, toSubmit, toMainActor, bareSamples);
    // The main actor's turn for the message, on the wall clock and on the
    // thread's own CPU clock.
    state.counters["admission_turn_p50_us"] = static_cast<double>(percentile(turns, 50)) / 1e3;
    state.counters["admission_cpu_p50_us"] = static_cast<double>(percentile(turnCpus, 50)) / 1e3;
}

// Both streams for every poster, named by both.
const bool registered = [] {
    const std::pair<Poster, const char*> posters[] = {
        {Poster::xtest, "xtest"}, {Poster::wlroots, "wlroots"}, {Poster::mutter, "mutter"}};
    const std::pair<Stream, const char*> streams[] = {
        {Stream::pointerMove, "relative_pointer_move"}, {Stream::key, "key_down"}};
    for (const auto& [poster, posterName] : posters) {
        for (const auto& [stream, streamName] : streams) {
            const std::string name =
                std::string("BM_ReceiptToPosting/") + posterName + "_" + streamName;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [poster = poster, stream = stream](benchmark::State& s) {
                                             BM_ReceiptToPosting(s, poster, stream);
                                         })
                ->UseManualTime()
                ->Iterations(1000)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
}  // namespace quorvel
