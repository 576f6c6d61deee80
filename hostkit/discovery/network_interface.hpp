#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The kinds of network interface that connection policies tell apart.
enum class NetworkInterfaceType { wifi, wiredEthernet, cellular, loopback, other };

// One network interface of this machine as the kernel names it: a value, so
// discovery results and connection parameters can carry it across threads.
struct NetworkInterface {
    std::string name;
    std::uint32_t index = 0;
    NetworkInterfaceType type = NetworkInterfaceType::other;

    bool operator==(const NetworkInterface&) const = default;
};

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
class NetworkInterfaceCatalog {
public:
    explicit NetworkInterfaceCatalog(std::string root = "/sys/class/net");

    std::optional<LinuxInterfaceFacts> factsForName(std::string_view name) const;
    // The interface with this kernel index, classified; nothing when unknown.
    std::optional<NetworkInterface> interfaceForIndex(std::uint32_t index) const;
    std::optional<NetworkInterface> interfaceNamed(std::string_view name) const;
    std::vector<NetworkInterface> allInterfaces() const;

private:
    std::string root_;
};

}  // namespace quorvel
