/*
 * Follows a connection policy from abstract parameters down to a real socket. The table tests
 * check how a policy sets interface rules and whether a given interface may carry traffic. The
 * socket tests then apply parameters to a loopback TCP socket, connect it, and compare the
 * interface it leaves through with those rules. Options and binding are applied before connecting,
 * and the egress check comes after, once a route has been chosen.
 */
#include "transport/paths/transport_parameters.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostkit/discovery/linux_network_interface_catalog.hpp"
#include "transport/paths/transport_socket_options.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Type = NetworkInterfaceType;

// Naming an interface drops the required type for ethernetOnly, since en5 is then the stricter
// rule. usbOnly differs: it still requires loopback even when en5 is given. Both automatic rows
// prohibit just cellular and leave peer-to-peer on.
TEST(TransportParametersApply, PolicyTable) {
    const NetworkInterface en5{"en5", 5, Type::wiredEthernet};
    struct Case {
        ConnectionPolicy policy;
        std::optional<NetworkInterface> interface;
        bool peerToPeer;
        std::optional<Type> requiredType;
        std::vector<Type> prohibited;
    } const cases[] = {
        {ConnectionPolicy::automatic, std::nullopt, true, std::nullopt, {Type::cellular}},
        {ConnectionPolicy::automatic, en5, true, std::nullopt, {Type::cellular}},
        {ConnectionPolicy::wiredOnly,
         std::nullopt,
         false,
         Type::wiredEthernet,
         {Type::wifi, Type::cellular}},
        {ConnectionPolicy::ethernetOnly,
         std::nullopt,
         false,
         Type::wiredEthernet,
         {Type::wifi, Type::cellular}},
        {ConnectionPolicy::ethernetOnly, en5, false, std::nullopt, {Type::wifi, Type::cellular}},
        {ConnectionPolicy::usbOnly,
         std::nullopt,
         false,
         Type::loopback,
         {Type::wifi, Type::wiredEthernet, Type::cellular}},
        {ConnectionPolicy::usbOnly,
         en5,
         false,
         Type::loopback,
         {Type::wifi, Type::wiredEthernet, Type::cellular}},
        {ConnectionPolicy::wirelessOnly,
         std::nullopt,
         true,
         std::nullopt,
         {Type::wiredEthernet, Type::cellular}},
    };
    for (const auto& c : cases) {
        TransportParameters parameters;
        // Both flags start as true so that the checks below prove apply clears them, not merely
        // that they default to false.
        parameters.prohibitExpensivePaths = true;
        parameters.prohibitConstrainedPaths = true;
        TransportParameters::apply(parameters, c.policy, c.interface);
        // Adds the policy to each failure message, as the checks below do not say which row they
        // belong to.
        SCOPED_TRACE(std::string(caseName(c.policy)) + (c.interface ? " with interface" : ""));
        EXPECT_FALSE(parameters.prohibitExpensivePaths);
        EXPECT_FALSE(parameters.prohibitConstrainedPaths);
        EXPECT_EQ(parameters.requiredInterface, c.interface);
        EXPECT_EQ(parameters.includePeerToPeer, c.peerToPeer);
        EXPECT_EQ(parameters.requiredInterfaceType, c.requiredType);
        // Vectors compare in order, so reordering the prohibited types would fail here even with
        // the same contents.
        EXPECT_EQ(parameters.prohibitedInterfaceTypes, c.prohibited);
    }
}

TEST(TransportParametersFactories, ProtocolOptionsAndServiceClass) {
    auto tcp = TransportParameters::tcp(ConnectionPolicy::automatic);
    EXPECT_EQ(tcp.protocol, TransportProtocol::tcp);
    EXPECT_TRUE(tcp.noDelay);
    auto udp = TransportParameters::udp(ConnectionPolicy::wirelessOnly);
    EXPECT_EQ(udp.protocol, TransportProtocol::udp);
    EXPECT_EQ(udp.serviceClass, TransportServiceClass::bestEffort);
    auto voice = TransportParameters::interactiveVoiceUDP(ConnectionPolicy::automatic);
    EXPECT_EQ(voice.serviceClass, TransportServiceClass::interactiveVoice);
    // The voice variant changes the service class but keeps the interface rules of its policy.
    EXPECT_EQ(voice.prohibitedInterfaceTypes, std::vector<Type>{Type::cellular});
}

// An interface must pass the prohibited list, the required type and the required interface.
// Loopback under wiredOnly is on no prohibited list and fails by the required type alone. In the
// last row automatic would accept Wi-Fi, but the parameters are pinned to eth0.
TEST(TransportParametersEgress, ProhibitedRequiredAndPeerToPeer) {
    const NetworkInterface wifi{"wlan0", 3, Type::wifi};
    const NetworkInterface p2p{"p2p-wlan0-0", 4, Type::wifi};
    const NetworkInterface wired{"eth0", 2, Type::wiredEthernet};
    const NetworkInterface loopback{"lo", 1, Type::loopback};
    struct Case {
        TransportParameters parameters;
        NetworkInterface interface;
        bool allowed;
    } const cases[] = {
        {TransportParameters::tcp(ConnectionPolicy::automatic), wifi, true},
        {TransportParameters::tcp(ConnectionPolicy::automatic), p2p, true},
        {TransportParameters::tcp(ConnectionPolicy::automatic),
         {"wwan0", 9, Type::cellular},
         false},
        {TransportParameters::tcp(ConnectionPolicy::wiredOnly), wired, true},
        {TransportParameters::tcp(ConnectionPolicy::wiredOnly), wifi, false},
        {TransportParameters::tcp(ConnectionPolicy::wiredOnly), loopback, false},
        {TransportParameters::tcp(ConnectionPolicy::usbOnly), loopback, true},
        {TransportParameters::tcp(ConnectionPolicy::usbOnly), wired, false},
        {TransportParameters::tcp(ConnectionPolicy::wirelessOnly), p2p, true},
        {TransportParameters::tcp(ConnectionPolicy::wirelessOnly), wired, false},
        {TransportParameters::tcp(ConnectionPolicy::automatic, wired), wifi, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.parameters.allowsEgress(c.interface), c.allowed) << c.interface.name;
    }
    auto noPeerToPeer = TransportParameters::tcp(ConnectionPolicy::automatic);
    noPeerToPeer.includePeerToPeer = false;
    // p2p has the type wifi, like wlan0, so it can be told apart only by its name.
    EXPECT_FALSE(noPeerToPeer.allowsEgress(p2p));
}

// A connected loopback pair to look at real socket options.
class LoopbackSocket : public ::testing::Test {
protected:
    // Binding to port 0 lets the kernel pick a free port, so parallel runs do not collide.
    // getsockname must follow to learn that port, because connectClient needs it. The client stays
    // unconnected so that each test can set options first.
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        address_ = address;
        client_ = socket(AF_INET, SOCK_STREAM, 0);
    }
    // Also runs when an assertion ends SetUp early; client_ is then still -1, and closing that
    // merely returns an error.
    void TearDown() override {
        close(client_);
        close(listener_);
    }
    // No accept is needed: the kernel completes the handshake for a listening socket while its
    // backlog has room. A failed assertion returns from this helper only, not from the calling
    // test.
    void connectClient() {
        ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
    }
    // Reads from the client socket. The value starts at 0, so an option that cannot be read comes
    // back as 0.
    int option(int level, int name) {
        int value = 0;
        socklen_t length = sizeof value;
        getsockopt(client_, level, name, &value, &length);
        return value;
    }

    int listener_ = -1;
    int client_ = -1;
    sockaddr_in address_{};
    LinuxNetworkInterfaceCatalog catalog_;
};

TEST_F(LoopbackSocket, AppliesNoDelayAndVoiceTrafficClass) {
    auto parameters = TransportParameters::tcp(ConnectionPolicy::automatic);
    parameters.serviceClass = TransportServiceClass::interactiveVoice;
    // The result is an error, so false means that every step succeeded.
    ASSERT_FALSE(applySocketParameters(parameters, client_, AF_INET));
    // Compared with 0 because a set flag is reported as nonzero, not necessarily as 1.
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(option(IPPROTO_IP, IP_TOS), kInteractiveVoiceTrafficClass);
}

TEST_F(LoopbackSocket, RequiredInterfaceBindsAndEgressIsChecked) {
    auto parameters = TransportParameters::tcp(ConnectionPolicy::usbOnly,
                                               NetworkInterface{"lo", 1, Type::loopback});
    ASSERT_FALSE(applySocketParameters(parameters, client_, AF_INET));
    // Before connecting, the socket has no route to inspect, so the egress lookup has to come
    // after this.
    connectClient();
    auto egress = egressInterface(client_, catalog_);
    ASSERT_TRUE(egress);
    EXPECT_EQ(egress->type, Type::loopback);
    // The same connected socket passes under usbOnly and fails under wiredOnly below, so the
    // verdict comes from the parameters, not from the socket.
    EXPECT_FALSE(checkEgressInterface(parameters, client_, catalog_));
    // Wired-only requires Ethernet: leaving through loopback is refused.
    EXPECT_EQ(checkEgressInterface(TransportParameters::tcp(ConnectionPolicy::wiredOnly), client_,
                                   catalog_),
              std::make_error_code(std::errc::network_unreachable));
}

TEST_F(LoopbackSocket, UnknownRequiredInterfaceFails) {
    auto parameters = TransportParameters::tcp(ConnectionPolicy::automatic,
                                               NetworkInterface{"nosuch0", 99, Type::wifi});
    // automatic would allow Wi-Fi, but the named interface cannot be bound. This must surface as
    // an error rather than fall back to another interface.
    EXPECT_TRUE(applySocketParameters(parameters, client_, AF_INET));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
