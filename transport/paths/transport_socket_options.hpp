#pragma once

#include <optional>
#include <system_error>

#include "hostkit/discovery/network_interface.hpp"
#include "transport/paths/transport_parameters.hpp"

namespace quorvel {

// Applies parameters to an open, not yet connected socket (`family` is
// AF_INET or AF_INET6): no delay, the traffic class of the service class, and
// a required interface, bound with SO_BINDTODEVICE where permitted and
// otherwise by binding to the interface's own address. Returns the first
// failure; nothing is applied partially hidden. Any thread.
[[nodiscard]] std::error_code applySocketParameters(const TransportParameters& parameters, int fd,
                                                    int family);

// After connect: the interface the socket leaves through, from its local
// address; nothing when no interface carries that address.
std::optional<NetworkInterface> egressInterface(int fd, const NetworkInterfaceCatalog& catalog);

// After connect: refuses (std::errc::network_unreachable) a socket whose
// egress interface the parameters prohibit or do not allow.
[[nodiscard]] std::error_code checkEgressInterface(const TransportParameters& parameters, int fd,
                                                   const NetworkInterfaceCatalog& catalog);

// The DSCP "expedited forwarding" codepoint in the TOS byte, as voice uses.
inline constexpr int kInteractiveVoiceTrafficClass = 0xB8;

}  // namespace quorvel
