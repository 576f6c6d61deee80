/*
 * Applies a channel's parameters to a raw socket before it connects, and checks afterwards which
 * interface it really uses. The first half sets options and ties the socket to a required
 * interface. The second half reads the socket's local address, finds the interface carrying it in
 * the system's list and asks the parameters whether that interface is allowed. The check needs a
 * connected socket, since the local address is normally settled only by then.
 */
#include "transport/paths/transport_socket_options.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvel {
namespace {

// Must be called straight after the failing call, before anything else can overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

using InterfaceAddresses = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// A failed read gives an empty list rather than an error, so callers simply find no match. The
// pointer frees the whole list at once, so entries and their names must not be used after it goes.
InterfaceAddresses readInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) list = nullptr;
    return InterfaceAddresses(list, &freeifaddrs);
}

// Compares only the address bytes. The port must stay out of it, because a socket's local address
// carries one and an interface's does not. Entries of other families, such as link-layer ones,
// never match.
bool sameAddress(const sockaddr* a, const sockaddr_storage& b) {
    if (a == nullptr || a->sa_family != b.ss_family) return false;
    if (a->sa_family == AF_INET) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr,
                           &reinterpret_cast<const sockaddr_in*>(&b)->sin_addr,
                           sizeof(in_addr)) == 0;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

// Takes the first address of the wanted family on the named interface; an interface without one
// gives address_not_available. A failed bind is returned at once, without trying the interface's
// further addresses.
std::error_code bindToInterfaceAddress(int fd, int family, const std::string& name) {
    auto addresses = readInterfaceAddresses();
    for (ifaddrs* entry = addresses.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family ||
            name != entry->ifa_name) {
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = 0;
        if (family == AF_INET) {
            length = sizeof(sockaddr_in);
        } else {
            length = sizeof(sockaddr_in6);
        }
        // The whole socket address is copied, not just the address bytes, so an IPv6 scope id in
        // it reaches bind() too.
        std::memcpy(&local, entry->ifa_addr, length);
        // Port 0: the kernel picks the local port as connect() would.
        if (family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
        } else {
            reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) return lastError();
        return {};
    }
    return std::make_error_code(std::errc::address_not_available);
}

}  // namespace

std::error_code applySocketParameters(const TransportParameters& parameters, int fd, int family) {
    if (parameters.protocol == TransportProtocol::tcp && parameters.noDelay) {
        const int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return lastError();
    }
    if (parameters.serviceClass == TransportServiceClass::interactiveVoice) {
        const int trafficClass = kInteractiveVoiceTrafficClass;
        const int result =
            family == AF_INET6
                ? setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &trafficClass, sizeof trafficClass)
                : setsockopt(fd, IPPROTO_IP, IP_TOS, &trafficClass, sizeof trafficClass);
        if (result != 0) return lastError();
        // Queue priority 6 is the highest an unprivileged socket may take.
        const int priority = 6;
        // Set after the traffic class because on Linux changing IP_TOS also changes the socket's
        // priority. The result is ignored on purpose of the flow: the traffic class is already in
        // place, and a refused priority does not fail the call.
        setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    }
    if (parameters.requiredInterface) {
        const std::string& name = parameters.requiredInterface->name;
        if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                       static_cast<socklen_t>(name.size())) != 0) {
            // Only a lack of permission leads to the fallback. Other failures, such as an unknown
            // interface name, are returned as they are.
            if (errno != EPERM && errno != EACCES) return lastError();
            // Without CAP_NET_RAW, a source address on the interface steers the
            // route well enough; checkEgressInterface() catches the rest.
            return bindToInterfaceAddress(fd, family, name);
        }
    }
    return {};
}

std::optional<NetworkInterface> egressInterface(int fd, const NetworkInterfaceCatalog& catalog) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
    if (local.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(local);
        // An IPv6 socket talking to an IPv4 peer reports an IPv4-mapped address, while the
        // interface list holds that address under AF_INET. Without this conversion the families
        // would differ and nothing would match.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            // The IPv4 address is the last 4 of the 16 bytes. It is copied out before `local` is
            // cleared, because `v6` refers to the same storage.
            std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
            local = {};
            std::memcpy(&local, &v4, sizeof v4);
        }
    }
    auto addresses = readInterfaceAddresses();
    for (ifaddrs* entry = addresses.get(); entry != nullptr; entry = entry->ifa_next) {
        if (sameAddress(entry->ifa_addr, local)) return catalog.interfaceNamed(entry->ifa_name);
    }
    return std::nullopt;
}

std::error_code checkEgressInterface(const TransportParameters& parameters, int fd,
                                     const NetworkInterfaceCatalog& catalog) {
    auto interface = egressInterface(fd, catalog);
    // An address no interface lists (a dual-stack socket, a vanished
    // interface) breaks only a requirement, not a prohibition.
    const bool constrained = parameters.requiredInterface || parameters.requiredInterfaceType;
    if (!interface) {
        return constrained ? std::make_error_code(std::errc::network_unreachable)
                           : std::error_code{};
    }
    return parameters.allowsEgress(*interface)
               ? std::error_code{}
               : std::make_error_code(std::errc::network_unreachable);
}

}  // namespace quorvel
