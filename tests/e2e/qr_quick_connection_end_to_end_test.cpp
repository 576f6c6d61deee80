// The host's QR invitation answered by the simulated receiver: the model
// offers an invitation, the receiver that scanned it advertises its answer
// (in-process discovery, real loopback sockets), the host finds it, dials the
// discovered service, pairs with the six-digit code and admits it. The model
// runs on virtual time; the sessions run on a second manual queue.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/model/host_app_model.hpp"
#include "core/pairing/qr_pairing_invitation.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"
#include "tests/support/advertised_receiver.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/runtime/io_runtime.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

constexpr const char* kMatchedText =
    "QR을 스캔한 수신기를 찾았습니다. 6자리 번호 인증을 시작합니다.";

struct QRRoad {
    ModelHarness h;
    IoRuntime runtime{2};
    std::shared_ptr<ManualTaskRunner> sessions = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<const NetworkInterfaceCatalog> interfaces =
        std::make_shared<LinuxNetworkInterfaceCatalog>();
    std::shared_ptr<HostAppModel> model;

    ReceiverTrustStore store;
    std::unique_ptr<AdvertisedReceiver> answering;
    const PairingCode code = PairingCode::parse("482913");

    QRRoad() {
        // The receiver dates its answer by the real clock.
        h.clock.setWallNow(std::chrono::system_clock::now());
        h.permissions.set(HostPermission::screenCapture, true);
        HostAppModelServices services{h.mainActor, h.clock,        *h.defaults,
                                      h.secrets,   h.displays,     h.permissions,
                                      h.discovery, h.browserQueue, HostBuildInfo{}};
        services.pointerSource = h.pointer;
        services.connector = std::make_shared<IoReceiverConnector>(
            runtime, h.discovery, interfaces, nullptr,
            [this](const std::string&) -> std::shared_ptr<TaskRunner> { return sessions; });
        model = HostAppModel::create(std::move(services));
        model->start();
        h.settle();
    }
    ~QRRoad() {
        answering.reset();
        model.reset();
        pump();
        runtime.stop();
    }

    // The receiver scanned `pairingURL` and advertises its answer.
    void advertiseAnswerTo(const std::string& pairingURL) {
        SimulatedReceiver::Options options;
        options.name = "거실 iPad";
        options.autoApprove = true;
        options.displayedCode = code;
        options.queue = sessions;
        options.qrInvitation = QRPairingInvitation::fromPairingURL(pairingURL, h.clock.wallNow());
        answering = std::make_unique<AdvertisedReceiver>(runtime, store, std::move(options),
                                                         h.discovery, interfaces);
    }
    SimulatedReceiver& receiver() const { return *answering->receiver; }

    const HostPublishedState& state() const { return model->state(); }
    void pump() {
        for (int round = 0; round < 4; ++round) {
            sessions->runUntilIdle();
            h.settle();
        }
    }
    bool pumpUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + 120s;
        while (true) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            std::this_thread::yield();
        }
    }
    bool receiverBegan() const {
        for (const auto& host : receiver().hosts()) {
            if (host.paired && host.deviceSession) return true;
        }
        return false;
    }
};

TEST(QRQuickConnectionEndToEnd, TheScannedReceiverIsFoundPairedWithItsCodeAndAdmitted) {
    QRRoad road;
    ASSERT_TRUE(road.model->isRunning()) << road.state().statusMessage;
    road.model->createQRInvitation();
    ASSERT_TRUE(road.state().qrInvitationPayload) << road.state().statusMessage;

    road.advertiseAnswerTo(*road.state().qrInvitationPayload);
    ASSERT_TRUE(road.pumpUntil([&] { return road.state().isShowingCodeEntry; }))
        << road.state().statusMessage;
    // The invitation is spent once its answer is being paired.
    EXPECT_FALSE(road.state().qrInvitationPayload);

    road.model->setPairingCode(road.code.digits());
    road.model->submitPairingCode();
    ASSERT_TRUE(road.pumpUntil([&] { return road.receiverBegan(); })) << road.state().statusMessage;
    EXPECT_TRUE(road.model->pendingReceivers().contains(road.receiver().deviceID()));
    EXPECT_FALSE(road.state().isShowingCodeEntry);
    EXPECT_EQ(road.state().trustedDevices.size(), 1u);
}

// An answer to another host's invitation is no answer to this one: the host
// keeps its invitation and dials nobody.
TEST(QRQuickConnectionEndToEnd, AnAnswerToAnotherHostsInvitationIsLeftAlone) {
    QRRoad road;
    road.model->createQRInvitation();
    ASSERT_TRUE(road.state().qrInvitationPayload) << road.state().statusMessage;
    const auto ours = *road.state().qrInvitationPayload;

    DeviceIdentity otherHost;
    const auto theirs =
        QRPairingInvitation::make(otherHost.signingPublicKey(), road.h.clock.wallNow());
    road.advertiseAnswerTo(theirs.pairingURL(road.h.clock.wallNow()));
    ASSERT_TRUE(road.pumpUntil([&] { return !road.state().discoveredReceivers.empty(); }));
    road.pump();
    EXPECT_FALSE(road.state().isShowingCodeEntry);
    EXPECT_NE(road.state().statusMessage, kMatchedText);
    EXPECT_EQ(road.state().qrInvitationPayload, ours);
    EXPECT_TRUE(road.receiver().hosts().empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
