#pragma once

#include <optional>
#include <vector>

#include "hostkit/discovery/network_interface.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

enum class TransportProtocol { tcp, udp };
// interactiveVoice is the class of the program-audio channel.
enum class TransportServiceClass { bestEffort, interactiveVoice };

// The network parameters of one channel: the one place where a connection
// policy and an optional interface become rules for a socket. A plain value;
// applySocketParameters() and checkEgressInterface() turn it into socket
// options. Pure; any thread.
struct TransportParameters {
    TransportProtocol protocol = TransportProtocol::tcp;
    bool noDelay = false;
    TransportServiceClass serviceClass = TransportServiceClass::bestEffort;
    bool prohibitExpensivePaths = false;
    bool prohibitConstrainedPaths = false;
    std::optional<NetworkInterface> requiredInterface;
    std::optional<NetworkInterfaceType> requiredInterfaceType;
    std::vector<NetworkInterfaceType> prohibitedInterfaceTypes;
    bool includePeerToPeer = false;

    bool operator==(const TransportParameters&) const = default;

    // Shapes the parameters for the policy; an interface, when given, is
    // required whatever the policy.
    static void apply(TransportParameters& parameters, ConnectionPolicy policy,
                      const std::optional<NetworkInterface>& requiredInterface);
    // TCP with no delay, no TLS, then apply().
    static TransportParameters tcp(ConnectionPolicy policy,
                                   const std::optional<NetworkInterface>& requiredInterface = {});
    static TransportParameters udp(ConnectionPolicy policy,
                                   const std::optional<NetworkInterface>& requiredInterface = {});
    static TransportParameters interactiveVoiceUDP(
        ConnectionPolicy policy, const std::optional<NetworkInterface>& requiredInterface = {});

    bool prohibits(NetworkInterfaceType type) const;
    // Whether traffic leaving through this interface obeys the parameters.
    bool allowsEgress(const NetworkInterface& interface) const;
};

}  // namespace quorvel
