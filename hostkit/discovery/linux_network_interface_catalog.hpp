#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/discovery/network_interface.hpp"

namespace quorvel {

// What Linux tells about an interface: the ARP hardware type from sysfs
// `type`, whether it has a `wireless/` or `phy80211` entry, and the DEVTYPE of
// its `uevent`.
struct LinuxInterfaceFacts {
    std::string name;
    int hardwareType = 0;
    bool isWireless = false;
    std::string deviceType;
};

// Maps Linux facts onto an interface type. Pure; any thread.
NetworkInterfaceType interfaceTypeFromLinuxFacts(const LinuxInterfaceFacts& facts);

// Reads the facts of the interfaces of this machine's network namespace from
// sysfs (`root` is "/sys/class/net" outside tests). Any thread.
class LinuxNetworkInterfaceCatalog final : public NetworkInterfaceCatalog {
public:
    explicit LinuxNetworkInterfaceCatalog(std::string root = "/sys/class/net");

    std::optional<LinuxInterfaceFacts> factsForName(std::string_view name) const;
    std::optional<NetworkInterface> interfaceForIndex(std::uint32_t index) const override;
    std::optional<NetworkInterface> interfaceNamed(std::string_view name) const override;
    std::vector<NetworkInterface> allInterfaces() const override;

private:
    std::string root_;
};

}  // namespace quorvel
