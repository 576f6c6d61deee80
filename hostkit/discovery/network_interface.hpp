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

// The interfaces of this machine's network namespace, classified. The
// platform's catalog reads them fresh on every call. Any thread.
class NetworkInterfaceCatalog {
public:
    virtual ~NetworkInterfaceCatalog() = default;

    // The interface with this kernel index; nothing when unknown.
    virtual std::optional<NetworkInterface> interfaceForIndex(std::uint32_t index) const = 0;
    virtual std::optional<NetworkInterface> interfaceNamed(std::string_view name) const = 0;
    // Every interface, by index.
    virtual std::vector<NetworkInterface> allInterfaces() const = 0;
};

}  // namespace quorvel
