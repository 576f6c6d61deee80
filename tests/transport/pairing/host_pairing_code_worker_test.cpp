#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/pairing/device_identity.hpp"
#include "core/runtime/blocking_worker.hpp"
#include "tests/support/worker_gate.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/control/control_message_cases.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using State = PairingSessionState;

using test::WorkerGate;

// Returns once everything posted to the worker so far has run.
void drain(BlockingWorker& worker) {
    std::promise<void> done;
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
}

// Lets go of the worker on the test's thread once no job holds it, so that
// its thread is joined here. Each job holds the worker until just after it
// has run, on the worker's thread; a job that held the last hold leaves the
// thread to wind down by itself, and a test process that ends meanwhile
// takes that thread's OpenSSL state (freed at the thread's exit) with it, a
// leak to LeakSanitizer. The session must be gone first: it holds the worker.
void joinWorker(std::shared_ptr<BlockingWorker>& worker) {
    EXPECT_TRUE(waitFor([&] { return worker.use_count() == 1; }));
    worker.reset();
}

// Returns once every task posted to the queue so far has run.
void drain(TaskRunner& queue) {
    std::promise<void> done;
    queue.post([&] { done.set_value(); });
    done.get_future().wait();
}

// A host and a receiver pairing session over a socket pair, every queue a
// serial queue of one I/O runtime as in the host; the host's code is
// stretched on `worker`.
struct PairingOnRuntime {
    explicit PairingOnRuntime(IoRuntime& runtime, std::shared_ptr<BlockingWorker> worker)
        : hostQueue(
              runtime.makeQueue(HostPairingSession::kQueueLabel, SerialQueueTurns::postingThread)),
          receiverQueue(
              runtime.makeQueue("app.quorvel.pairing.receiver", SerialQueueTurns::postingThread)) {
        auto [hostStream, receiverStream] = makeLocalControlStreamPair(runtime.context());
        const ControlConnection::Options options{
            true, false, ControlConnectionTimeouts::host(), {}};
        host = HostPairingSession::make(ControlConnection::wrap(runtime, hostStream, options),
                                        hostQueue, hostID, "Brelvane Host · 1A2B", hostIdentity,
                                        nullptr, false, std::move(worker));
        host->onStateChange = [this](State state) { record(hostStates, std::move(state)); };
        host->onPaired = [this](PairedPeer) { record(hostPaired, true); };
        receiver = ReceiverPairingSession::make(
            ControlConnection::wrap(runtime, receiverStream, options), receiverQueue, receiverID,
            "거실 iPad", receiverIdentity, std::nullopt, nullptr);
        receiver->onStateChange = [this](State state) {
            if (auto* shown = std::get_if<State::DisplayingCode>(&state.value)) {
                record(displayedCode, std::optional<PairingCode>(shown->code));
            }
            if (state.is<State::AwaitingLocalApproval>()) {
                record(receiverAskedApproval, true);
                receiver->approveLocalConnection();
            }
        };
        receiver->onPaired = [this](PairedPeer) { record(receiverPaired, true); };
        host->start();
        receiver->start();
    }
    ~PairingOnRuntime() {
        if (host) host->cancel();
        receiver->cancel();
    }

    template <class T, class V>
    void record(T& into, V value) {
        std::lock_guard lock(mutex);
        if constexpr (std::is_same_v<T, std::vector<State>>) {
            into.push_back(std::move(value));
        } else {
            into = std::move(value);
        }
    }
    template <class T>
    T read(const T& value) {
        std::lock_guard lock(mutex);
        return value;
    }
    template <class Case>
    std::size_t hostCount() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& state : hostStates) n += state.is<Case>() ? 1 : 0;
        return n;
    }
    std::string typedCode() { return read(displayedCode)->digits(); }

    std::shared_ptr<SerialQueue> hostQueue;
    std::shared_ptr<SerialQueue> receiverQueue;
    DeviceIdentity hostIdentity;
    DeviceIdentity receiverIdentity;
    DeviceID hostID = DeviceID::random();
    DeviceID receiverID = DeviceID::random();
    std::shared_ptr<HostPairingSession> host;
    std::shared_ptr<ReceiverPairingSession> receiver;

    std::mutex mutex;
    std::vector<State> hostStates;
    std::optional<PairingCode> displayedCode;
    bool hostPaired = false;
    bool receiverPaired = false;
    bool receiverAskedApproval = false;
};

// Two plain connections over a socket pair: a ping one way is answered by a
// pong, each through the connection's queue on the runtime.
struct EchoPair {
    explicit EchoPair(IoRuntime& runtime) {
        auto [a, b] = makeLocalControlStreamPair(runtime.context());
        const ControlConnection::Options options{
            true, false, ControlConnectionTimeouts::host(), {}};
        left = ControlConnection::wrap(runtime, a, options);
        right = ControlConnection::wrap(runtime, b, options);
        right->onMessage = [this](ControlMessage message) {
            if (auto ping = control_message::asPing(message)) {
                right->send(control_message::pong(*ping));
            }
            right->resumeReading();
        };
        left->onMessage = [this](ControlMessage message) {
            if (control_message::asPong(message)) answered.set_value();
            left->resumeReading();
        };
        left->start();
        right->start();
    }
    ~EchoPair() {
        left->cancel();
        right->cancel();
    }
    bool roundTrips() {
        left->send(control_message::ping({7, 1'000}));
        return answered.get_future().wait_for(std::chrono::seconds(60)) ==
               std::future_status::ready;
    }

    std::shared_ptr<ControlConnection> left;
    std::shared_ptr<ControlConnection> right;
    std::promise<void> answered;
};

// The host's pairing road reaches the code entry: its commitment, hellos and
// declined resumption have gone back and forth.
void reachCodeEntry(PairingOnRuntime& pairing) {
    ASSERT_TRUE(waitFor([&] {
        return pairing.hostCount<State::AwaitingCodeEntry>() == 1 &&
               pairing.read(pairing.displayedCode);
    }));
}

TEST(HostPairingCodeWorker, OtherConnectionsRoundTripWhileTheCodeIsStretched) {
    // One I/O thread: a stretching on the session's queue would hold every
    // connection of the runtime.
    IoRuntime runtime{1};
    auto worker = std::make_shared<BlockingWorker>();
    {
        PairingOnRuntime pairing(runtime, worker);
        EchoPair echo(runtime);
        ASSERT_NO_FATAL_FAILURE(reachCodeEntry(pairing));

        WorkerGate gate(*worker);
        pairing.host->submitPairingCode(pairing.typedCode());
        drain(*pairing.hostQueue);

        EXPECT_TRUE(echo.roundTrips());
        // The proof waits for its secrets: nothing is published or sent before.
        EXPECT_EQ(pairing.hostCount<State::Verifying>(), 0u);
        EXPECT_FALSE(pairing.read(pairing.receiverAskedApproval));

        gate.open();
        ASSERT_TRUE(waitFor([&] {
            return pairing.read(pairing.hostPaired) && pairing.read(pairing.receiverPaired);
        }));
        EXPECT_EQ(pairing.hostCount<State::Verifying>(), 2u);  // the proof, then the confirmation
    }
    joinWorker(worker);
}

TEST(HostPairingCodeWorker, CodeTypedAgainWhileStretchingIsIgnored) {
    IoRuntime runtime{2};
    auto worker = std::make_shared<BlockingWorker>();
    {
        PairingOnRuntime pairing(runtime, worker);
        ASSERT_NO_FATAL_FAILURE(reachCodeEntry(pairing));

        WorkerGate gate(*worker);
        pairing.host->submitPairingCode(pairing.typedCode());
        pairing.host->submitPairingCode("000000");
        drain(*pairing.hostQueue);
        gate.open();
        ASSERT_TRUE(waitFor([&] {
            return pairing.read(pairing.hostPaired) && pairing.read(pairing.receiverPaired);
        }));
        EXPECT_EQ(pairing.hostCount<State::Failed>(), 0u);
    }
    joinWorker(worker);
}

TEST(HostPairingCodeWorker, EndDuringTheStretchingDropsItsResult) {
    struct Case {
        const char* what;
        bool letGo;  // the owner also drops the session
    };
    for (const Case c : {Case{"cancelled", false}, Case{"cancelled and let go", true}}) {
        IoRuntime runtime{2};
        auto worker = std::make_shared<BlockingWorker>();
        auto pairing = std::make_unique<PairingOnRuntime>(runtime, worker);
        ASSERT_NO_FATAL_FAILURE(reachCodeEntry(*pairing));

        WorkerGate gate(*worker);
        pairing->host->submitPairingCode(pairing->typedCode());
        drain(*pairing->hostQueue);
        pairing->host->cancel();
        drain(*pairing->hostQueue);
        std::weak_ptr<HostPairingSession> weakHost = pairing->host;
        if (c.letGo) pairing->host.reset();

        gate.open();
        drain(*worker);
        drain(*pairing->hostQueue);
        EXPECT_EQ(pairing->hostCount<State::Verifying>(), 0u) << c.what;
        EXPECT_FALSE(pairing->read(pairing->receiverAskedApproval)) << c.what;
        EXPECT_FALSE(pairing->read(pairing->hostPaired)) << c.what;
        // The finished job kept nothing of the session.
        if (c.letGo) {
            EXPECT_TRUE(weakHost.expired()) << c.what;
        }
        pairing.reset();
        joinWorker(worker);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
