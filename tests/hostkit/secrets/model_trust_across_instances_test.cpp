#include <gtest/gtest.h>

#include "hostkit/secrets/libsecret_secret_store.hpp"
#include "tests/app/model/road_model_harness.hpp"
#include "tests/hostkit/secrets/private_secret_service.hpp"
#include "tests/support/private_service.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The trust a first pairing stores in the Secret Service outlives the host:
// a second model on the same keyring and settings resumes without a code.
TEST(SecretServiceTrust, ASecondModelInstanceReconnectsWithoutACode) {
    test::PrivateSecretService service;
    if (service.failure()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("no private Secret Service: " + *service.failure());
    }
    LibsecretSecretStore keyring;
    InMemoryUserDefaults defaults;
    testing::SimulatedReceiverApp receiver;
    receiver.name = "거실 스피커";

    {
        testing::RoadModel first;
        first.secrets = &keyring;
        first.h.defaults = &defaults;
        first.start();
        first.connector->answering = &receiver;
        first.model->connectReceiver(first.nearby(receiver), DeviceSessionRoles::audio);
        ASSERT_TRUE(first.pumpUntil([&] { return first.state().isShowingCodeEntry; }))
            << first.status();
        ASSERT_TRUE(receiver.displayedCode);
        first.model->setPairingCode(receiver.displayedCode->description());
        first.model->submitPairingCode();
        ASSERT_TRUE(first.pumpUntil([&] { return receiver.sawBeginDeviceSession(); }))
            << first.status();
        bool stopped = false;
        first.model->stop([&] { stopped = true; });
        // The stop waits a moment for the receivers' last messages.
        first.advance(1s);
        ASSERT_TRUE(first.pumpUntil([&] { return stopped; }));
        receiver.sessions.clear();
        first.pump();
    }
    // The receiver app remembers the host it paired with.
    receiver.trustedHostKey = HostIdentity(defaults, keyring).signingIdentity()->signingPublicKey();
    receiver.messages.clear();
    receiver.displayedCode.reset();

    testing::RoadModel second;
    second.secrets = &keyring;
    second.h.defaults = &defaults;
    second.start();
    ASSERT_EQ(second.state().trustedDevices.size(), 1u);
    bool askedForCode = false;
    auto watch = second.model->changes().subscribe(
        [&] { askedForCode = askedForCode || second.state().isShowingCodeEntry; });
    second.admit(receiver);
    EXPECT_FALSE(askedForCode);
    EXPECT_FALSE(receiver.displayedCode);
    EXPECT_EQ(second.model->pendingReceivers().count(receiver.id), 1u);
    // The receiver's sessions go before the sockets' runtime does.
    receiver.sessions.clear();
    second.pump();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
