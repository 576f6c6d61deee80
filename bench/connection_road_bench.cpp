// The connection road on loopback, from the simulated receiver's
// advertisement (in-process discovery, real sockets) to the beginDeviceSession
// it receives: a trusted receiver that the host reconnects by itself, and a
// first pairing whose code is typed as soon as the host asks for it. A first
// pairing stretches the code once on each side; that stretch is timed on its
// own, to be taken off. The baseline, in the same run: a TCP connect and one
// clear frame echoed through ControlConnection. Each case is the median of 20
// fresh runs (a new host, receiver and stores each time).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_services.hpp"
#include "app/model/identity/host_identity.hpp"
#include "core/crypto/key_derivation.hpp"
#include "core/pairing/pairing_context.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"
#include "hostkit/permissions/host_permission_probe.hpp"
#include "hostkit/secrets/in_memory_secret_store.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/control/control_listener.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/discovery/receiver_advertiser.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;

// Displays are not the road's business here.
class NoDisplays final : public VirtualDisplayRuntime {
public:
    std::int32_t runtimeCompatibilityCode() const override { return 0; }
    int onlineDisplayCount() const override { return 1; }
    MainDisplay mainDisplay() const override { return {std::uint32_t{1}, 1440.0, 900.0}; }
    bool hasDisplays() const override { return false; }
    void releaseAllDisplays() override {}
};

// One host model and one simulated receiver, fresh, on one loopback. The
// model's main actor and every session queue are manual runners that the
// benchmark's thread keeps running; the sockets run on the I/O runtime.
struct Road {
    IoRuntime runtime{2};
    ManualTaskRunner mainActor;
    std::shared_ptr<ManualTaskRunner> browserQueue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<ManualTaskRunner> sessions = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    NoDisplays displays;
    FakeHostPermissionProbe permissions;
    std::shared_ptr<InProcessServiceDiscovery> discovery =
        std::make_shared<InProcessServiceDiscovery>();
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces =
        std::make_shared<LinuxNetworkInterfaceCatalog>();
    std::shared_ptr<HostAppModel> model;

    ReceiverTrustStore store;
    std::shared_ptr<SimulatedReceiver> receiver;
    std::shared_ptr<ReceiverAdvertiser> advertiser;
    const PairingCode code = PairingCode::parse("482913");

    explicit Road(bool trusted) {
        clock.setWallNow(std::chrono::system_clock::now());
        permissions.set(HostPermission::screenCapture, true);
        SimulatedReceiver::Options options;
        options.name = "Bench iPad";
        options.autoApprove = true;
        options.displayedCode = code;
        options.queue = sessions;
        receiver = SimulatedReceiver::create(runtime, store, std::move(options));
        if (trusted) {
            HostIdentity host(defaults, secrets);
            store.trustHost(host.hostID(), host.signingIdentity()->signingPublicKey());
            TrustedPeerStore(secrets).verify(store.deviceID(), "Bench iPad",
                                             store.identity().signingPublicKey(), clock.wallNow());
        }
        HostAppModelServices services{mainActor, clock,        defaults,
                                      secrets,   displays,     permissions,
                                      discovery, browserQueue, HostBuildInfo{}};
        services.connector = std::make_shared<IoReceiverConnector>(
            runtime, discovery, interfaces, nullptr,
            [this](const std::string&) -> std::shared_ptr<TaskRunner> { return sessions; });
        model = HostAppModel::create(std::move(services));
        model->start();
        settle();
        advertiser = ReceiverAdvertiser::create(runtime.context(), sessions, discovery, interfaces,
                                                "Bench iPad", ConnectionPolicy::automatic,
                                                std::nullopt, receiver->trustedDiscoveryTag(), 0);
        advertiser->onConnection = [weak = std::weak_ptr(receiver)](asio::ip::tcp::socket socket) {
            auto receiver = weak.lock();
            if (!receiver) return;
            std::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            receiver->accept(adoptTcpControlStream(std::move(socket)),
                             ControlEndpoint{ControlEndpoint::HostPort{remote.address().to_string(),
                                                                       remote.port()}});
        };
    }
    ~Road() {
        advertiser->stop();
        receiver->disconnectAll();
        model.reset();
        settle();
        runtime.stop();
    }

    void settle() {
        for (int round = 0; round < 4; ++round) {
            sessions->runUntilIdle();
            browserQueue->runUntilIdle();
            mainActor.runUntilIdle();
        }
    }
    // False when it did not happen within a minute.
    bool runUntil(const std::function<bool()>& done) {
        const auto giveUp = Clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (Clock::now() > giveUp) return false;
            settle();
        }
        return true;
    }
    bool sessionBegun() const {
        for (const auto& host : receiver->hosts()) {
            if (host.deviceSession) return true;
        }
        return false;
    }
};

// Advertisement to beginDeviceSession; the connect of a first pairing and its
// code are the user's, given as soon as the host can take them.
void RoadToDeviceSession(benchmark::State& state) {
    const bool trusted = state.range(0) == 1;
    for (auto _ : state) {
        Road road(trusted);
        const auto start = Clock::now();
        road.advertiser->start();
        bool done = false;
        if (trusted) {
            done = road.runUntil([&] { return road.sessionBegun(); });
        } else {
            done = road.runUntil([&] { return !road.model->state().discoveredReceivers.empty(); });
            if (done) {
                road.model->connectReceiver(road.model->state().discoveredReceivers.front(),
                                            DeviceSessionRoles::display);
                done = road.runUntil([&] { return road.model->state().isShowingCodeEntry; });
            }
            if (done) {
                road.model->setPairingCode(road.code.digits());
                road.model->submitPairingCode();
                done = road.runUntil([&] { return road.sessionBegun(); });
            }
        }
        const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!done) {
            state.SkipWithError(
                ("the road did not reach the device session: " + road.model->state().statusMessage)
                    .c_str());
            return;
        }
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(RoadToDeviceSession)
    ->ArgName("trusted")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// One stretch of the code, as each side of a first pairing makes it.
void CodeStretch(benchmark::State& state) {
    const std::string digits = "482913";
    const std::array<std::uint8_t, 32> salt{};
    std::array<std::uint8_t, 32> out{};
    for (auto _ : state) {
        pbkdf2HmacSha256(asBytes(digits), salt, PairingContext::kCodeKeyIterations, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(CodeStretch)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The baseline: a TCP connect through the road's connector, and one clear
// frame sent and echoed back by a ControlConnection on the far end.
void ConnectAndEchoOneClearFrame(benchmark::State& state) {
    IoRuntime runtime(2);
    auto discovery = std::make_shared<InProcessServiceDiscovery>();
    IoReceiverConnector connector(runtime, discovery,
                                  std::make_shared<LinuxNetworkInterfaceCatalog>(), nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<ControlConnection>> farEnds;
    auto listener = ControlListener::listen(
        runtime.context(), "127.0.0.1", 0,
        [&](std::shared_ptr<ControlStream> stream, ControlEndpoint) {
            ControlConnection::Options options;
            options.streamAlreadyStarted = true;
            auto far = ControlConnection::wrap(runtime, std::move(stream), options);
            std::weak_ptr<ControlConnection> weak = far;
            far->onMessage = [weak](ControlMessage message) {
                if (auto self = weak.lock()) self->send(std::move(message));
            };
            far->start();
            std::lock_guard lock(mutex);
            farEnds.push_back(std::move(far));
        });
    ReceiverStatistics sample;
    sample.roundTripMilliseconds = 4.25;
    const auto frame = ControlMessage::make<ControlMessageKind::statistics>(sample);
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{HostPortEndpoint{"127.0.0.1", listener->port()}};
    for (auto _ : state) {
        bool echoed = false;
        const auto start = Clock::now();
        auto near = connector.open(request);
        near->onMessage = [&](ControlMessage) {
            std::lock_guard lock(mutex);
            echoed = true;
            changed.notify_all();
        };
        near->start();
        near->send(frame);
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return echoed; })) {
                state.SkipWithError("the frame did not come back");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        near->onMessage = nullptr;
        near->cancel();
    }
    listener->close();
    {
        std::lock_guard lock(mutex);
        for (auto& far : farEnds) far->cancel();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    runtime.stop();
}
BENCHMARK(ConnectAndEchoOneClearFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
