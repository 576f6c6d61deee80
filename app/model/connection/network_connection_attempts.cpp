/*
 * Turns a request to connect over the network into one control connection and hands it to the
 * pairing. Three entry points check the host's state, the policy, the prerequisites and the
 * receiver limits, build a request and a route, and meet in openAndPair. A discovered receiver can
 * leave that path twice: to its cable, or through an address resolution that runs asynchronously
 * and rejoins openAndPair in resolutionFinished. While resolver_ is set, a resolution is under
 * way. An automatic attempt that is refused or fails is reported to the delegate.
 */
#include "app/model/connection/network_connection_attempts.hpp"

#include <utility>

#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/receiver_pairing.hpp"
#include "app/model/connection/receiver_records.hpp"
#include "app/model/connection/typed_receiver_address.hpp"
#include "app/model/connection/usb_control_attempts.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "transport/connection/receiver_connector.hpp"
#include "transport/control/control_connection_error.hpp"

namespace quorvel {

namespace {

constexpr const char* kAttemptBusyText =
    "진행 중인 주소 확인 또는 인증을 먼저 완료하거나 취소하세요.";

}  // namespace

// The collaborators are kept by reference, so they must outlive this object. qr_ is not among
// them: it stays null until attachQRQuickConnection sets it, and its uses here check for that.
NetworkConnectionAttempts::NetworkConnectionAttempts(
    ConnectionController::Services& services, HostStatePublisher& publisher,
    const ReceiverRecords& records, ReceiverPairing& pairing, USBControlAttempts& usb,
    ConnectionController::Delegate& host, Delegate& delegate)
    : services_(services),
      publisher_(publisher),
      records_(records),
      pairing_(pairing),
      usb_(usb),
      host_(host),
      delegate_(delegate) {}

NetworkConnectionAttempts::~NetworkConnectionAttempts() = default;

const HostPublishedState& NetworkConnectionAttempts::state() const {
    return publisher_.state();
}

void NetworkConnectionAttempts::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

void NetworkConnectionAttempts::updateQRAvailability() {
    if (qr_) qr_->updateAvailability();
}

// A late answer from the cancelled resolver does nothing: its callback either can no longer lock
// the resolver or fails the comparison with resolver_ in resolutionFinished.
bool NetworkConnectionAttempts::cancelResolution() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!resolver_) return false;
    resolver_->cancel();
    resolver_.reset();
    return true;
}

bool NetworkConnectionAttempts::isEndpointBusy(const ServiceEndpoint& endpoint) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // During a lookup every endpoint counts as busy, whichever service the resolution is for.
    if (resolver_) return true;
    // The attempt opened the service as discovered (or its resolved address,
    // which then is no service at all): compare with what it opened, not with
    // the address the connection reached.
    const ControlEndpoint asOpened{
        ControlEndpoint::Service{endpoint.name, endpoint.type, endpoint.domain,
                                 endpoint.interface ? endpoint.interface->name : std::string()}};
    if (pairing_.wasOpenedAt(asOpened)) return true;
    return records_.wasOpenedAt(asOpened);
}

void NetworkConnectionAttempts::connectReceiver(
    const DiscoveredReceiver& receiver, bool automatic, std::optional<DeviceSessionRoles> roles,
    bool mayUseCable, const std::optional<QRPairingExpectation>& qrExpectation) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!state().isRunning) return delegate_.endAutomaticAttempt(automatic, false);
    // The policy is copied once and travels with the attempt; after a resolution it is compared
    // with the policy then in force.
    const ConnectionPolicy policy = state().connectionPolicy;
    if (policy == ConnectionPolicy::usbOnly) {
        setStatus("USB 케이블만 모드에서는 주변 네트워크 기기를 연결하지 않습니다.");
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    // An empty `roles` leaves the choice to the delegate. Both checks and the route then use the
    // same result.
    const DeviceSessionRoles requested = delegate_.requestedRoles(roles);
    if (!delegate_.ensureConnectionPrerequisites(requested) ||
        !delegate_.checkReceiverLimits(requested)) {
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    // This comes before the cable is considered, so a running pairing or resolution holds back a
    // USB attempt from here as well.
    if (pairing_.isActive() || resolver_) {
        setStatus(kAttemptBusyText);
        return delegate_.endAutomaticAttempt(automatic, false);
    }
    // With mayUseCable false the cable is not looked up, and the network path below is taken.
    if (auto device = mayUseCable ? usb_.preferredDevice(receiver) : std::nullopt) {
        usb_.begin(*device, automatic, requested, ConnectionController::kUSBRetries,
                   ConnectionController::kFirstUSBRetryDelayMilliseconds);
        // The pick named a network receiver: say which way it goes instead.
        if (state().statusMessage == USBControlAttempts::connectingText) {
            // The text is replaced just when begin left its connecting message in place, so
            // another message it set stays visible.
            setStatus(receiver.displayName + "에 사용할 수 있는 더 빠른 USB 케이블을 우선합니다.");
        }
        return;
    }
    // Where the policy restricts the link, the service is first resolved to a host and port;
    // otherwise the connector is given the service as it was discovered.
    if (restrictsLink(policy, receiver.linkKind)) {
        return resolveBonjourReceiver(receiver, policy, automatic, requested, qrExpectation);
    }
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{receiver.endpoint};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = false;
    // The third value is requiresTrustedResumption: automatic = true yields a route that demands a
    // trusted resumption, automatic = false one that does not.
    PairingRoute route{PairingRoute::Network{policy, receiver.preferredInterface, automatic,
                                             requested, qrExpectation}};
    try {
        openAndPair(request, std::move(route));
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
        // Unlike the refusals above, a connection that could not be opened asks for a reschedule,
        // through the second argument.
        delegate_.endAutomaticAttempt(automatic, true);
    }
}

void NetworkConnectionAttempts::connectManualAddress(const std::string& typed) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const ConnectionPolicy policy = state().connectionPolicy;
    if (!state().isRunning || policy == ConnectionPolicy::usbOnly) {
        return setStatus("현재 연결 방식에서는 직접 네트워크 연결을 사용할 수 없습니다.");
    }
    const DeviceSessionRoles requested = delegate_.requestedRoles(std::nullopt);
    if (!delegate_.ensureConnectionPrerequisites(requested) ||
        !delegate_.checkReceiverLimits(requested)) {
        return;
    }
    // The text is parsed after the host checks, so their refusal comes first. Text that yields no
    // host ends here and nothing is opened.
    const auto host = TypedReceiverAddress::host(typed);
    if (!host) return setStatus(TypedReceiverAddress::refusalText);
    ControlConnectionRequest request;
    // The typed text supplies the host; the port comes from the services.
    request.endpoint = NetworkEndpoint{HostPortEndpoint{*host, services_.typedAddressPort}};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = true;
    try {
        // In order: the policy, no discovery interface, no trusted resumption required, the roles,
        // no QR expectation, and typedAddress set.
        openAndPair(request, PairingRoute{PairingRoute::Network{policy, std::nullopt, false,
                                                                requested, std::nullopt, true}});
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
    }
}

// Differs from connectManualAddress in that the attempt counts as automatic: each early exit ends
// it through the delegate, the caller supplies the roles, and the route requires a trusted
// resumption.
void NetworkConnectionAttempts::connectTrustedTypedAddress(const HostPortEndpoint& endpoint,
                                                           DeviceSessionRoles roles) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!state().isRunning) return delegate_.endAutomaticAttempt(true, false);
    const ConnectionPolicy policy = state().connectionPolicy;
    if (policy == ConnectionPolicy::usbOnly) {
        setStatus("현재 연결 방식에서는 직접 네트워크 연결을 사용할 수 없습니다.");
        return delegate_.endAutomaticAttempt(true, false);
    }
    if (!delegate_.ensureConnectionPrerequisites(roles) || !delegate_.checkReceiverLimits(roles)) {
        return delegate_.endAutomaticAttempt(true, false);
    }
    if (pairing_.isActive() || resolver_) {
        setStatus(kAttemptBusyText);
        return delegate_.endAutomaticAttempt(true, false);
    }
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{endpoint};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = true;
    try {
        openAndPair(request, PairingRoute{PairingRoute::Network{policy, std::nullopt, true, roles,
                                                                std::nullopt, true}});
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
        delegate_.endAutomaticAttempt(true, true);
    }
}

// Throws instead of setting a status, since each caller reports the failure in its own catch. When
// open throws, the pairing has not been touched.
void NetworkConnectionAttempts::openAndPair(const ControlConnectionRequest& request,
                                            PairingRoute route) {
    if (!services_.connector) {
        // A host without a connector fails like a connection that timed out, so the callers need
        // no extra case for it.
        throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
    }
    auto connection = services_.connector->open(request);
    std::optional<ControlEndpoint> opened;
    if (const auto* hostPort = std::get_if<HostPortEndpoint>(&request.endpoint.value)) {
        opened = ControlEndpoint{ControlEndpoint::HostPort{hostPort->host, hostPort->port}};
    } else if (const auto* service = std::get_if<ServiceEndpoint>(&request.endpoint.value)) {
        // Built field by field as in isEndpointBusy, so that the two compare equal; a service
        // without an interface gets an empty interface name in both places.
        opened = ControlEndpoint{ControlEndpoint::Service{
            service->name, service->type, service->domain,
            service->interface ? service->interface->name : std::string()}};
    }
    pairing_.begin(std::move(connection), std::move(route), std::move(opened));
}

void NetworkConnectionAttempts::resolveBonjourReceiver(
    const DiscoveredReceiver& receiver, ConnectionPolicy policy, bool automatic,
    DeviceSessionRoles roles, const std::optional<QRPairingExpectation>& qr) {
    auto resolver = std::make_shared<HostBonjourServiceResolver>(services_.mainActor,
                                                                 services_.serviceDiscovery);
    // Stored before resolve is called, because resolutionFinished accepts an answer just from the
    // resolver held here.
    resolver_ = resolver;
    updateQRAvailability();
    setStatus(receiver.displayName + "의 안전한 네트워크 주소를 확인하는 중입니다.");
    // weak_from_this needs this object to be owned by a shared_ptr. Otherwise the pointer is empty
    // and the answer is dropped with resolver_ still set.
    std::weak_ptr<NetworkConnectionAttempts> weak = weak_from_this();
    std::weak_ptr<HostBonjourServiceResolver> weakResolver = resolver;
    resolver->resolve(NetworkEndpoint{receiver.endpoint}, HostBonjourServiceResolver::kHostTimeout,
                      [weak, weakResolver, receiver, policy, automatic, roles,
                       qr](const HostBonjourServiceResolver::Result& result) {
                          auto self = weak.lock();
                          // The local reference keeps the resolver alive through the call below,
                          // which drops the one in resolver_.
                          auto resolver = weakResolver.lock();
                          if (!self || !resolver) return;
                          self->resolutionFinished(resolver, receiver, policy, automatic, roles, qr,
                                                   result);
                      });
}

void NetworkConnectionAttempts::resolutionFinished(
    const std::shared_ptr<HostBonjourServiceResolver>& resolver, const DiscoveredReceiver& receiver,
    ConnectionPolicy policy, bool automatic, DeviceSessionRoles roles,
    const std::optional<QRPairingExpectation>& qrExpectation,
    const HostBonjourServiceResolver::Result& result) {
    if (resolver_ != resolver) return;
    // Cleared before anything else, so that the availability and a new attempt no longer find a
    // resolution in progress.
    resolver_.reset();
    updateQRAvailability();
    // The host may have changed during the lookup, so its running state, the policy, the pairing
    // and the limits are checked again. A switch to usbOnly in the meantime, for example, makes
    // the policies differ, and even a good address is discarded.
    const bool stale =
        !state().isRunning || state().connectionPolicy != policy || pairing_.isActive() ||
        ReceiverLimits::refusal(records_.roles(), roles, state().multiReceiverBetaEnabled);
    if (stale) return delegate_.endAutomaticAttempt(automatic, false);
    if (const auto* error = std::get_if<HostBonjourResolutionError>(&result)) {
        setStatus(std::string(error->description()));
        // Matching the QR answer hid the published code. With the lookup failed, a still active
        // invitation is shown again.
        if (qrExpectation && qr_ && qr_->activeInvitation()) qr_->republishInvitation();
        delegate_.endAutomaticAttempt(automatic, true);
        host_.refreshDiscovery();
        return;
    }
    const auto& endpoint = std::get<HostPortEndpoint>(result);
    ControlConnectionRequest request;
    // The request now names the resolved host and port, so the pairing is told that address as the
    // opened endpoint, not the service. The discovery interface travels separately, in the route.
    request.endpoint = NetworkEndpoint{endpoint};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = false;
    try {
        openAndPair(request, PairingRoute{PairingRoute::Network{policy, receiver.preferredInterface,
                                                                automatic, roles, qrExpectation}});
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
        delegate_.endAutomaticAttempt(automatic, false);
    }
}

}  // namespace quorvel
