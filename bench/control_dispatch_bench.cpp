// From a received message to its dispatch on the main actor: a connection's
// thread opens and decodes each sealed message and offers it to the ingress
// queue, as a pairing session does; the main actor drains it in turns of 16
// through the dispatcher. Two streams: receiver statistics, and pointer moves
// under an installed grant with a counting input seam.
//
// Reported per stream: messages per second, the main actor's time per
// message (p99), the longest main-actor turn of one 16-message batch, the
// messages the queue merged or refused, and as the baseline the cost of open
// plus decode of the same sealed messages on the connection's side. The main
// actor is never the bottleneck while its p99 stays below that baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "core/crypto/domain_labels.hpp"
#include "core/crypto/ordered_session_cipher.hpp"
#include "core/support/json_coding.hpp"
#include "hostkit/runtime/asio_main_actor.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/connection_fakes.hpp"
#include "transport/control/control_payload_codec.hpp"

namespace quorvel {
namespace {

using Kind = ControlMessageKind;
using SteadyClock = std::chrono::steady_clock;

// Times the path of sealed messages across two threads: the benchmark thread plays the connection,
// and Rig runs the main actor on a thread of its own. BM_OfferToDispatch builds and seals a stream
// once, then in each pass opens the records in order, hands them to Rig::offer and blocks in
// waitUntilHandled before the next pass may start. The ingress queue is where both threads meet
// while messages flow; the timings, the dispatch count and the grant session belong to the main
// actor and are reached through onMainActor. One Rig serves all passes of a run, so its totals are
// cumulative.
constexpr int kBatch = 16;
// With nothing merged or refused, 4096 messages fill 256 turns of 16.
constexpr std::size_t kMessagesPerIteration = 4096;

// Needs from to be no later than to: a negative difference would wrap to a huge unsigned value.
// The steady clock guarantees this for readings taken in order.
std::uint64_t nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Admits every event and counts what reaches the injection queue.
class CountingInput final : public RemoteInputSeam {
public:
    void releaseAllHeldInputsNow() override {}
    void releaseTouchLease() override {}
    void refreshInputGrants() override {}
    // Points into the optional below, so the dispatcher works on the stored session itself and not
    // on a copy. Null until pointerStream installs a grant, which means the statistics stream runs
    // without one.
    RemoteInputGrantSession* grantSession(const DeviceID&) override {
        return session ? &*session : nullptr;
    }
    bool wasRevoked(const DeviceID&, const Uuid&) const override { return false; }
    void storeInputRequest(const DeviceID&, const RemoteInputCapabilityRequest&) override {}
    void issueInputGrant(const DeviceID&, bool) override {}
    void revokeInputGrant(const DeviceID&, bool) override {}
    void releaseRemoteInputs(const DeviceID&) override {}
    RemoteInputAdmission admitRemoteInput(const RemoteInputEvent&, const DeviceID&) override {
        return RemoteInputAdmission::admit;
    }
    bool handleWindowPullShortcut(const RemoteInputEvent&, const DeviceID&) override {
        return false;
    }
    void holdHeadPointerFocusUntil(double) override {}
    // Ends the path here: the event is counted and dropped, and the callback is never invoked.
    void submit(const RemoteInputEvent&, const DeviceID&, std::uint64_t,
                std::function<void(const std::string&)>) override {
        ++submitted;
    }
    bool isVirtualDisplayMainDisplay() const override { return false; }
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest&) override {
        return WindowTransferOutcome::displayUnavailable;
    }

    std::optional<RemoteInputGrantSession> session;
    // A plain integer suffices because dispatch raises it on the main actor and the benchmark
    // reads it there too.
    std::uint64_t submitted = 0;
};

// The model's pieces the dispatcher stands on, with the main actor on its
// own thread.
struct Rig {
    // Declaration order matters from here on: trustedPeers, publisher and reconnect are built from
    // members above them, and the connection and dispatcher are destroyed before the seams and
    // delegates they were given.
    AsioMainActor mainActor;
    SystemClock clock;
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    TrustedPeerStore trustedPeers{secrets};
    HostStatePublisher publisher{mainActor};
    ReconnectBookkeeping reconnect{mainActor, publisher};
    NullReceiverStreamsSeam streams;
    NullProgramAudioSeam programAudio;
    CountingInput input;
    NullDeviceClockSeam deviceClock;
    NullStreamCursorInputSeam cursor;
    NullDisplayLayoutSeam displays;
    NullAcousticFlowsSeam acoustics;
    testing::FakeConnectionDelegate connectionDelegate;
    testing::FakeDispatcherDelegate dispatcherDelegate;
    std::shared_ptr<ConnectionController> connection;
    std::shared_ptr<ControlMessageDispatcher> dispatcher;
    RemoteControlIngressQueue ingress{256};
    // The one device of the benchmark: offers, drains and snapshots use it as the queue's key, and
    // the grant and pointer moves carry it as well.
    DeviceID receiver = DeviceID::random();
    std::thread thread;

    // Main actor only.
    std::vector<std::uint64_t> perMessage;
    std::uint64_t longestTurn = 0;
    std::uint64_t dispatched = 0;

    Rig() {
        publisher.publish([](HostPublishedState& s) { s.isRunning = true; });
        connection = ConnectionController::create(
            ConnectionController::Services{mainActor, clock, defaults, trustedPeers, nullptr,
                                           nullptr, nullptr},
            publisher, reconnect, ConnectionController::Seams{streams, programAudio, deviceClock},
            connectionDelegate);
        dispatcher = ControlMessageDispatcher::create(
            ControlMessageDispatcher::Services{clock, [this] { return clock.uptimeNanoseconds(); },
                                               *connection, publisher, ingress},
            ControlMessageDispatcher::Seams{streams, programAudio, input, deviceClock, cursor,
                                            displays, acoustics},
            dispatcherDelegate);
        // Started last, so that the main actor can't run a task before the connection and
        // dispatcher exist. The state published above is therefore set before that thread starts.
        thread = std::thread([this] { mainActor.run(); });
    }
    // The join must come before the members are destroyed, since posted tasks use them through
    // this. Destroying a thread that is still joinable would also end the process.
    ~Rig() {
        mainActor.quit();
        thread.join();
    }

    // The connection's side: one offer, and a drain when the queue asks.
    void offer(ControlMessage message, std::uint64_t receivedAt) {
        const auto decision = ingress.offer({std::move(message), receivedAt}, receiver);
        // Any other decision posts nothing; the message is then left to a drain already under way,
        // or the queue has merged or refused it.
        if (decision != RemoteControlIngressOfferDecision::scheduleDrain) return;
        mainActor.post([this] { drain(); });
    }

    // The drain of the connection controller: turns of 16, then a repost.
    void drain() {
        // Read before the first message is taken, so a turn's length includes the queue's own work
        // and not just the dispatches.
        const auto turn = SteadyClock::now();
        for (int n = 0; n < kBatch; ++n) {
            auto sample = ingress.drain(receiver);
            // An empty queue ends the chain of drains without a repost; the next one starts when
            // offer is told to schedule it. A short turn still counts towards the longest.
            if (!sample) {
                longestTurn = std::max(longestTurn, nanosecondsBetween(turn, SteadyClock::now()));
                return;
            }
            const auto start = SteadyClock::now();
            dispatcher->handleControlMessage(sample->message, receiver,
                                             sample->receivedAtNanoseconds);
            perMessage.push_back(nanosecondsBetween(start, SteadyClock::now()));
            ++dispatched;
        }
        longestTurn = std::max(longestTurn, nanosecondsBetween(turn, SteadyClock::now()));
        // Reposting instead of looping lets other tasks, such as those of onMainActor, run between
        // turns. It happens even if the queue is now empty: exactly 16 messages take one full turn
        // and a second that finds nothing and returns.
        mainActor.post([this] { drain(); });
    }

    // Reads main-actor state on the main actor.
    template <class F>
    auto onMainActor(F read) {
        std::promise<decltype(read())> result;
        mainActor.post([&] { result.set_value(read()); });
        return result.get_future().get();
    }

    // Until every offered message was dispatched, merged into a later one
    // or refused by the queue.
    void waitUntilHandled(std::uint64_t offered) {
        while (true) {
            // Each message ends in one of these counts: 4000 dispatched, 90 merged and 6 refused
            // account for 4096 offered. Offered has to be the total over all passes, as dispatched
            // is.
            const auto snapshot = ingress.snapshot(receiver);
            const std::uint64_t handled = onMainActor([this] { return dispatched; }) +
                                          snapshot.coalescedPointerCount + snapshot.overflowCount +
                                          snapshot.droppedContinuousCount;
            if (handled >= offered) return;
            // The pause keeps the poll from flooding the main actor with tasks while it is being
            // timed.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
};

std::vector<Bytes> sealAll(const std::vector<ControlMessage>& messages) {
    // Key and prefix must match those of the receiving cipher in BM_OfferToDispatch, and the
    // records must be opened in the order they are sealed here.
    OrderedSessionCipher sender(SymmetricKey(Bytes(32, 0x42)),
                                domain_labels::kReceiverControlNoncePrefix);
    std::vector<Bytes> records;
    records.reserve(messages.size());
    for (const auto& message : messages) {
        const std::string text = encodeJsonText(message);
        records.push_back(
            sender.seal(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
    return records;
}

// As a sealed connection opens and decodes a frame's body.
ControlMessage openAndDecode(OrderedSessionCipher& cipher, const ControlPayloadCodec& codec,
                             const Bytes& record, Bytes& opened) {
    // A truthy result from openInto means failure. The caller passes the same opened buffer for
    // each record, so its content lasts only until the next call.
    if (cipher.openInto(record, {}, opened)) throw std::runtime_error("open failed");
    return codec.decode(opened, true);
}

std::vector<ControlMessage> statisticsStream(Rig&) {
    std::vector<ControlMessage> messages;
    // The rising 5400 + n makes every message differ from the others: n = 8 gives 13.75, 2, 0 and
    // 5408.
    for (std::size_t n = 0; n < kMessagesPerIteration; ++n) {
        messages.push_back(ControlMessage::make<Kind::statistics>(ReceiverStatistics{
            12.75 + static_cast<double>(n % 7), n % 3, n % 2, 5400 + n, 4.5, 2, {}}));
    }
    return messages;
}

// Installs an acknowledged session on the main actor, then builds moves that carry the id of its
// grant. Sequence numbers run from 1 to 4096, and the position repeats after 1000 moves: n = 1250
// gives x = 0.25 and y = 0.75.
std::vector<ControlMessage> pointerStream(Rig& rig) {
    const RemoteInputGrant grant{Uuid::random(), rig.receiver, rig.receiver,
                                 RemoteInputCapabilities::keyboardAndTrackpad, 3'600'000};
    RemoteInputGrantSession session(grant, rig.clock.continuousNanoseconds());
    session.acknowledge(grant.id);
    rig.onMainActor([&] {
        rig.input.session = session;
        return 0;
    });
    std::vector<ControlMessage> messages;
    for (std::size_t n = 0; n < kMessagesPerIteration; ++n) {
        const double x = static_cast<double>(n % 1000) / 1000.0;
        messages.push_back(ControlMessage::make<Kind::input>(RemoteInputEnvelope{
            grant.id, n + 1, rig.receiver,
            RemoteInputEvent{RemoteInputEvent::PointerMove{rig.receiver, x, 1.0 - x}},
            std::uint64_t{1'000'000'000} + n}));
    }
    return messages;
}

// Takes a copy, so sorting leaves the caller's order alone. Of 200 values it picks index 198, of
// 100 the largest, and of none it reports 0.
std::uint64_t percentile99(std::vector<std::uint64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

void BM_OfferToDispatch(benchmark::State& state, std::vector<ControlMessage> (*stream)(Rig&)) {
    Rig rig;
    const auto messages = stream(rig);
    const auto records = sealAll(messages);
    std::uint64_t baselineNanoseconds = 0;
    // Not reset between passes, because the counts it is compared with aren't either: after two
    // passes it is 8192.
    std::uint64_t offered = 0;
    Bytes opened;
    ControlPayloadCodec codec;
    for (auto _ : state) {
        // Each pass is a fresh connection: a fresh receive counter, and a
        // fresh grant sequence for the pointer stream.
        if (stream == &pointerStream) {
            rig.onMainActor([&] {
                auto session = *rig.input.session;
                // Keeps the grant and its issue time, since the records were sealed once with that
                // grant's id. The wait at the end of the previous pass ensures that no older move
                // meets the new session.
                session = RemoteInputGrantSession(session.grant(), session.issuedAtNanoseconds());
                session.acknowledge(session.grant().id);
                rig.input.session = session;
                return 0;
            });
        }
        OrderedSessionCipher receiver(SymmetricKey(Bytes(32, 0x42)),
                                      domain_labels::kReceiverControlNoncePrefix);
        const auto start = SteadyClock::now();
        for (const auto& record : records) {
            const auto openStart = SteadyClock::now();
            ControlMessage message = openAndDecode(receiver, codec, record, opened);
            const auto decoded = SteadyClock::now();
            baselineNanoseconds += nanosecondsBetween(openStart, decoded);
            // Stamped from the same clock the dispatcher was given, so both readings share an
            // origin. This falls outside the open and decode baseline but inside the pass's time.
            rig.offer(std::move(message), rig.clock.uptimeNanoseconds());
            ++offered;
        }
        rig.waitUntilHandled(offered);
        // Manual time covers the first open to the last message handled, and leaves out renewing
        // the session and building the cipher.
        state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    struct Figures {
        std::uint64_t p99;
        std::uint64_t longestTurn;
        std::uint64_t dispatched;
    };
    // Copies the figures on the main actor, the thread that wrote them, so they are read without a
    // race.
    const Figures figures = rig.onMainActor([&] {
        return Figures{percentile99(rig.perMessage), rig.longestTurn, rig.dispatched};
    });
    const auto snapshot = rig.ingress.snapshot(rig.receiver);
    state.SetItemsProcessed(static_cast<std::int64_t>(offered));
    state.counters["dispatch_p99_ns"] = static_cast<double>(figures.p99);
    state.counters["longest_16_batch_ns"] = static_cast<double>(figures.longestTurn);
    // A mean over all passes, unlike the p99 above; the maximum with 1 avoids dividing by zero
    // when nothing was offered.
    state.counters["open_decode_ns"] = static_cast<double>(baselineNanoseconds) /
                                       static_cast<double>(std::max<std::uint64_t>(offered, 1));
    state.counters["dispatched"] = static_cast<double>(figures.dispatched);
    state.counters["merged"] = static_cast<double>(snapshot.coalescedPointerCount);
    state.counters["refused"] =
        static_cast<double>(snapshot.overflowCount + snapshot.droppedContinuousCount);
    if (stream == &pointerStream) {
        state.counters["injected"] =
            static_cast<double>(rig.onMainActor([&] { return rig.input.submitted; }));
    }
}

BENCHMARK_CAPTURE(BM_OfferToDispatch, statistics, &statisticsStream)->UseManualTime();
BENCHMARK_CAPTURE(BM_OfferToDispatch, input_pointer_move, &pointerStream)->UseManualTime();

}  // namespace
}  // namespace quorvel
