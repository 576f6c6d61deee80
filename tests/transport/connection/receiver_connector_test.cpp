/*
 * Checks how a receiver's address becomes a live control connection: which resolved addresses are
 * kept and in what order, and what happens when they are dialed. The connector runs on real
 * loopback sockets, mostly with its work on one manual runner that the test thread pumps. An
 * endpoint is either a typed host and port or a service, whose answer is set in the in-process
 * discovery before the connection starts. The pairing test instead lets the connector make its own
 * queues and compares thread ids and contexts to show that the work stays on one lane.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/discovery/in_process_service_discovery.hpp"
#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "tests/transport/control/loopback_support.hpp"
#include "transport/connection/io_receiver_connector.hpp"
#include "transport/connection/resolved_address_order.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::LoopbackListener;
using testing::pumpUntil;
using namespace std::chrono_literals;

TEST(ResolvedAddressOrder, KeepsLocalAddressesBestFirstInAnnouncedOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> announced;
        std::vector<std::string> ordered;
    };
    const Case cases[] = {
        {"private IPv4 wins",
         {"fe80::1%en0", "192.168.1.20", "10.0.0.5"},
         {"192.168.1.20", "10.0.0.5", "fe80::1%en0"}},
        {"IPv4 link-local over IPv6 link-local",
         {"fe80::2%en1", "169.254.3.4"},
         {"169.254.3.4", "fe80::2%en1"}},
        {"loopback last", {"127.0.0.1", "::1", "fd00::1"}, {"fd00::1", "127.0.0.1", "::1"}},
        {"public addresses dropped", {"8.8.8.8", "2001:db8::1", "FE80::3%eth0"}, {"FE80::3%eth0"}},
        {"nothing local", {"8.8.8.8", "not an address"}, {}},
    };
    // A list with nothing local gives an empty result and not an error; text that is no address is
    // dropped like a public one.
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvedAddressOrder::localAddressesInOrder(c.announced), c.ordered) << c.what;
    }
    // A smaller rank is dialed earlier, and capitals make no difference: FE80::1 has rank 4 and so
    // comes after fd00::1 with rank 1.
    EXPECT_EQ(ResolvedAddressOrder::rank("FE80::1"), 4);
    EXPECT_EQ(ResolvedAddressOrder::rank("fd00::1"), 1);
}

// The platform's connector on real loopback sockets, every queue on one
// manual runner.
struct ConnectorHarness {
    // The connector and the listener are built from the runtime, so it is declared first and
    // destroyed last. The queue and the discovery also come before the connector.
    IoRuntime runtime;
    std::shared_ptr<ManualTaskRunner> queue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<InProcessServiceDiscovery> discovery =
        std::make_shared<InProcessServiceDiscovery>();
    // The last argument supplies the queue for any name it is asked for. Returning the one runner
    // puts the connector's work under the control of pumpUntil.
    IoReceiverConnector connector{runtime, discovery,
                                  std::make_shared<LinuxNetworkInterfaceCatalog>(), nullptr,
                                  [this](const std::string&) { return queue; }};
    LoopbackListener listener{runtime};
    std::vector<ControlConnectionState> states;

    // Starts the connection and pumps until it is ready or has failed.
    ControlConnectionState run(const std::shared_ptr<ControlConnection>& connection) {
        // The handler goes in before start() so that no early state is missed. The states are not
        // cleared between calls, so use one harness for one connection; an old ready or failed
        // state would end the next wait at once.
        connection->onStateChange = [this](ControlConnectionState state) {
            states.push_back(state);
        };
        connection->start();
        pumpUntil(*queue, [&] {
            return !states.empty() && (states.back().kind == ControlConnectionState::Kind::ready ||
                                       states.back().kind == ControlConnectionState::Kind::failed);
        });
        // With no state reported at all this returns setup, which is neither ready nor failed, so
        // callers that expect either one still fail.
        return states.empty() ? ControlConnectionState::setup() : states.back();
    }
};

TEST(IoReceiverConnector, ATypedAddressConnectsAndKnowsItsPath) {
    ConnectorHarness h;
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{HostPortEndpoint{"127.0.0.1", h.listener.port()}};
    // Loopback passes the local network requirement, so this connection is allowed to go ahead.
    request.requiresLocalNetworkEndpoint = true;
    auto connection = h.connector.open(request);
    // The interface is unknown until a socket is connected.
    EXPECT_FALSE(connection->currentInterface());
    ASSERT_EQ(h.run(connection).kind, ControlConnectionState::Kind::ready);
    // The listener really accepted a connection; ready alone would only be the connector's word
    // for it.
    EXPECT_TRUE(h.listener.take());
    EXPECT_EQ(connection->remoteEndpoint(),
              (ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", h.listener.port()}}));
    const auto interface = connection->currentInterface();
    ASSERT_TRUE(interface);
    EXPECT_EQ(interface->name, "lo");
    EXPECT_EQ(connection->currentLinkKind(), linkKindFor(*interface));
    connection->cancel();
    // Cancelling completes through the queue, so pump until the interface has been cleared.
    pumpUntil(*h.queue, [&] { return !connection->currentInterface(); });
}

TEST(IoReceiverConnector, AServiceIsResolvedAndItsLocalAddressesTriedInOrder) {
    ConnectorHarness h;
    const ServiceName service{"Sim iPad", "_quorvel._tcp", "local."};
    // A public address is never dialed; ::1 refuses (nothing listens there),
    // so the next address is tried.
    h.discovery->setResolution(
        service,
        ServiceResolution{"sim.local.", h.listener.port(), {"8.8.8.8", "::1", "127.0.0.1"}});
    ControlConnectionRequest request;
    request.endpoint =
        NetworkEndpoint{ServiceEndpoint{service.name, service.type, service.domain, {}}};
    auto connection = h.connector.open(request);
    ASSERT_EQ(h.run(connection).kind, ControlConnectionState::Kind::ready);
    EXPECT_TRUE(h.listener.take());
    // Once connected, the remote endpoint is the address that answered, not the service name that
    // was asked for.
    EXPECT_EQ(connection->remoteEndpoint(),
              (ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", h.listener.port()}}));
    connection->cancel();
}

TEST(IoReceiverConnector, AServiceWithoutAUsableAnswerFails) {
    const ServiceName service{"Sim iPad", "_quorvel._tcp", "local."};
    const std::vector<std::pair<const char*, ServiceResolutionResult>> answers{
        {"no local address", ServiceResolution{"sim.local.", 51349, {"8.8.8.8"}}},
        {"no host name", ServiceResolution{"", 51349, {"127.0.0.1"}}},
        {"port 0", ServiceResolution{"sim.local.", 0, {"127.0.0.1"}}},
        {"no convertible address", ServiceResolution{"sim.local.", 51349, {"fe80::zz"}}},
        {"not found", Failure::make("Test", 1, {})},
    };
    for (const auto& [what, answer] : answers) {
        // A new harness for each row starts with an empty state list, so the failure of the row
        // before cannot satisfy this one.
        ConnectorHarness h;
        h.discovery->setResolution(service, answer);
        ControlConnectionRequest request;
        request.endpoint =
            NetworkEndpoint{ServiceEndpoint{service.name, service.type, service.domain, {}}};
        auto connection = h.connector.open(request);
        EXPECT_EQ(h.run(connection).kind, ControlConnectionState::Kind::failed) << what;
        EXPECT_FALSE(connection->currentInterface()) << what;
    }
}

// On its own queues the connector keeps a dialed connection, its socket and
// its pairing session's queue on one lane: the frame the receiver sends is
// read and handed over on the thread that then runs the session's queue, and
// the answer leaves from there too.
TEST(IoReceiverConnector, ADialedConnectionItsSocketAndItsPairingQueueShareOneThread) {
    IoRuntime runtime(2);
    // Without a queue factory the connector makes its own queues. Discovery and the interface
    // catalog can be null here because the address is typed and the test never asks for the
    // interface.
    IoReceiverConnector connector{runtime, nullptr, nullptr, nullptr};
    LoopbackListener listener{runtime};
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{HostPortEndpoint{"127.0.0.1", listener.port()}};
    auto connection = connector.open(request);
    // The pairing queue is made for this one connection, so the connection has to be opened first.
    auto pairingQueue = connector.makePairingQueue(*connection);
    // The casts give access to context(), which identifies the lane that a queue runs on.
    auto* connectionQueue = dynamic_cast<SerialQueue*>(&connection->queue());
    auto* sessionQueue = dynamic_cast<SerialQueue*>(pairingQueue.get());
    ASSERT_TRUE(connectionQueue && sessionQueue);
    // Equal contexts mean one shared lane. It must also differ from the runtime's own context, so
    // the pair is not simply sitting on the common default.
    EXPECT_EQ(&connectionQueue->context(), &sessionQueue->context());
    EXPECT_NE(&connectionQueue->context(), &runtime.context());

    struct Seen {
        std::thread::id reader;
        bool onConnectionQueue = false;
        std::thread::id session;
    };
    // The callbacks run on the runtime's threads while the test thread waits, so the result
    // crosses over in a promise. It can be set only once, which fits because the peer sends a
    // single frame.
    std::promise<Seen> seen;
    // The connection stores this handler. A shared_ptr captured in it would make the connection
    // keep itself alive, hence the weak one.
    connection->onMessage = [&, weak = std::weak_ptr<ControlConnection>(connection)](
                                ControlMessage message) {
        // The reading side is noted before the post; the posted task fills in its own thread id on
        // its copy.
        Seen here{std::this_thread::get_id(), connectionQueue->runsTasksInCurrentSequence(), {}};
        pairingQueue->post([&, here, weak, message = std::move(message)]() mutable {
            here.session = std::this_thread::get_id();
            if (auto self = weak.lock()) self->send(std::move(message));
            // This comes last, after the answer was sent, so the waiting thread receives a
            // complete record.
            seen.set_value(here);
        });
    };
    connection->start();
    auto peer = listener.take();
    ASSERT_TRUE(peer);
    const std::string ping = R"({"ping":{"sequence":7,"sentNanoseconds":1000}})";
    // The flag 0 marks a clear frame. No encryption has been switched on, so the ping goes to
    // onMessage instead of being answered inside the connection.
    Bytes sent = testing::frame(
        0, ByteView(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    std::promise<std::error_code> written;
    peer->write(sent, [&](std::error_code error) { written.set_value(error); });
    // A default error_code converts to false, which means that the write succeeded.
    EXPECT_FALSE(written.get_future().get());

    auto result = seen.get_future();
    // The limit turns a lost message into a failed test instead of one that hangs.
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const Seen where = result.get();
    EXPECT_TRUE(where.onConnectionQueue);
    EXPECT_EQ(where.session, where.reader);

    // The answer leaves in the same frame as it came.
    Bytes echoed;
    // A stream may return the answer in pieces, so read on until as many bytes have come as were
    // sent. An empty piece ends the loop, and the comparison below then fails on the short result.
    while (echoed.size() < sent.size()) {
        std::promise<Bytes> piece;
        peer->receive(sent.size() - echoed.size(),
                      [&](Bytes bytes, bool, std::error_code) { piece.set_value(bytes); });
        auto got = piece.get_future().get();
        if (got.empty()) break;
        appendBytes(echoed, got);
    }
    // The ping was parsed and written out again on its way back, so equal bytes also show that the
    // encoder produces the same JSON text.
    EXPECT_EQ(echoed, sent);
    connection->cancel();
    peer->cancel();
}

// A discovered receiver whose advertised port refuses: the person reads that
// the receiver was not reached, in Korean; the system's words ("Connection
// refused") are only the detail.
TEST(IoReceiverConnector, ARefusedPortFailsWithTheKoreanTextTheSystemsWordsAsDetail) {
    // Bound but never listening: a connection to it is refused, and no other
    // program can take the port meanwhile.
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(bound, 0);
    // The zeroed struct leaves the port at 0, which asks the kernel for a free one; getsockname
    // then tells which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);

    ConnectorHarness h;
    const ServiceName service{"Sim iPad", "_quorvel._tcp", "local."};
    // Discovery advertises the bound port with a loopback address, so resolving works and only the
    // dialing can fail.
    h.discovery->setResolution(service, ServiceResolution{"sim.local.", port, {"127.0.0.1"}});
    ControlConnectionRequest request;
    request.endpoint =
        NetworkEndpoint{ServiceEndpoint{service.name, service.type, service.domain, {}}};
    const ControlConnectionState ended = h.run(h.connector.open(request));
    ::close(bound);
    ASSERT_EQ(ended.kind, ControlConnectionState::Kind::failed);
    EXPECT_EQ(ended.message, "수신기에 도달하지 못해 연결 시도를 종료했습니다.");
    // The expected detail is taken from the running system's own error text, so the test does not
    // depend on its exact wording.
    EXPECT_EQ(ended.detail, std::make_error_code(std::errc::connection_refused).message());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
