/*
 * Turns a connection policy and an optional interface into the rules one channel's socket must
 * follow, and later judges an interface against those rules. The factories start from a default
 * value, set the protocol fields and let apply() fill in the path rules, which leaves protocol,
 * noDelay and serviceClass alone. prohibits() and allowsEgress() then only read the result.
 */
#include "transport/paths/transport_parameters.hpp"

#include <algorithm>

namespace quorvel {

void TransportParameters::apply(TransportParameters& parameters, ConnectionPolicy policy,
                                const std::optional<NetworkInterface>& requiredInterface) {
    parameters.prohibitExpensivePaths = false;
    parameters.prohibitConstrainedPaths = false;
    // Assigned only when given, so an interface already in the parameters survives a call without
    // one. The factories pass a fresh value, where nothing is left over.
    if (requiredInterface) parameters.requiredInterface = requiredInterface;
    using Type = NetworkInterfaceType;
    switch (policy) {
        case ConnectionPolicy::automatic:
            parameters.includePeerToPeer = true;
            parameters.prohibitedInterfaceTypes = {Type::cellular};
            break;
        case ConnectionPolicy::wiredOnly:
        case ConnectionPolicy::ethernetOnly:
            parameters.includePeerToPeer = false;
            // A named interface takes the place of the type requirement here, but the prohibited
            // list still applies: naming a Wi-Fi interface under wiredOnly is refused by
            // allowsEgress().
            if (!requiredInterface) parameters.requiredInterfaceType = Type::wiredEthernet;
            parameters.prohibitedInterfaceTypes = {Type::wifi, Type::cellular};
            break;
        case ConnectionPolicy::usbOnly:
            parameters.includePeerToPeer = false;
            parameters.requiredInterfaceType = Type::loopback;
            parameters.prohibitedInterfaceTypes = {Type::wifi, Type::wiredEthernet, Type::cellular};
            break;
        case ConnectionPolicy::wirelessOnly:
            parameters.includePeerToPeer = true;
            parameters.prohibitedInterfaceTypes = {Type::wiredEthernet, Type::cellular};
            break;
    }
}

TransportParameters TransportParameters::tcp(
    ConnectionPolicy policy, const std::optional<NetworkInterface>& requiredInterface) {
    TransportParameters parameters;
    parameters.protocol = TransportProtocol::tcp;
    parameters.noDelay = true;
    apply(parameters, policy, requiredInterface);
    return parameters;
}

TransportParameters TransportParameters::udp(
    ConnectionPolicy policy, const std::optional<NetworkInterface>& requiredInterface) {
    TransportParameters parameters;
    parameters.protocol = TransportProtocol::udp;
    apply(parameters, policy, requiredInterface);
    return parameters;
}

TransportParameters TransportParameters::interactiveVoiceUDP(
    ConnectionPolicy policy, const std::optional<NetworkInterface>& requiredInterface) {
    TransportParameters parameters = udp(policy, requiredInterface);
    parameters.serviceClass = TransportServiceClass::interactiveVoice;
    return parameters;
}

bool TransportParameters::prohibits(NetworkInterfaceType type) const {
    return std::find(prohibitedInterfaceTypes.begin(), prohibitedInterfaceTypes.end(), type) !=
           prohibitedInterfaceTypes.end();
}

// Every rule must hold, and an absent requirement passes. Under wiredOnly without an interface,
// loopback is not prohibited but still fails, because its type is not wiredEthernet. A required
// interface is matched by name alone, so other differences between the two values do not matter.
bool TransportParameters::allowsEgress(const NetworkInterface& interface) const {
    if (prohibits(interface.type)) return false;
    if (requiredInterface && requiredInterface->name != interface.name) return false;
    if (requiredInterfaceType && *requiredInterfaceType != interface.type) return false;
    if (!includePeerToPeer && linkKindFor(interface) == LinkKind::peerToPeer) return false;
    return true;
}

}  // namespace quorvel
