#include <gtest/gtest.h>

#include <future>

#include "hostkit/usb/usbmux_client.hpp"
#include "tests/e2e/pairing_rig.hpp"
#include "tests/hostkit/usb/fake_usbmuxd.hpp"
#include "tests/hostkit/usb/usbmux_test_support.hpp"
#include "transport/control/socket_control_stream.hpp"
#include "transport/usb/usb_control_receiver.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using State = PairingSessionState;

// The whole USB road under a first pairing: the host asks usbmuxd for a
// tunnel to the device's control port, the fake daemon splices it to the
// receiver's USB control listener, and the real pairing sessions run over
// that tunnel until both sides hold the same keys and sealed heartbeats flow.
TEST(USBTunnelPairing, CodePairingOverTheTunnelGivesEqualKeysAndASealedPing) {
    // Declared first so it goes last: its splice threads stop on their own
    // once it is told to, whatever the sessions are doing by then.
    FakeUSBMuxd fake(temporarySocketPath("usb-tunnel-pairing"));
    PairingRig rig({});

    auto receiverListener = USBControlReceiver::create(
        rig.runtime.context(), rig.runtime.makeQueue("app.quorvel.usb.receiver"), 0);
    std::promise<void> ready;
    std::promise<std::shared_ptr<ControlStream>> arrived;
    receiverListener->onReady = [&] { ready.set_value(); };
    receiverListener->onConnection = [&](std::shared_ptr<ControlStream> stream) {
        arrived.set_value(std::move(stream));
    };
    receiverListener->start();
    ASSERT_EQ(ready.get_future().wait_for(10s), std::future_status::ready);

    const std::uint16_t port = receiverListener->port();
    fake.setBehavior([port](FakeConnection& connection) {
        auto request = connection.readRequest();
        if (!request || request->name() != "Connect") return;
        connection.write(FakeReply{FakeUSBMuxd::resultBody(0)}.encode(request->tag));
        connection.spliceTo(port);
    });

    auto client =
        USBMuxClient::create(rig.runtime.context(),
                             rig.runtime.makeQueue("app.quorvel.usbmux.client"), 5.0, fake.path());
    std::promise<USBMuxTunnelResult> tunnel;
    client->connect(USBMuxDevice{5, "SERIAL", "USB"}, USBMuxPorts::control,
                    [&](USBMuxTunnelResult result) { tunnel.set_value(std::move(result)); });
    auto tunnelFuture = tunnel.get_future();
    ASSERT_EQ(tunnelFuture.wait_for(10s), std::future_status::ready);
    auto result = tunnelFuture.get();
    ASSERT_TRUE(std::holds_alternative<USBMuxTunnel>(result))
        << describe(std::get<USBMuxFailure>(result));
    auto hostStream = adoptLocalControlStream(std::move(std::get<USBMuxTunnel>(result)), "usb");

    auto arrivedFuture = arrived.get_future();
    ASSERT_EQ(arrivedFuture.wait_for(10s), std::future_status::ready);
    rig.start(hostStream, arrivedFuture.get());

    ASSERT_TRUE(rig.pumpUntil([&] { return rig.host.last<State::AwaitingCodeEntry>(); }));
    ASSERT_TRUE(rig.displayedCode);
    rig.hostSession->submitPairingCode(rig.typedCode());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.bothPaired(); }))
        << rig.host.lastFailure().value_or("") << " / " << rig.receiver.lastFailure().value_or("");

    EXPECT_EQ(rig.host.peer->sessionKeys, rig.receiver.peer->sessionKeys);
    EXPECT_EQ(rig.host.peer->id, rig.receiverID);
    EXPECT_EQ(rig.receiver.peer->id, rig.hostID);
    EXPECT_TRUE((rig.host.states.back() == State{State::Paired{rig.receiverID, "거실 iPad"}}));
    EXPECT_TRUE(rig.receiver.states.back().is<State::Paired>());

    // Virtual time reaches the heartbeat: each side sends a sealed ping and
    // measures the sealed answer that comes back through the tunnel.
    rig.runner->advance(2s);
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return !rig.host.roundTrips.empty() && !rig.receiver.roundTrips.empty(); }));
    EXPECT_GE(rig.host.roundTrips.front(), 0.0);
    EXPECT_GE(rig.receiver.roundTrips.front(), 0.0);
    EXPECT_FALSE(rig.host.terminated);
    EXPECT_FALSE(rig.receiver.terminated);

    receiverListener->stop();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
