/*
 * Pins how interfaces are sorted into link kinds, how the best interface is chosen, and which
 * kinds a connection policy turns away. Type and name give the kind, preferredInterface ranks by
 * kind first, and a case-insensitive, number-aware name comparison settles ties. The policy tables
 * then use the same kinds, so a change in classification also shifts selection and restriction.
 */
#include "transport/paths/link_kind.hpp"

#include <gtest/gtest.h>

#include "core/support/json_coding.hpp"
#include "core/support/localized_standard_compare.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Type = NetworkInterfaceType;

// The index is a fixed 0 because the tests using this helper compare names; the test about equal
// names sets its own indexes.
NetworkInterface interface(std::string name, Type type) {
    return {std::move(name), 0, type};
}

// The name matters only for Wi-Fi: p2p0 is peer-to-peer as Wi-Fi but stays wired as Ethernet.
// AWDL0 shows that case is ignored, and a missing name falls back to plain Wi-Fi.
TEST(LinkKindClassification, FollowsTypeAndPeerToPeerNames) {
    struct Case {
        Type type;
        std::optional<std::string_view> name;
        LinkKind expected;
    } const cases[] = {
        {Type::wifi, "AWDL0", LinkKind::peerToPeer},
        {Type::wifi, "llw0", LinkKind::peerToPeer},
        {Type::wifi, "p2p0", LinkKind::peerToPeer},
        {Type::wifi, "p2p-wlan0-0", LinkKind::peerToPeer},
        {Type::wifi, "en0", LinkKind::wifi},
        {Type::wifi, "wlp3s0", LinkKind::wifi},
        {Type::wifi, std::nullopt, LinkKind::wifi},
        {Type::wiredEthernet, "eth0", LinkKind::thunderboltOrEthernet},
        {Type::wiredEthernet, "p2p0", LinkKind::thunderboltOrEthernet},
        {Type::loopback, "lo", LinkKind::other},
        {Type::cellular, "wwan0", LinkKind::other},
        {Type::other, "tun0", LinkKind::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkKindFor(c.type, c.name), c.expected) << c.name.value_or("<none>");
    }
    EXPECT_EQ(linkKindFor(std::optional<NetworkInterface>{}), LinkKind::other);
}

TEST(LinkKindTable, PrioritiesTitlesAndWiredness) {
    EXPECT_EQ(routePriority(LinkKind::usb), 500);
    EXPECT_EQ(routePriority(LinkKind::thunderboltOrEthernet), 400);
    EXPECT_EQ(routePriority(LinkKind::wifi), 300);
    EXPECT_EQ(routePriority(LinkKind::peerToPeer), 200);
    EXPECT_EQ(routePriority(LinkKind::other), 100);
    EXPECT_EQ(routePriority(LinkKind::bluetoothAssisted), 10);
    // This rank is a separate scale from routePriority, but both place Wi-Fi ahead of
    // peer-to-peer. Here the lower number is the better one, there the higher.
    EXPECT_EQ(preferenceRank(LinkKind::peerToPeer), 3);
    EXPECT_EQ(preferenceRank(LinkKind::wifi), 2);
    EXPECT_TRUE(isWired(LinkKind::usb));
    EXPECT_FALSE(isWired(LinkKind::wifi));
    // The title holds a non-breaking hyphen (U+2011), so text typed with an ordinary hyphen would
    // not match.
    EXPECT_EQ(title(LinkKind::wifi), "Wi\u2011Fi");
    EXPECT_EQ(linkKindFromRawValue("peerToPeer"), LinkKind::peerToPeer);
    // Raw values are matched with exact case, unlike interface names.
    EXPECT_EQ(linkKindFromRawValue("PeerToPeer"), std::nullopt);
}

// In the first row en0 sorts before en5 but loses as Wi-Fi, and bridge0 then beats en5 by name. In
// the second, awdl0 sorts first yet loses because peer-to-peer ranks behind Wi-Fi. The third needs
// numeric order, since plain text order would put en10 before en2.
TEST(PreferredInterface, BestKindThenSmallestName) {
    struct Case {
        std::vector<NetworkInterface> interfaces;
        std::optional<std::string> expected;
    } const cases[] = {
        {{interface("en0", Type::wifi), interface("en5", Type::wiredEthernet),
          interface("bridge0", Type::wiredEthernet)},
         "bridge0"},
        {{interface("awdl0", Type::wifi), interface("en0", Type::wifi)}, "en0"},
        {{interface("en10", Type::wiredEthernet), interface("en2", Type::wiredEthernet)}, "en2"},
        {{interface("lo", Type::loopback), interface("wwan0", Type::cellular)}, "lo"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto best = preferredInterface(c.interfaces);
        // Mapping to an optional name lets the empty list be compared without dereferencing a
        // missing result.
        EXPECT_EQ(best ? std::optional(best->name) : std::nullopt, c.expected);
    }
}

TEST(PreferredInterface, EqualNamesKeepTheEarlier) {
    std::vector<NetworkInterface> interfaces = {{"EN0", 1, Type::wifi}, {"en0", 2, Type::wifi}};
    // EN0 and en0 compare equal, so only the index shows which was kept. Replacing the best on a
    // tie would give 2.
    EXPECT_EQ(preferredInterface(interfaces)->index, 1u);
}

// Only the sign of the result is checked; its size carries no meaning here.
TEST(LocalizedStandardCompare, CaseInsensitiveAndNumeric) {
    EXPECT_LT(localizedStandardCompare("en2", "en10"), 0);
    EXPECT_LT(localizedStandardCompare("Receiver 9", "Receiver 10"), 0);
    EXPECT_EQ(localizedStandardCompare("ABC", "abc"), 0);
    EXPECT_GT(localizedStandardCompare("b", "A"), 0);
}

// usbOnly turns discovery off yet does not restrict network links, so neither flag can be derived
// from the other.
TEST(ConnectionPolicyTable, Flags) {
    struct Case {
        ConnectionPolicy policy;
        bool usb, discovery, restricts;
    } const cases[] = {
        {ConnectionPolicy::automatic, true, true, false},
        {ConnectionPolicy::wiredOnly, true, true, true},
        {ConnectionPolicy::ethernetOnly, false, true, true},
        {ConnectionPolicy::usbOnly, true, false, false},
        {ConnectionPolicy::wirelessOnly, false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowsUSB(c.policy), c.usb) << caseName(c.policy);
        EXPECT_EQ(allowsNetworkDiscovery(c.policy), c.discovery) << caseName(c.policy);
        EXPECT_EQ(restrictsNetworkLinks(c.policy), c.restricts) << caseName(c.policy);
        EXPECT_FALSE(title(c.policy).empty());
        EXPECT_FALSE(detail(c.policy).empty());
    }
    EXPECT_FALSE(restrictsLink(ConnectionPolicy::wirelessOnly, LinkKind::peerToPeer));
    // wirelessOnly refuses infrastructure Wi-Fi and accepts peer-to-peer, so it is narrower than
    // its name suggests.
    EXPECT_TRUE(restrictsLink(ConnectionPolicy::wirelessOnly, LinkKind::wifi));
    EXPECT_TRUE(restrictsLink(ConnectionPolicy::wiredOnly, LinkKind::peerToPeer));
    for (LinkKind kind : allCases<LinkKind>()) {
        EXPECT_FALSE(restrictsLink(ConnectionPolicy::automatic, kind));
        EXPECT_FALSE(restrictsLink(ConnectionPolicy::usbOnly, kind));
    }
}

TEST(ConnectionPolicyCoding, RawStrings) {
    EXPECT_EQ(json::encode(ConnectionPolicy::wiredOnly), Json("wiredOnly"));
    EXPECT_EQ(json::decode<ConnectionPolicy>(Json("usbOnly")), ConnectionPolicy::usbOnly);
    // Decoding JSON throws on an unknown word, while the raw-value lookup below reports it as
    // nullopt.
    EXPECT_THROW(json::decode<ConnectionPolicy>(Json("cable")), JsonCodingError);
    EXPECT_EQ(connectionPolicyFromRawValue("nope"), std::nullopt);
    EXPECT_EQ(title(ConnectionPolicy::automatic), "자동 · 최적 연결");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
