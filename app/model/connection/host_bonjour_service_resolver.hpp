#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "core/runtime/task_runner.hpp"
#include "core/support/case_error.hpp"
#include "hostkit/discovery/service_discovery.hpp"
#include "transport/paths/network_endpoint.hpp"

namespace quorvel {

enum class HostBonjourResolutionErrorCase { invalidService, timedOut };
QUORVEL_ENUM_NAMES(HostBonjourResolutionErrorCase, "invalidService", "timedOut");
QUORVEL_ERROR_TEXTS(HostBonjourResolutionErrorCase, "mDNS 수신기 주소 형식이 올바르지 않습니다.",
                    "mDNS 수신기 주소를 확인하지 못했습니다. 목록을 새로고친 뒤 다시 "
                    "시도하세요.");
using HostBonjourResolutionError = CaseError<HostBonjourResolutionErrorCase>;

// Turns one discovered service into one numeric local address and its port,
// so that a connection restricted to a kind of link cannot wander onto
// another: the best local address the service announces (see
// ResolvedAddressOrder), within the timeout. A service that announces no
// local address fails as invalid; its host name is never used instead, as a
// name may resolve to anything. Reports exactly once; cancel() or destroying
// it reports nothing. Used for one service only. Main actor only.
class HostBonjourServiceResolver : public std::enable_shared_from_this<HostBonjourServiceResolver> {
public:
    using Result = std::variant<HostPortEndpoint, HostBonjourResolutionError>;

    static constexpr std::chrono::milliseconds kHostTimeout{4'000};

    HostBonjourServiceResolver(MainActor& mainActor, std::shared_ptr<ServiceDiscovery> discovery);
    ~HostBonjourServiceResolver();
    HostBonjourServiceResolver(const HostBonjourServiceResolver&) = delete;
    HostBonjourServiceResolver& operator=(const HostBonjourServiceResolver&) = delete;

    // A second call, a target that is not a service, or no DNS-SD at all
    // fails at once with invalidService.
    void resolve(const NetworkEndpoint& endpoint, std::chrono::nanoseconds timeout,
                 std::function<void(Result)> completion);
    void cancel();

    // The endpoint a resolution found, or why none: pure, for any thread.
    static Result endpointFor(const ServiceResolutionResult& resolution);

private:
    void finish(Result result);

    MainActor& mainActor_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    bool used_ = false;
    std::function<void(Result)> completion_;
    std::unique_ptr<ServiceResolveSession> session_;
    TaskHandle timer_;
};

}  // namespace quorvel
