#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/support/failure.hpp"
#include "hostkit/discovery/network_interface.hpp"

namespace quorvel {

// A DNS-SD TXT record as key/value texts; keys are unique, order is not kept.
using TxtRecord = std::map<std::string, std::string>;

// The name, type and domain of one advertised service. An empty domain is the
// default domain.
struct ServiceName {
    std::string name;
    std::string type;
    std::string domain;

    bool operator==(const ServiceName&) const = default;
    auto operator<=>(const ServiceName&) const = default;
};

// One browse result: a service as seen on the listed interfaces, with its TXT
// record when it was resolved with one. The same service may arrive as several
// results, one per interface; the consumer merges them.
struct ServiceBrowseResult {
    ServiceName service;
    std::vector<NetworkInterface> interfaces;
    std::optional<TxtRecord> txtRecord;

    bool operator==(const ServiceBrowseResult&) const = default;
};

// The platform browser's state, in the words of its owner.
struct ServiceBrowseState {
    enum class Phase { setup, waiting, ready, failed, cancelled };
    Phase phase = Phase::setup;
    // Why it waits, when known, or why it failed: the platform's own words
    // only in the detail.
    std::optional<Failure> failure;

    bool operator==(const ServiceBrowseState&) const = default;
};

// What a service advertisement asks of the platform.
struct ServiceRegistration {
    std::string name;
    std::string type;
    std::uint16_t port = 0;
    // Absent: the service carries no TXT record at all.
    std::optional<TxtRecord> txtRecord;

    bool operator==(const ServiceRegistration&) const = default;
};

struct ServicePublicationState {
    enum class Phase { registering, registered, renamed, failed };
    Phase phase = Phase::registering;
    // The name in use once registered or renamed.
    std::string detail;
    // Why it failed: the platform's own words only in the detail.
    std::optional<Failure> failure;

    bool operator==(const ServicePublicationState&) const = default;
};

// An active browse. Destroying it stops the browse; once the destructor has
// returned, no handler of it runs again.
class ServiceBrowseSession {
public:
    virtual ~ServiceBrowseSession() = default;
};

// An active advertisement. Destroying it withdraws the service.
class ServicePublication {
public:
    virtual ~ServicePublication() = default;
    // Replaces the advertised name and TXT record in place.
    virtual void update(const ServiceRegistration& registration) = 0;
};

// What resolving one service found: the host name its SRV record names, its
// port, and the numeric text of every address record, in the order they
// arrived (an IPv6 scoped address carries its zone, "fe80::1%eth0"). The
// values are the network's, unchecked: an empty name, port 0 or no address
// are for the consumer to refuse.
struct ServiceResolution {
    std::string hostName;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;

    bool operator==(const ServiceResolution&) const = default;
};

using ServiceResolutionResult = std::variant<ServiceResolution, Failure>;

// A resolution in progress. Destroying it cancels it; once the destructor has
// returned, its completion never runs.
class ServiceResolveSession {
public:
    virtual ~ServiceResolveSession() = default;
};

struct ServiceBrowseHandlers {
    std::function<void(const ServiceBrowseState&)> onState;
    // The complete current result set, every time it changes.
    std::function<void(const std::vector<ServiceBrowseResult>&)> onResults;
};

// The platform's DNS-SD service: browsing with resolution and TXT records,
// advertising, and resolving one service to its addresses. Handlers run on a
// thread of the backend's choosing, possibly before browse(), publish() or
// resolve() has returned; a consumer only hops to its own queue from them and
// never destroys the session inside one.
class ServiceDiscovery {
public:
    virtual ~ServiceDiscovery() = default;

    virtual std::unique_ptr<ServiceBrowseSession> browse(const std::string& type,
                                                         ServiceBrowseHandlers handlers) = 0;
    virtual std::unique_ptr<ServicePublication> publish(
        const ServiceRegistration& registration,
        std::function<void(const ServicePublicationState&)> onState) = 0;
    // Looks the service's addresses up; `completion` runs at most once (never
    // when the session is destroyed first), with what was found or why
    // nothing was.
    virtual std::unique_ptr<ServiceResolveSession> resolve(
        const ServiceName& service,
        std::function<void(const ServiceResolutionResult&)> completion) = 0;
};

}  // namespace quorvel
