// A device-clock reply on the main actor: the dispatcher hands it to the
// acoustic flows' controller, which checks it against the receiver's clock
// session and records it in the clock service; every fourth reply completes
// an estimate, so one in four also fits the clock and schedules its
// calibration. The baseline is decoding the same body into a ControlMessage,
// what the connection's side pays for every message anyway.
//
// Reported: the median and p99 of both, per reply, and their ratio (the
// reply's median should stay at or below the decode's).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/reconnect/reconnect_bookkeeping.hpp"
#include "app/model/seams/remote_input_seam.hpp"
#include "app/model/seams/stream_cursor_input_seam.hpp"
#include "bench/acoustic_flows_delegate_fake.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "core/support/json_coding.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/connection_fakes.hpp"
#include "transport/pairing/paired_peer.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Kind = ControlMessageKind;
using SteadyClock = std::chrono::steady_clock;

// It has to match the probes one clock session sends in freshReplies, one at the start and one per
// 40 ms step. The fourth reply is the one that completes an estimate.
constexpr int kRepliesPerSession = 4;
// With 4 replies each, one benchmark iteration adds 4 * 256 = 1024 samples to both time lists.
constexpr int kSessionsPerIteration = 256;

// `to` must not be earlier than `from`: a negative difference would wrap to a huge unsigned value.
// Steady clock readings taken in order keep this.
std::uint64_t nanosecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Takes the vector by value, so sorting leaves the caller's samples in order. With 1024 samples,
// 50 picks index 512 and 99 picks index 1013. The clamp matters at 100, where the index would be
// 1024, one past the end. No samples give 0.
std::uint64_t percentile(std::vector<std::uint64_t> values, std::size_t perHundred) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * perHundred / 100)];
}

// The dispatcher and the controller on a manual main actor (virtual time for
// the clock session, real time for the measurement), one admitted tablet.
struct Rig {
    // Members are built in this order and destroyed in reverse. The runner, stores and publisher
    // come first because later members take references to them, and the controllers come last so
    // that they go first.
    ManualTaskRunner mainActor;
    SystemClock clock;
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    TrustedPeerStore trustedPeers{secrets};
    HostStatePublisher publisher{mainActor};
    ReconnectBookkeeping reconnect{mainActor, publisher};
    NullReceiverStreamsSeam streams;
    NullProgramAudioSeam programAudio;
    NullRemoteInputSeam input;
    NullStreamCursorInputSeam cursor;
    NullDisplayLayoutSeam displays;
    RemoteControlIngressQueue ingress{256};
    DeviceID receiver = DeviceID::random();
    AcousticFlowsDelegateFake model;
    // An alias of the model's own map, so it has to follow `model`; an entry added here is one the
    // model holds.
    std::map<DeviceID, PendingReceiver>& pending = model.pendingReceivers;
    std::vector<DeviceClockProbe> probes;
    std::shared_ptr<AcousticFlowsController> flows;
    testing::FakeConnectionDelegate connectionDelegate;
    testing::FakeDispatcherDelegate dispatcherDelegate;
    std::shared_ptr<ConnectionController> connection;
    std::shared_ptr<ControlMessageDispatcher> dispatcher;

    Rig() {
        publisher.publish([](HostPublishedState& s) { s.isRunning = true; });
        // Stands in for the link to the tablet: it keeps the clock probes and drops every other
        // message. It captures `this`, so a Rig has to stay at its address.
        model.onSend = [this](const DeviceID&, const ControlMessage& message) {
            const auto* clock = message.getIf<Kind::deviceClock>();
            if (!clock) return;
            if (const auto* probe = std::get_if<DeviceClockControl::Probe>(&clock->payload.value)) {
                probes.push_back(probe->probe);
            }
        };
        // The flows come first, since the connection and the dispatcher both take them as seams.
        // One model fills all three delegate roles, and the session's time is the runner's virtual
        // time.
        flows = AcousticFlowsController::create(
            AcousticFlowsController::Services{mainActor, [this] { return mainActor.now(); }},
            publisher, model, model, model);
        connection = ConnectionController::create(
            ConnectionController::Services{mainActor, clock, defaults, trustedPeers, nullptr,
                                           nullptr, nullptr},
            publisher, reconnect, ConnectionController::Seams{streams, programAudio, *flows},
            connectionDelegate);
        // Needs the connection made above, and reads the same virtual time as the flows, so both
        // sides agree on when a probe was sent.
        dispatcher = ControlMessageDispatcher::create(
            ControlMessageDispatcher::Services{clock, [this] { return mainActor.now(); },
                                               *connection, publisher, ingress},
            ControlMessageDispatcher::Seams{streams, programAudio, input, *flows, cursor, displays,
                                            *flows},
            dispatcherDelegate);
        DeviceSessionRequest request{Uuid::random(), receiver, DeviceSessionRoles::audio};
        // Entered directly instead of through a handshake. The random id in the request is what
        // session() returns later.
        pending.emplace(
            receiver,
            PendingReceiver{
                PairedPeer{
                    receiver, "iPad", {}, DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
                nullptr, std::nullopt, ConnectionPolicy::automatic, std::nullopt, std::nullopt,
                LinkKind::other, StreamQualityProfile::automatic,
                DeviceSessionConnectionState(request)});
    }

    // The reference points into the map entry and lasts as long as that entry; at() throws if the
    // receiver is missing. The id stays the same for each clock session started here.
    const Uuid& session() const { return pending.at(receiver).connectionState.request().id; }

    // A fresh clock session with four probes 40 ms apart, and the replies
    // of a tablet 40 ms ahead, each arriving 2 ms after its probe.
    std::vector<ControlMessage> freshReplies() {
        // Must happen before the start, because onSend appends: leftover probes of the previous
        // session would be answered again.
        probes.clear();
        flows->startDeviceClock(receiver, session());
        mainActor.runUntilIdle();
        // Counts from 1 because the first probe goes out before time moves. Three steps, 120 ms in
        // all, bring the other three.
        for (int n = 1; n < kRepliesPerSession; ++n) mainActor.advance(40ms);
        std::vector<ControlMessage> replies;
        for (const auto& probe : probes) {
            // For a probe sent at S, the tablet's clock shows S + 41 ms on receipt: 40 ms ahead
            // plus 1 ms of travel. It holds the probe for 0.05 ms, and arrival at S + 2 ms leaves
            // 0.95 ms for the way back.
            replies.push_back(ControlMessage::make<Kind::deviceClockReply>(DeviceClockReply{
                probe.sessionID, probe.receiverID, probe.generation, probe.sequence,
                probe.hostSentNanoseconds, probe.hostSentNanoseconds + 41'000'000,
                probe.hostSentNanoseconds + 41'050'000}));
        }
        return replies;
    }
};

void BM_DeviceClockReply(benchmark::State& state) {
    // One rig serves the whole run, so virtual time keeps advancing from session to session.
    Rig rig;
    std::vector<std::uint64_t> replyTimes;
    std::vector<std::uint64_t> decodeTimes;
    std::uint64_t updates = 0;
    for (auto _ : state) {
        std::uint64_t measured = 0;
        for (int s = 0; s < kSessionsPerIteration; ++s) {
            // Starting the session and encoding the bodies stay out of the benchmark's own time.
            // The percentiles come from separate clock readings around each call.
            state.PauseTiming();
            const auto replies = rig.freshReplies();
            std::vector<std::string> bodies;
            for (const auto& reply : replies) bodies.push_back(encodeJsonText(reply));
            state.ResumeTiming();
            for (std::size_t n = 0; n < replies.size(); ++n) {
                const auto decodeStart = SteadyClock::now();
                // Decoded right before the matching reply is handled, so both samples meet similar
                // machine conditions. The result only feeds DoNotOptimize; the dispatcher gets the
                // reply built earlier.
                ControlMessage decoded = decodeJsonText<ControlMessage>(bodies[n]);
                const auto decodeEnd = SteadyClock::now();
                benchmark::DoNotOptimize(decoded);
                // Derived from the probe's send time, since virtual time has already moved past
                // the earlier probes when their replies are handled.
                const std::uint64_t arrival =
                    replies[n].getIf<Kind::deviceClockReply>()->payload.hostSentNanoseconds +
                    2'000'000;
                const auto replyStart = SteadyClock::now();
                rig.dispatcher->handleControlMessage(replies[n], rig.receiver, arrival);
                const auto replyEnd = SteadyClock::now();
                decodeTimes.push_back(nanosecondsBetween(decodeStart, decodeEnd));
                replyTimes.push_back(nanosecondsBetween(replyStart, replyEnd));
                measured += nanosecondsBetween(replyStart, replyEnd);
            }
            state.PauseTiming();
            // Asked once per session, before the next freshReplies starts the clock again, so a
            // session adds at most one update.
            if (rig.flows->deviceClockService().pendingCalibration(rig.receiver, rig.session())) {
                ++updates;
            }
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(measured);
    }
    const double replyMedian = static_cast<double>(percentile(replyTimes, 50));
    const double decodeMedian = static_cast<double>(percentile(decodeTimes, 50));
    // Items are replies, not iterations, so the reported rate is per reply; its time also includes
    // the decoding.
    state.SetItemsProcessed(static_cast<std::int64_t>(replyTimes.size()));
    state.counters["reply_median_ns"] = replyMedian;
    state.counters["reply_p99_ns"] = static_cast<double>(percentile(replyTimes, 99));
    state.counters["decode_median_ns"] = decodeMedian;
    state.counters["decode_p99_ns"] = static_cast<double>(percentile(decodeTimes, 99));
    // A coarse clock can give a median of 0, and the ratio is then reported as 0 instead of
    // dividing by it.
    state.counters["reply_over_decode"] = decodeMedian > 0 ? replyMedian / decodeMedian : 0;
    // Reads 0.25 when each session ends with a pending calibration: 256 updates over 1024 replies.
    // A lower value means some sessions produced none, so the reply times lack that work.
    state.counters["updates_per_reply"] =
        static_cast<double>(updates) /
        static_cast<double>(std::max<std::size_t>(replyTimes.size(), 1));
}

BENCHMARK(BM_DeviceClockReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
