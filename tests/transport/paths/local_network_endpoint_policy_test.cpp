/*
 * Pins which hosts and endpoints count as local, judging by the text or bytes alone. Host text is
 * trimmed, stripped of brackets and zone, and lowercased, then matched against local address
 * ranges or local names. Endpoints reuse these rules for host and port, while services are judged
 * by their domain. The last test instead reads the addresses of the machine it runs on.
 */
#include "transport/paths/local_network_endpoint_policy.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(LocalNetworkEndpointPolicy, HostTexts) {
    struct Case {
        std::string host;
        bool local;
    } const cases[] = {
        {" \t192.168.0.20\n ", true},
        {"192.168.0.20 x", false},
        {"192.168.0.20:51349", false},
        {"172.31.255.1", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"169.254.3.4", true},
        {"169.253.3.4", false},
        {"127.5.5.5", true},
        {"10.1.2.3", true},
        {"100.64.0.1", false},
        {"8.8.8.8", false},
        {"0.0.0.0", false},
        {"[fe80::1%en0]", true},
        {"fe80::1%en0", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd12::1", true},
        {"fc00::1", true},
        {"2001:db8::1", false},
        {"::1", true},
        {"::", false},
        {"::ffff:10.0.0.5", true},
        {"::ffff:8.8.8.8", false},
        {"::10.0.0.5", false},
        {"localhost", true},
        {"LocalHost", true},
        {"localhost.", false},
        {"printer.LOCAL", true},
        {"printer.local.", true},
        {"local", false},
        {".local", true},
        {"example.com", false},
        {"", false},
        {"   ", false},
        {"[]", false},
        {"%en0", false},
        {std::string(249, 'a') + ".local", true},
        {std::string(250, 'a') + ".local", false},
        {"name\u00a0x.local", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalNetworkEndpointPolicy::isLocalHost(c.host), c.local) << "'" << c.host << "'";
    }
}

TEST(LocalNetworkEndpointPolicy, NormalizedHost) {
    // The outer spaces go first, then the brackets and the %en0 zone, and the rest is lowercased.
    EXPECT_EQ(LocalNetworkEndpointPolicy::normalizedHost(" [FE80::1%en0] "), "fe80::1");
    EXPECT_EQ(LocalNetworkEndpointPolicy::normalizedHost("Printer.Local"), "printer.local");
    EXPECT_EQ(LocalNetworkEndpointPolicy::normalizedHost("a b"), std::nullopt);
    EXPECT_EQ(LocalNetworkEndpointPolicy::normalizedHost(std::string(256, 'a')), std::nullopt);
}

TEST(LocalNetworkEndpointPolicy, AddressBytesOfWrongLength) {
    // The first four bytes form a private address, so accepting this would mean the length had
    // been ignored.
    const std::uint8_t five[5] = {10, 0, 0, 1, 0};
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalIPv4(five));
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalIPv6(std::span(five, 4)));
}

TEST(LocalNetworkEndpointPolicy, Endpoints) {
    using E = NetworkEndpoint;
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalEndpoint(std::nullopt));
    EXPECT_TRUE(LocalNetworkEndpointPolicy::isLocalEndpoint(E{HostPortEndpoint{"10.0.0.2", 1}}));
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalEndpoint(E{HostPortEndpoint{"1.1.1.1", 1}}));
    // The service domain matches in any case, with or without its final dot.
    EXPECT_TRUE(LocalNetworkEndpointPolicy::isLocalEndpoint(
        E{ServiceEndpoint{"Pad", "_quorvel._tcp", "LOCAL.", std::nullopt}}));
    EXPECT_TRUE(LocalNetworkEndpointPolicy::isLocalEndpoint(
        E{ServiceEndpoint{"Pad", "_quorvel._tcp", "local", std::nullopt}}));
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalEndpoint(
        E{ServiceEndpoint{"Pad", "_quorvel._tcp", "example.com.", std::nullopt}}));
    EXPECT_FALSE(LocalNetworkEndpointPolicy::isLocalEndpoint(E{UnixSocketEndpoint{"/tmp/x"}}));
}

// The result depends on the machine, so only exclusions and order are checked; an empty list
// passes.
TEST(LocalNetworkAddressProvider, NoLoopbackAndIPv4First) {
    const auto addresses = LocalNetworkAddressProvider::localAddresses();
    bool seenIPv6 = false;
    for (const auto& address : addresses) {
        EXPECT_NE(address, "127.0.0.1");
        EXPECT_NE(address, "::1");
        // A dot marks IPv4, which is enough to tell the two textual forms apart for the order
        // check.
        const bool isIPv4 = address.find('.') != std::string::npos;
        if (!isIPv4) seenIPv6 = true;
        EXPECT_FALSE(isIPv4 && seenIPv6) << "IPv4 after IPv6: " << address;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
