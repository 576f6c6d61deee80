#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hostkit/discovery/network_interface.hpp"

namespace quorvel {

// Where a connection goes: a host (name or address text) and port, a DNS-SD
// service, or a Unix-domain socket path. A value; any thread.
struct HostPortEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPortEndpoint&) const = default;
};

struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    std::optional<NetworkInterface> interface;
    bool operator==(const ServiceEndpoint&) const = default;
};

struct UnixSocketEndpoint {
    std::string path;
    bool operator==(const UnixSocketEndpoint&) const = default;
};

struct NetworkEndpoint {
    std::variant<HostPortEndpoint, ServiceEndpoint, UnixSocketEndpoint> value;
    bool operator==(const NetworkEndpoint&) const = default;
};

}  // namespace quorvel
