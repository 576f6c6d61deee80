#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quorvel {

// Where the far end of a control stream is. Its text forms are never logged:
// they name addresses.
struct ControlEndpoint {
    struct HostPort {
        std::string host;  // numeric address text or a name
        std::uint16_t port = 0;
        bool operator==(const HostPort&) const = default;
    };
    struct Service {
        std::string name;
        std::string type;
        std::string domain;
        std::string interfaceName;
        bool operator==(const Service&) const = default;
    };
    struct UnixPath {
        std::string path;
        bool operator==(const UnixPath&) const = default;
    };
    struct Url {
        std::string absoluteString;
        bool operator==(const Url&) const = default;
    };
    struct Opaque {
        std::string description;
        bool operator==(const Opaque&) const = default;
    };

    std::variant<HostPort, Service, UnixPath, Url, Opaque> value;

    bool operator==(const ControlEndpoint&) const = default;
};

}  // namespace quorvel
