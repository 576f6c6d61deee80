#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/model/identity/host_identity.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/secrets/trusted_peer_store.hpp"
#include "tests/app/model/connection_controller_harness.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;

// The whole model on virtual time, its receivers reached over socket pairs
// whose sessions run on a second manual queue.
struct RoadModel {
    ModelHarness h;
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> sessions = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SocketPairConnector> connector =
        std::make_shared<SocketPairConnector>(runtime, sessions);
    std::shared_ptr<ScriptedUSBClient> usb = std::make_shared<ScriptedUSBClient>();
    std::shared_ptr<HostAppModel> model;
    // The in-memory store unless a test gives a real one.
    SecretStore* secrets = &h.secrets;
    // The receivers' video streams, when a test gives them (before make()).
    std::unique_ptr<VirtualDisplayManager> videoDisplays;
    VideoStreamPlatform video{};

    void make() {
        HostAppModelServices services{h.mainActor, h.clock,        *h.defaults,
                                      *secrets,    h.displays,     h.permissions,
                                      h.discovery, h.browserQueue, HostBuildInfo{}};
        services.pointerSource = h.pointer;
        services.connector = connector;
        services.usbClient = usb;
        services.video = video;
        model = HostAppModel::create(std::move(services));
    }
    void start() {
        if (!model) make();
        model->start();
        h.settle();
        ASSERT_TRUE(model->isRunning()) << model->state().statusMessage;
    }
    ~RoadModel() {
        model.reset();
        pump();
    }

    const HostPublishedState& state() const { return model->state(); }
    const std::string& status() const { return model->state().statusMessage; }

    void pump() {
        for (int round = 0; round < 4; ++round) {
            sessions->runUntilIdle();
            h.settle();
        }
    }
    bool pumpUntil(const std::function<bool()>& done) {
        auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::yield();
        }
    }
    // Model time and the clocks together; the sessions' queue keeps still.
    void advance(std::chrono::nanoseconds step) {
        h.clock.advance(step);
        h.mainActor.advance(step);
    }
    // The same, with the sessions' queue running after every 10 s of it until
    // the sockets have taken what it wrote, as connections that keep writing
    // do: the device clocks' probes leave as they are sent instead of piling
    // up behind a write whose completion has not come back.
    void advanceDraining(std::chrono::nanoseconds total) {
        while (total > std::chrono::nanoseconds::zero()) {
            const auto step = std::min<std::chrono::nanoseconds>(total, 10s);
            advance(step);
            ASSERT_TRUE(pumpUntil([&] { return connector->traffic().writesDone(); }));
            pump();
            total -= step;
        }
    }

    // A receiver that the host already trusts and that trusts it back, so it
    // is admitted without a code.
    void trust(SimulatedReceiverApp& receiver, std::chrono::system_clock::time_point verifiedAt) {
        TrustedPeerStore(*secrets).verify(receiver.id, receiver.name,
                                          receiver.identity.signingPublicKey(), verifiedAt);
        receiver.trustedHostKey =
            HostIdentity(*h.defaults, *secrets).signingIdentity()->signingPublicKey();
    }
    DiscoveredReceiver nearby(const SimulatedReceiverApp& receiver) const {
        DiscoveredReceiver listed;
        listed.endpoint = ServiceEndpoint{receiver.name, "_quorvel._tcp", "local.", {}};
        listed.displayName = receiver.name;
        listed.linkKind = LinkKind::wifi;
        listed.trustedDiscoveryTag = receiver.discoveryTag();
        return listed;
    }
    void admit(SimulatedReceiverApp& receiver) {
        connector->answering = &receiver;
        const auto before = receiver.requestedRoles().size();
        model->connectReceiver(nearby(receiver), DeviceSessionRoles::audio);
        ASSERT_TRUE(pumpUntil([&] { return receiver.requestedRoles().size() > before; }))
            << status();
        ASSERT_TRUE(model->pendingReceivers().contains(receiver.id));
    }
};

}  // namespace quorvel::testing
