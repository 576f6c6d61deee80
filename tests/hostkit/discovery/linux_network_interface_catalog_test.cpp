/*
 * Checks how Linux network interfaces are sorted into types and how a catalog reads them from a
 * folder tree. A table feeds hand-made facts straight to the classifying function. A fixture then
 * writes the small files of a sysfs tree and points a catalog at that folder, so the expected
 * result does not depend on the machine. The last test uses the default root and needs the host's
 * own loopback.
 */
#include "hostkit/discovery/linux_network_interface_catalog.hpp"

#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <filesystem>
#include <fstream>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Type = NetworkInterfaceType;

TEST(InterfaceTypeFromLinuxFacts, Table) {
    // The ARP type alone does not decide: ARPHRD_ETHER gives wired, wifi or cellular here. The
    // wireless flag or a "wlan" device type makes it wifi, as p2p-wlan0-0 shows with the flag
    // false, and "wwan" makes it cellular.
    struct Case {
        LinuxInterfaceFacts facts;
        Type expected;
    } const cases[] = {
        {{"lo", ARPHRD_LOOPBACK, false, ""}, Type::loopback},
        {{"eth0", ARPHRD_ETHER, false, ""}, Type::wiredEthernet},
        {{"enp3s0", ARPHRD_ETHER, false, ""}, Type::wiredEthernet},
        {{"br0", ARPHRD_ETHER, false, "bridge"}, Type::wiredEthernet},
        {{"wlan0", ARPHRD_ETHER, true, ""}, Type::wifi},
        {{"p2p-wlan0-0", ARPHRD_ETHER, false, "wlan"}, Type::wifi},
        {{"wwan0", ARPHRD_NONE, false, "wwan"}, Type::cellular},
        {{"wwp0s20", ARPHRD_ETHER, false, "wwan"}, Type::cellular},
        {{"tun0", ARPHRD_NONE, false, ""}, Type::other},
        {{"ib0", ARPHRD_INFINIBAND, false, ""}, Type::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interfaceTypeFromLinuxFacts(c.facts), c.expected) << c.facts.name;
    }
}

// A sysfs tree in a temporary folder, as /sys/class/net lays it out.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() /
            ("quorvel-sysfs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder name can repeat between runs, and a leftover interface would break the count
        // of three.
        std::filesystem::remove_all(root_);
        // Hardware type 1 is Ethernet and 772 is loopback. The indexes run against the order of
        // creation, so that order cannot pass for a sorted result.
        add("wlp2s0", 1, 3, true, "DEVTYPE=wlan\n");
        add("enp0s1", 1, 2, false, "INTERFACE=enp0s1\n");
        add("lo", 772, 1, false, "");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void add(const std::string& name, int type, int index, bool wireless,
             const std::string& uevent) {
        auto dir = root_ / name;
        std::filesystem::create_directories(dir);
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a catalog reads them.
        std::ofstream(dir / "type") << type << "\n";
        std::ofstream(dir / "ifindex") << index << "\n";
        std::ofstream(dir / "uevent") << uevent;
        if (wireless) std::filesystem::create_directories(dir / "wireless");
    }
    std::filesystem::path root_;
};

TEST_F(FakeSysfs, ReadsAndClassifies) {
    LinuxNetworkInterfaceCatalog catalog(root_.string());
    EXPECT_EQ(catalog.interfaceNamed("wlp2s0"), (NetworkInterface{"wlp2s0", 3, Type::wifi}));
    EXPECT_EQ(catalog.interfaceNamed("enp0s1"),
              (NetworkInterface{"enp0s1", 2, Type::wiredEthernet}));
    EXPECT_EQ(catalog.interfaceNamed("missing"), std::nullopt);
    EXPECT_EQ(catalog.interfaceNamed("../lo"), std::nullopt);
    const auto all = catalog.allInterfaces();
    ASSERT_EQ(all.size(), 3u);
    // By name enp0s1 would come first; lo leads with the lowest ifindex, 1.
    EXPECT_EQ(all.front().name, "lo");
}

TEST(NetworkInterfaceCatalog, RealLoopback) {
    LinuxNetworkInterfaceCatalog catalog;
    auto loopback = catalog.interfaceNamed("lo");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->type, Type::loopback);
    EXPECT_EQ(catalog.interfaceForIndex(loopback->index), loopback);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
