#include "app/model/connection/connection_controller.hpp"

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <mutex>
#include <utility>

#include "app/model/connection/host_app_error.hpp"
#include "app/model/connection/qr_quick_connection.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/role_set_title.hpp"
#include "app/model/connection/typed_receiver_address.hpp"
#include "app/model/settings/host_settings_keys.hpp"
#include "app/model/settings/saved_display_settings.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/trusted_reconnect_backoff.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/support/user_error_text.hpp"
#include "core/support/uuid.hpp"
#include "transport/control/control_connection_error.hpp"
#include "transport/pairing/host_pairing_session.hpp"

namespace quorvel {

namespace {

constexpr const char* kAttemptBusyText =
    "진행 중인 주소 확인 또는 인증을 먼저 완료하거나 취소하세요.";
constexpr const char* kPairingBusyText = "진행 중인 인증을 먼저 완료하거나 취소하세요.";
constexpr const char* kUSBRefusedText = "무선 전용 모드에서는 USB 연결을 사용할 수 없습니다.";
constexpr const char* kUSBConnectingText = "USB 케이블의 기기 앱에 연결하는 중입니다.";
constexpr const char* kUSBWaitingText = "USB 수신기 준비를 기다리는 중입니다.";
constexpr const char* kTrustRemovalFailedText = "신뢰 기기 기록 삭제 실패: ";
constexpr const char* kPermissionSetupText =
    "권한 설정 도우미가 필요한 준비 단계를 순서대로 안내합니다.";
constexpr const char* kScreenCaptureRefusalText =
    "처음 설치할 때만 화면 기록 권한을 준비하면 됩니다. 권한 설정 도우미에서 바로 허용할 수 "
    "있습니다.";

std::chrono::nanoseconds milliseconds(std::int64_t value) {
    return std::chrono::milliseconds(value);
}

bool isUSBNotListening(const USBMuxFailure& failure) {
    const auto* error = std::get_if<USBMuxError>(&failure);
    return error != nullptr && error->errorCase() == USBMuxErrorCase::deviceRejected &&
           error->code() == 3;
}

}  // namespace

// The signing keys of the trusted receivers as last read on the main actor.
// A pairing session asks for a key on its own queue, and the secret store
// may be used from one thread only: the sessions read this copy instead.
class ConnectionController::TrustedKeySnapshot {
public:
    void replace(const std::vector<TrustedPeerRecord>& records) {
        std::map<DeviceID, Bytes> keys;
        for (const auto& record : records) keys[record.deviceID] = record.signingPublicKey;
        std::lock_guard lock(mutex_);
        keys_ = std::move(keys);
    }
    std::optional<Bytes> key(const DeviceID& receiver) const {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(receiver);
        if (found == keys_.end()) return std::nullopt;
        return found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<DeviceID, Bytes> keys_;
};

struct ConnectionController::ActivePairing {
    std::shared_ptr<HostPairingSession> session;
    PairingRoute route;
    std::shared_ptr<ControlConnection> connection;
    std::optional<ControlEndpoint> openedEndpoint;
};

std::shared_ptr<ConnectionController> ConnectionController::create(Services services,
                                                                   HostStatePublisher& publisher,
                                                                   ReconnectBookkeeping& reconnect,
                                                                   Seams seams,
                                                                   Delegate& delegate) {
    std::shared_ptr<ConnectionController> created(
        new ConnectionController(std::move(services), publisher, reconnect, seams, delegate));
    created->usbBindings_.load();
    created->trustedKeys_->replace(publisher.state().trustedDevices);
    return created;
}

ConnectionController::ConnectionController(Services services, HostStatePublisher& publisher,
                                           ReconnectBookkeeping& reconnect, Seams seams,
                                           Delegate& delegate)
    : services_(std::move(services)),
      publisher_(publisher),
      reconnect_(reconnect),
      seams_(seams),
      delegate_(delegate),
      rememberedRoles_(services_.defaults),
      usbBindings_(services_.defaults),
      trustedKeys_(std::make_shared<TrustedKeySnapshot>()) {}

ConnectionController::~ConnectionController() {
    usbRetry_.cancel();
    if (resolver_) resolver_->cancel();
    if (activePairing_) activePairing_->session->cancel();
    for (auto& [id, record] : pending_) record.pairing->cancel();
}

std::string ConnectionController::hostPairingName(const DeviceID& hostID) {
    return std::string(kHostPairingNamePrefix) + hostID.description().substr(0, 4);
}

void ConnectionController::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(text)); });
}

// --- start and stop --------------------------------------------------------------

void ConnectionController::start() {
    usbGate_.reset();
    usbChain_.reset();
}

void ConnectionController::stop() {
    // The pairing in progress is closed with the admitted receivers'
    // sessions, by disconnectAllForStop().
    abandonCurrentAttempt(false);
    typedRoutes_.clear();
}

void ConnectionController::abandonCurrentAttempt(bool closingPairing) {
    usbRetry_.cancel();
    usbChain_.reset();
    usbGate_.reset();
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    if (activePairing_ && closingPairing) {
        activePairing_->session->cancel();
        activePairing_.reset();
    }
    if (qr_) qr_->clearInvitation();
    updateQRAvailability();
    closeCodeEntry();
}

void ConnectionController::updateQRAvailability() {
    if (qr_) qr_->updateAvailability();
}

int ConnectionController::disconnectAllForStop() {
    int closed = 0;
    // Not paired yet, so there is nobody to tell: it ends at once, and the
    // stop still gives its connection the pause it gives every other.
    if (activePairing_) {
        activePairing_->session->cancel();
        activePairing_.reset();
        updateQRAvailability();
        ++closed;
    }
    if (pending_.empty()) {
        ingress_->removeAll();
        return closed;
    }
    const int told = closed + static_cast<int>(pending_.size());
    auto receivers = std::move(pending_);
    pending_.clear();
    for (auto& [id, record] : receivers) {
        reconnect_.activeConnectionTimers().cancel(id);
        seams_.deviceClock.stop(id);
        seams_.streams.endStreams(id);
        sayGoodbye(record.pairing, kStopReason);
    }
    // No session delivers any more: what is queued is never handled.
    ingress_->removeAll();
    publishDeviceSessionSummaries();
    return told;
}

// --- checks ------------------------------------------------------------------------

std::vector<DeviceSessionRoles> ConnectionController::pendingRoles() const {
    std::vector<DeviceSessionRoles> roles;
    for (const auto& [id, record] : pending_) {
        roles.push_back(record.connectionState.request().roles);
    }
    return roles;
}

bool ConnectionController::checkReceiverLimits(DeviceSessionRoles requested) {
    auto refusal =
        ReceiverLimits::refusal(pendingRoles(), requested, state().multiReceiverBetaEnabled);
    if (!refusal) return true;
    setStatus(std::move(*refusal));
    return false;
}

bool ConnectionController::ensureConnectionPrerequisites(DeviceSessionRoles requested) {
    const bool met = delegate_.displayPrerequisitesMet();
    if (!requested.contains(DeviceSessionRoles::display)) return true;
    if (met) return true;
    publisher_.publish([](HostPublishedState& s) {
        s.isShowingPermissionSetup = true;
        s.hasPresentedPermissionSetupThisLaunch = true;
        s.setStatusMessage(kPermissionSetupText);
    });
    // The step's own answer would hide why the pick connected nothing; the
    // assistant now on screen shows the step.
    if (delegate_.startPermissionSetup()) {
        setStatus(kScreenCaptureRefusalText);
    }
    return false;
}

DeviceSessionRoles ConnectionController::requestedRoles(std::optional<DeviceSessionRoles> given) {
    if (given) return *given;
    return rememberedRoles_.roles(reconnect_.activeAttempt(), state().newDeviceSessionPreset);
}

bool ConnectionController::isEndpointBusy(const ServiceEndpoint& endpoint) const {
    if (resolver_) return true;
    // The attempt opened the service as discovered (or its resolved address,
    // which then is no service at all): compare with what it opened, not with
    // the address the connection reached.
    const ControlEndpoint asOpened{
        ControlEndpoint::Service{endpoint.name, endpoint.type, endpoint.domain,
                                 endpoint.interface ? endpoint.interface->name : std::string()}};
    if (activePairing_ && activePairing_->openedEndpoint == asOpened) return true;
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& entry) { return entry.second.openedEndpoint == asOpened; });
}

// --- automatic attempts ----------------------------------------------------------

void ConnectionController::endAutomaticAttempt(bool automatic, bool reschedule) {
    if (!automatic) return;
    const auto target = reconnect_.activeAttempt();
    if (!target) return;
    reconnect_.setActiveAttempt(std::nullopt);
    if (reschedule) scheduleAutomaticReconnect(*target);
}

void ConnectionController::resetAutomaticReconnectState(const DeviceID& receiver) {
    reconnect_.reconnectDelays().cancel(receiver);
    reconnect_.forgetAttempts(receiver);
    if (state().automaticReconnectSuppressed.contains(receiver)) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.automaticReconnectSuppressed.erase(receiver); });
    }
    if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
}

void ConnectionController::beginTrustedReconnect(const DeviceID& receiver, const std::string& name,
                                                 const std::string& routeLabel) {
    reconnect_.setActiveAttempt(receiver);
    reconnect_.reconnectDelays().cancel(receiver);
    setStatus(name + "과 " + routeLabel + "에서 저장된 신뢰 키로 자동 재연결합니다.");
}

bool ConnectionController::isAutomaticUSBRouteCoolingDown(const DeviceID& receiver) {
    auto found = usbCooldownUntil_.find(receiver);
    if (found == usbCooldownUntil_.end()) return false;
    if (found->second > services_.mainActor.now()) return true;
    usbCooldownUntil_.erase(found);
    return false;
}

std::optional<USBMuxDevice> ConnectionController::preferredUSBDevice(
    const DiscoveredReceiver& receiver) {
    const auto policy = state().connectionPolicy;
    if (policy != ConnectionPolicy::automatic && policy != ConnectionPolicy::wiredOnly) {
        return std::nullopt;
    }
    const auto trusted = TrustedReceivers::deviceFor(state().trustedDevices, receiver);
    if (!trusted || isAutomaticUSBRouteCoolingDown(*trusted)) return std::nullopt;
    return usbBindings_.trustedUSBDevice(*trusted, state().usbDevices);
}

std::set<DeviceID> ConnectionController::busyReceivers() const {
    std::set<DeviceID> busy;
    for (const auto& [id, record] : pending_) busy.insert(id);
    for (const auto& display : state().connectedDisplays) busy.insert(display.id);
    return busy;
}

bool ConnectionController::canStartAutomaticReconnect() const {
    const HostPublishedState& s = state();
    if (!s.automaticReconnectEnabled || !s.isRunning) return false;
    if (!delegate_.identity()) return false;
    if (activePairing_ || resolver_) return false;
    if (reconnect_.activeAttempt()) return false;
    const auto limit = ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled);
    std::int64_t media = 0;
    bool calibration = false;
    for (const auto& row : s.connectedDeviceSessions) {
        if (row.activeRoles.contains(DeviceSessionRoles::display) ||
            row.activeRoles.contains(DeviceSessionRoles::audio)) {
            ++media;
        }
        if (row.activeRoles == DeviceSessionRoles::calibrationSensor) calibration = true;
    }
    // Input controllers are never admitted, so their limit (none) is always
    // reached: the capacity is used up once both other kinds are.
    if (media >= limit && calibration) return false;
    return pending_.size() < kMaximumPendingForAutomaticReconnect;
}

void ConnectionController::planAutomaticConnections() {
    if (!canStartAutomaticReconnect()) return;
    const HostPublishedState& s = state();
    const auto now = services_.clock.wallNow();
    const auto busy = busyReceivers();
    std::vector<DeviceID> candidates;
    for (const auto& record : s.trustedDevices) {
        if (!permitsReconnect(s.automaticReconnectWindow, record, now)) continue;
        const DeviceID& id = record.deviceID;
        if (busy.contains(id) || s.automaticReconnectSuppressed.contains(id)) continue;
        // A receiver whose session mode changes is reconnected by that change.
        if (s.sessionModeChangeReceiverIDs.contains(id)) continue;
        if (seams_.streams.hasStreamSession(id) || seams_.streams.isStreamCleanupInProgress(id)) {
            continue;
        }
        // Its back-off runs: the delay's end tries it again. A receiver
        // still listed after its session ended would otherwise be dialled at
        // once by any turn of the planner, as fast as it answers.
        if (reconnect_.reconnectDelays().contains(id)) continue;
        candidates.push_back(id);
    }
    const auto existing = pendingRoles();
    auto admits = [&](DeviceSessionRoles roles) {
        return DeviceSessionAdmissionPolicy::decide(
                   existing, roles,
                   ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled))
            .isAdmitted();
    };
    const ConnectionPolicy policy = s.connectionPolicy;
    if (allowsUSB(policy)) {
        for (const auto& id : candidates) {
            if (!admits(rememberedRoles_.roles(id, s.newDeviceSessionPreset))) continue;
            if (policy != ConnectionPolicy::usbOnly) {
                const bool visible = std::any_of(
                    s.discoveredReceivers.begin(), s.discoveredReceivers.end(),
                    [&](const DiscoveredReceiver& receiver) {
                        return TrustedReceivers::deviceFor(s.trustedDevices, receiver) == id;
                    });
                if (visible && isAutomaticUSBRouteCoolingDown(id)) continue;
            }
            const auto device = usbBindings_.trustedUSBDevice(id, s.usbDevices);
            if (!device) continue;
            beginTrustedReconnect(id, TrustedReceivers::name(s.trustedDevices, id),
                                  std::string(title(LinkKind::usb)));
            beginUSBControlAttempt(*device, true,
                                   rememberedRoles_.roles(id, s.newDeviceSessionPreset),
                                   kUSBRetries, kFirstUSBRetryDelayMilliseconds);
            return;
        }
    }
    if (policy == ConnectionPolicy::usbOnly) return;
    for (const auto& id : candidates) {
        if (!admits(rememberedRoles_.roles(id, s.newDeviceSessionPreset))) continue;
        const auto receiver = takeTrustedNetworkRoute(id);
        if (!receiver) continue;
        beginTrustedReconnect(id, receiver->displayName, std::string(title(receiver->linkKind)));
        const DiscoveredReceiver chosen = *receiver;
        connectReceiver(chosen, true);
        return;
    }
}

void ConnectionController::scheduleAutomaticReconnect(const DeviceID& receiver,
                                                      ReconnectNotice notice) {
    const HostPublishedState& s = state();
    // The mode change owns the receiver and retries on its own; a reconnect
    // scheduled here could bring it back with its old roles.
    if (s.sessionModeChangeReceiverIDs.contains(receiver)) {
        if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
        return;
    }
    const bool permitted =
        s.automaticReconnectEnabled && s.isRunning &&
        !s.automaticReconnectSuppressed.contains(receiver) &&
        TrustedReceivers::permitsAutomaticReconnect(
            s.trustedDevices, receiver, s.automaticReconnectWindow, services_.clock.wallNow());
    if (!permitted) {
        // Not scheduled, but its attempt is over all the same.
        if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
        return;
    }
    if (reconnect_.activeAttempt() == receiver) reconnect_.setActiveAttempt(std::nullopt);
    reconnect_.reconnectDelays().cancel(receiver);
    if (notice == ReconnectNotice::keepStatus) reconnect_.resumeHeldAttempts(receiver);
    const int attempt = reconnect_.noteReconnectScheduled(receiver);
    const std::int64_t delay = TrustedReconnectBackoff::delay(attempt);
    if (notice == ReconnectNotice::announce) {
        setStatus(TrustedReceivers::reconnectScheduledText(delay));
    }
    std::weak_ptr<ConnectionController> weak = weak_from_this();
    reconnect_.reconnectDelays().schedule(receiver, milliseconds(delay), [weak, receiver] {
        auto self = weak.lock();
        if (!self) return;
        const HostPublishedState& now = self->state();
        if (!now.isRunning || !now.automaticReconnectEnabled ||
            now.automaticReconnectSuppressed.contains(receiver)) {
            return;
        }
        if (now.connectionPolicy != ConnectionPolicy::usbOnly) self->delegate_.refreshDiscovery();
        self->planAutomaticConnections();
    });
}

void ConnectionController::cancelActiveAutomaticReconnectAttempt() {
    if (!reconnect_.activeAttempt()) return;
    usbGate_.reset();
    usbChain_.reset();
    usbRetry_.cancel();
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    if (activePairing_) {
        activePairing_->session->cancel();
        activePairing_.reset();
    }
    updateQRAvailability();
    reconnect_.setActiveAttempt(std::nullopt);
    closeCodeEntry();
}

// --- the road ----------------------------------------------------------------------

void ConnectionController::connectReceiver(
    const DiscoveredReceiver& receiver, bool automatic, std::optional<DeviceSessionRoles> roles,
    bool mayUseCable, const std::optional<QRPairingExpectation>& qrExpectation) {
    if (!state().isRunning) return endAutomaticAttempt(automatic, false);
    const ConnectionPolicy policy = state().connectionPolicy;
    if (policy == ConnectionPolicy::usbOnly) {
        setStatus("USB 케이블만 모드에서는 주변 네트워크 기기를 연결하지 않습니다.");
        return endAutomaticAttempt(automatic, false);
    }
    const DeviceSessionRoles requested = requestedRoles(roles);
    if (!ensureConnectionPrerequisites(requested) || !checkReceiverLimits(requested)) {
        return endAutomaticAttempt(automatic, false);
    }
    if (activePairing_ || resolver_) {
        setStatus(kAttemptBusyText);
        return endAutomaticAttempt(automatic, false);
    }
    if (auto device = mayUseCable ? preferredUSBDevice(receiver) : std::nullopt) {
        beginUSBControlAttempt(*device, automatic, requested, kUSBRetries,
                               kFirstUSBRetryDelayMilliseconds);
        // The pick named a network receiver: say which way it goes instead.
        if (state().statusMessage == kUSBConnectingText) {
            setStatus(receiver.displayName + "에 사용할 수 있는 더 빠른 USB 케이블을 우선합니다.");
        }
        return;
    }
    if (restrictsLink(policy, receiver.linkKind)) {
        return resolveBonjourReceiver(receiver, policy, automatic, requested, qrExpectation);
    }
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{receiver.endpoint};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = false;
    PairingRoute route{PairingRoute::Network{policy, receiver.preferredInterface, automatic,
                                             requested, qrExpectation}};
    try {
        openAndPair(request, std::move(route));
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
        endAutomaticAttempt(automatic, true);
    }
}

void ConnectionController::connectManualAddress(const std::string& typed) {
    const ConnectionPolicy policy = state().connectionPolicy;
    if (!state().isRunning || policy == ConnectionPolicy::usbOnly) {
        return setStatus("현재 연결 방식에서는 직접 네트워크 연결을 사용할 수 없습니다.");
    }
    const DeviceSessionRoles requested = requestedRoles(std::nullopt);
    if (!ensureConnectionPrerequisites(requested) || !checkReceiverLimits(requested)) return;
    const auto host = TypedReceiverAddress::host(typed);
    if (!host) return setStatus(TypedReceiverAddress::refusalText);
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{HostPortEndpoint{*host, services_.typedAddressPort}};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = true;
    try {
        openAndPair(request, PairingRoute{PairingRoute::Network{policy, std::nullopt, false,
                                                                requested, std::nullopt, true}});
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
    }
}

void ConnectionController::connectTrustedTypedAddress(const HostPortEndpoint& endpoint,
                                                      DeviceSessionRoles roles) {
    if (!state().isRunning) return endAutomaticAttempt(true, false);
    const ConnectionPolicy policy = state().connectionPolicy;
    if (policy == ConnectionPolicy::usbOnly) {
        setStatus("현재 연결 방식에서는 직접 네트워크 연결을 사용할 수 없습니다.");
        return endAutomaticAttempt(true, false);
    }
    if (!ensureConnectionPrerequisites(roles) || !checkReceiverLimits(roles)) {
        return endAutomaticAttempt(true, false);
    }
    if (activePairing_ || resolver_) {
        setStatus(kAttemptBusyText);
        return endAutomaticAttempt(true, false);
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
        endAutomaticAttempt(true, true);
    }
}

void ConnectionController::openAndPair(const ControlConnectionRequest& request,
                                       PairingRoute route) {
    if (!services_.connector) {
        throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
    }
    auto connection = services_.connector->open(request);
    std::optional<ControlEndpoint> opened;
    if (const auto* hostPort = std::get_if<HostPortEndpoint>(&request.endpoint.value)) {
        opened = ControlEndpoint{ControlEndpoint::HostPort{hostPort->host, hostPort->port}};
    } else if (const auto* service = std::get_if<ServiceEndpoint>(&request.endpoint.value)) {
        opened = ControlEndpoint{ControlEndpoint::Service{
            service->name, service->type, service->domain,
            service->interface ? service->interface->name : std::string()}};
    }
    beginPairing(std::move(connection), std::move(route), std::move(opened));
}

void ConnectionController::resolveBonjourReceiver(const DiscoveredReceiver& receiver,
                                                  ConnectionPolicy policy, bool automatic,
                                                  DeviceSessionRoles roles,
                                                  const std::optional<QRPairingExpectation>& qr) {
    auto resolver = std::make_shared<HostBonjourServiceResolver>(services_.mainActor,
                                                                 services_.serviceDiscovery);
    resolver_ = resolver;
    updateQRAvailability();
    setStatus(receiver.displayName + "의 안전한 네트워크 주소를 확인하는 중입니다.");
    std::weak_ptr<ConnectionController> weak = weak_from_this();
    std::weak_ptr<HostBonjourServiceResolver> weakResolver = resolver;
    resolver->resolve(NetworkEndpoint{receiver.endpoint}, HostBonjourServiceResolver::kHostTimeout,
                      [weak, weakResolver, receiver, policy, automatic, roles,
                       qr](const HostBonjourServiceResolver::Result& result) {
                          auto self = weak.lock();
                          auto resolver = weakResolver.lock();
                          if (!self || !resolver) return;
                          self->resolutionFinished(resolver, receiver, policy, automatic, roles, qr,
                                                   result);
                      });
}

void ConnectionController::resolutionFinished(
    const std::shared_ptr<HostBonjourServiceResolver>& resolver, const DiscoveredReceiver& receiver,
    ConnectionPolicy policy, bool automatic, DeviceSessionRoles roles,
    const std::optional<QRPairingExpectation>& qrExpectation,
    const HostBonjourServiceResolver::Result& result) {
    if (resolver_ != resolver) return;
    resolver_.reset();
    updateQRAvailability();
    const bool stale =
        !state().isRunning || state().connectionPolicy != policy || activePairing_ ||
        ReceiverLimits::refusal(pendingRoles(), roles, state().multiReceiverBetaEnabled);
    if (stale) return endAutomaticAttempt(automatic, false);
    if (const auto* error = std::get_if<HostBonjourResolutionError>(&result)) {
        setStatus(std::string(error->description()));
        if (qrExpectation && qr_ && qr_->activeInvitation()) qr_->republishInvitation();
        endAutomaticAttempt(automatic, true);
        delegate_.refreshDiscovery();
        return;
    }
    const auto& endpoint = std::get<HostPortEndpoint>(result);
    ControlConnectionRequest request;
    request.endpoint = NetworkEndpoint{endpoint};
    request.policy = policy;
    request.requiresLocalNetworkEndpoint = false;
    try {
        openAndPair(request, PairingRoute{PairingRoute::Network{policy, receiver.preferredInterface,
                                                                automatic, roles, qrExpectation}});
    } catch (const std::exception& error) {
        setStatus(userErrorText(error));
        endAutomaticAttempt(automatic, false);
    }
}

// --- USB ---------------------------------------------------------------------------

void ConnectionController::connectUSBDevice(const USBMuxDevice& device,
                                            DeviceSessionPreset preset) {
    beginUSBControlAttempt(device, false, roles(preset), kUSBRetries,
                           kFirstUSBRetryDelayMilliseconds);
}

void ConnectionController::beginUSBControlAttempt(const USBMuxDevice& device,
                                                  bool requiresTrustedResumption,
                                                  DeviceSessionRoles roles, int retriesLeft,
                                                  std::int64_t retryDelayMilliseconds) {
    const bool automatic = requiresTrustedResumption;
    if (!state().isRunning) return endAutomaticAttempt(automatic, false);
    if (!allowsUSB(state().connectionPolicy)) {
        setStatus(kUSBRefusedText);
        return endAutomaticAttempt(automatic, false);
    }
    if (!ensureConnectionPrerequisites(roles) || !checkReceiverLimits(roles)) {
        return endAutomaticAttempt(automatic, false);
    }
    if (activePairing_) {
        setStatus(kPairingBusyText);
        return endAutomaticAttempt(automatic, false);
    }
    const Uuid token = usbGate_.begin(device);
    // A new chain when this is its first request; a retry keeps its chain.
    if (retriesLeft == kUSBRetries || !usbChain_) usbChain_ = Uuid::random();
    setStatus(kUSBConnectingText);
    if (!services_.usbClient) {
        return usbTunnelFinished(token, device, requiresTrustedResumption, roles, retriesLeft,
                                 retryDelayMilliseconds, USBMuxError::unavailable());
    }
    std::weak_ptr<ConnectionController> weak = weak_from_this();
    MainActor& mainActor = services_.mainActor;
    services_.usbClient->connect(
        device, USBMuxPorts::control,
        [weak, &mainActor, token, device, requiresTrustedResumption, roles, retriesLeft,
         retryDelayMilliseconds](USBMuxTunnelResult result) {
            auto shared = std::make_shared<USBMuxTunnelResult>(std::move(result));
            mainActor.post([weak, token, device, requiresTrustedResumption, roles, retriesLeft,
                            retryDelayMilliseconds, shared] {
                auto self = weak.lock();
                if (!self) return;  // the tunnel, if any, closes with `shared`
                self->usbTunnelFinished(token, device, requiresTrustedResumption, roles,
                                        retriesLeft, retryDelayMilliseconds, std::move(*shared));
            });
        });
}

void ConnectionController::usbTunnelFinished(const Uuid& token, const USBMuxDevice& device,
                                             bool requiresTrustedResumption,
                                             DeviceSessionRoles roles, int retriesLeft,
                                             std::int64_t retryDelayMilliseconds,
                                             USBMuxTunnelResult result) {
    const bool automatic = requiresTrustedResumption;
    const bool accepted = usbGate_.shouldAccept(
        token, device, state().isRunning, allowsUSB(state().connectionPolicy), state().usbDevices);
    if (auto* tunnel = std::get_if<USBMuxTunnel>(&result)) {
        if (!accepted) {
            std::error_code ignored;
            tunnel->close(ignored);
            return endAutomaticAttempt(automatic, false);
        }
        usbChain_.reset();
        try {
            if (!services_.connector) {
                throw ControlConnectionError(ControlConnectionErrorCase::connectionTimedOut);
            }
            auto connection =
                services_.connector->adoptTunnel(std::move(*tunnel), Uuid::random().uuidString());
            beginPairing(std::move(connection),
                         PairingRoute{PairingRoute::USB{device, requiresTrustedResumption, roles}},
                         std::nullopt);
        } catch (const std::exception& error) {
            setStatus(userErrorText(error));
            endAutomaticAttempt(automatic, false);
        }
        return;
    }
    const auto& failure = std::get<USBMuxFailure>(result);
    if (!accepted) return endAutomaticAttempt(automatic, false);
    if (retriesLeft >= 1 && isUSBNotListening(failure) && usbChain_) {
        setStatus(kUSBWaitingText);
        return retryUSBControlAttempt(*usbChain_, device, requiresTrustedResumption, roles,
                                      retriesLeft, retryDelayMilliseconds);
    }
    usbChain_.reset();
    setStatus(userText(failure));
    if (automatic && reconnect_.activeAttempt()) {
        const DeviceID target = *reconnect_.activeAttempt();
        usbCooldownUntil_[target] =
            services_.mainActor.now() +
            static_cast<std::uint64_t>(std::chrono::nanoseconds(kUSBRouteCooldown).count());
    }
    endAutomaticAttempt(automatic, true);
}

void ConnectionController::retryUSBControlAttempt(const Uuid& chain, const USBMuxDevice& device,
                                                  bool requiresTrustedResumption,
                                                  DeviceSessionRoles roles, int retriesLeft,
                                                  std::int64_t delayMilliseconds) {
    std::weak_ptr<ConnectionController> weak = weak_from_this();
    usbRetry_.cancel();
    usbRetryDevice_ = device;
    usbRetry_ = services_.mainActor.postDelayed(
        milliseconds(delayMilliseconds),
        [weak, chain, device, requiresTrustedResumption, roles, retriesLeft, delayMilliseconds] {
            auto self = weak.lock();
            if (!self) return;
            self->usbRetryDevice_.reset();
            const bool automatic = requiresTrustedResumption;
            const auto& s = self->state();
            const bool listed =
                std::find(s.usbDevices.begin(), s.usbDevices.end(), device) != s.usbDevices.end();
            // A newer chain, a reset gate or a stop made this retry stale; so
            // did the other reasons the next attempt could not start.
            if (self->usbChain_ != chain || !s.isRunning || !allowsUSB(s.connectionPolicy) ||
                self->activePairing_ || !listed) {
                if (self->usbChain_ == chain) self->usbChain_.reset();
                return self->endAutomaticAttempt(automatic, false);
            }
            self->beginUSBControlAttempt(device, requiresTrustedResumption, roles, retriesLeft - 1,
                                         std::min<std::int64_t>(delayMilliseconds * 2, 1'000));
        });
}

// --- pairing -----------------------------------------------------------------------

void ConnectionController::beginPairing(std::shared_ptr<ControlConnection> connection,
                                        PairingRoute route,
                                        std::optional<ControlEndpoint> openedEndpoint) {
    const bool automatic = route.requiresTrustedResumption();
    if (!state().isRunning) {
        connection->cancel();
        return endAutomaticAttempt(automatic, false);
    }
    if (!checkReceiverLimits(route.requestedRoles())) {
        connection->cancel();
        return endAutomaticAttempt(automatic, false);
    }
    const auto& identity = delegate_.identity();
    if (!identity) {
        connection->cancel();
        throw HostAppError(HostAppErrorCase::identityUnavailable);
    }
    if (activePairing_) {
        connection->cancel();
        setStatus(kPairingBusyText);
        return endAutomaticAttempt(automatic, false);
    }
    const DeviceID hostID = delegate_.hostID();
    std::weak_ptr<TrustedKeySnapshot> keys = trustedKeys_;
    auto session = HostPairingSession::make(
        connection, services_.connector->makePairingQueue(*connection), hostID,
        hostPairingName(hostID), *identity,
        [keys](const DeviceID& peer) -> TrustedSigningKeyLookup {
            auto snapshot = keys.lock();
            if (!snapshot) return std::optional<Bytes>();
            return snapshot->key(peer);
        },
        route.requiresTrustedResumption());

    std::weak_ptr<ConnectionController> weak = weak_from_this();
    std::weak_ptr<HostPairingSession> weakSession = session;
    MainActor& mainActor = services_.mainActor;
    session->onStateChange = [weak, weakSession, &mainActor](PairingSessionState pairingState) {
        mainActor.post([weak, weakSession, pairingState = std::move(pairingState)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (self && session) self->pairingStateChanged(session, pairingState);
        });
    };
    session->onPaired = [weak, weakSession, &mainActor](PairedPeer peer) {
        mainActor.post([weak, weakSession, peer = std::move(peer)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (self && session) self->acceptPairedReceiver(session, peer);
        });
    };
    // On the session's queue: only the offer happens here; decoding is done
    // and every check waits for the main actor.
    session->onSecureMessageWithReceiveTime = [ingress = ingress_, weak, weakSession, &mainActor](
                                                  DeviceID sender, ControlMessage message,
                                                  std::uint64_t receivedAt) {
        const auto decision =
            ingress->offer(RemoteControlIngressSample{std::move(message), receivedAt}, sender);
        switch (decision) {
            case RemoteControlIngressOfferDecision::scheduleDrain:
                mainActor.post([weak, weakSession, sender] {
                    if (auto self = weak.lock()) self->startIngressDrain(sender, weakSession);
                });
                return;
            case RemoteControlIngressOfferDecision::overflow:
                mainActor.post([weak, weakSession, sender] {
                    if (auto self = weak.lock()) self->closeForControlFlood(sender, weakSession);
                });
                return;
            case RemoteControlIngressOfferDecision::queued:
            case RemoteControlIngressOfferDecision::coalescedPointer:
            case RemoteControlIngressOfferDecision::droppedContinuous:
                return;
        }
    };
    session->onTerminated = [weak, weakSession, &mainActor, route](std::string reason) {
        mainActor.post([weak, weakSession, route, reason = std::move(reason)] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            if (!self || !session) return;
            self->farewells_.erase(session);
            self->connectionClosed(session, reason, route);
        });
    };
    const bool startedByQR = route.qrExpectation() != nullptr;
    activePairing_ = std::make_unique<ActivePairing>(
        ActivePairing{session, std::move(route), std::move(connection), std::move(openedEndpoint)});
    updateQRAvailability();
    if (startedByQR && qr_) qr_->pairingBegan(session);
    session->start();
}

void ConnectionController::cancelPairing() {
    if (const auto target = reconnect_.activeAttempt()) reconnect_.suppress(*target);
    abandonCurrentAttempt();
}

void ConnectionController::closeCodeEntry() {
    if (!state().isShowingCodeEntry && state().pairingCode.empty()) return;
    publisher_.publish([](HostPublishedState& s) {
        s.isShowingCodeEntry = false;
        s.pairingCode.clear();
    });
}

void ConnectionController::submitPairingCode() {
    if (!activePairing_) {
        setStatus("연결할 수신기를 다시 선택하세요.");
        return closeCodeEntry();
    }
    try {
        const PairingCode code = PairingCode::parse(state().pairingCode);
        activePairing_->session->submitPairingCode(code.description());
    } catch (const PairingError&) {
        setStatus("기기에 표시된 숫자 6자리를 모두 입력하세요.");
    }
}

void ConnectionController::pairingStateChanged(const std::shared_ptr<HostPairingSession>& session,
                                               const PairingSessionState& pairingState) {
    if (!state().isRunning) return;
    const bool relevant = (activePairing_ && activePairing_->session == session) ||
                          std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
                              return entry.second.pairing == session;
                          });
    if (!relevant) return;
    // The code of a QR invitation goes once its receiver asks for the code.
    if (pairingState.is<PairingSessionState::AwaitingCodeEntry>() && qr_ &&
        qr_->isPairingAttempt(*session)) {
        qr_->clearInvitation();
    }
    publisher_.publish([&](HostPublishedState& s) {
        s.pairingState = pairingState;
        // Set plainly: a failure's text comes again as the attempt's
        // connection ends, which counts as its one outcome.
        if (const auto* awaiting =
                std::get_if<PairingSessionState::AwaitingCodeEntry>(&pairingState.value)) {
            s.pairingCode.clear();
            s.isShowingCodeEntry = true;
            s.statusMessage = awaiting->peerName + "에 표시된 6자리 번호를 입력하세요.";
        } else if (const auto* resuming =
                       std::get_if<PairingSessionState::Resuming>(&pairingState.value)) {
            s.isShowingCodeEntry = false;
            s.pairingCode.clear();
            s.statusMessage = resuming->peerName + "과 저장된 신뢰 키로 자동 재연결하는 중입니다.";
        } else if (const auto* paired =
                       std::get_if<PairingSessionState::Paired>(&pairingState.value)) {
            s.isShowingCodeEntry = false;
            s.pairingCode.clear();
            s.statusMessage = paired->peerName + " 인증이 완료되었습니다.";
        } else if (const auto* failed =
                       std::get_if<PairingSessionState::Failed>(&pairingState.value)) {
            s.statusMessage = failed->message;
        } else if (pairingState.is<PairingSessionState::Verifying>()) {
            s.statusMessage = "기기 신원을 확인하는 중입니다.";
        }
    });
}

void ConnectionController::refuseAdmission(const std::string& text, bool automatic) {
    activePairing_->session->cancel();
    activePairing_.reset();
    updateQRAvailability();
    closeCodeEntry();
    if (!text.empty()) setStatus(text);
    endAutomaticAttempt(automatic, false);
}

void ConnectionController::acceptPairedReceiver(const std::shared_ptr<HostPairingSession>& session,
                                                const PairedPeer& peer) {
    if (!state().isRunning || !activePairing_ || activePairing_->session != session) return;
    const PairingRoute route = activePairing_->route;
    const bool automatic = route.requiresTrustedResumption();
    const DeviceSessionRoles roles = route.requestedRoles();

    // 1. An attempt for one receiver answered by another identity.
    if (const auto target = reconnect_.activeAttempt(); target && *target != peer.id) {
        const DeviceID expected = *target;
        activePairing_->session->cancel();
        activePairing_.reset();
        updateQRAvailability();
        closeCodeEntry();
        scheduleAutomaticReconnect(expected);
        setStatus("자동 재연결 대상과 다른 기기 신원을 차단했습니다.");
        return;
    }
    // 2. A receiver that answered the QR invitation must be the one paired.
    if (const auto* qr = route.qrExpectation()) {
        try {
            qr->invitation.verifyReceiverBinding(peer.id, peer.signingPublicKey, qr->advertisement,
                                                 qr->validatedAt);
        } catch (const QRPairingInvitationError& error) {
            return refuseAdmission(std::string(error.description()), automatic);
        }
    }
    // 3. A second session of a receiver already held.
    if (pending_.contains(peer.id) || seams_.streams.hasStreamSession(peer.id)) {
        return refuseAdmission("이미 연결 중인 기기의 중복 인증을 차단했습니다.", automatic);
    }
    // 4. The limits publish their own text.
    if (!checkReceiverLimits(roles)) return refuseAdmission({}, automatic);
    // 5.
    publisher_.publish([](HostPublishedState& s) { s.localNetworkAccessDenied = false; });
    delegate_.updatePermissionGuidance();
    // 6. Trust.
    TrustedPeerVerification verification{};
    try {
        verification = services_.trustedPeers.verify(peer.id, peer.name, peer.signingPublicKey,
                                                     services_.clock.wallNow());
    } catch (const TrustedPeerStoreError& error) {
        return refuseAdmission(error.description(), automatic);
    }
    reloadTrustedDevices();
    // 7.
    if (verification == TrustedPeerVerification::firstTrust) {
        delegate_.offerAutomaticReconnectPreference(peer.name);
    }
    // 8. Route details.
    ConnectionPolicy recordPolicy = ConnectionPolicy::usbOnly;
    std::optional<NetworkInterface> interface;
    std::optional<USBMuxDevice> usbDevice;
    LinkKind linkKind = LinkKind::usb;
    if (const auto* network = std::get_if<PairingRoute::Network>(&route.value)) {
        recordPolicy = network->policy;
        interface = activePairing_->connection->currentInterface();
        linkKind =
            activePairing_->connection->currentLinkKind().value_or(linkKindFor(network->interface));
        const auto* opened =
            activePairing_->openedEndpoint
                ? std::get_if<ControlEndpoint::HostPort>(&activePairing_->openedEndpoint->value)
                : nullptr;
        if (network->typedAddress && opened != nullptr) {
            typedRoutes_.insert_or_assign(
                peer.id, TypedRoute{HostPortEndpoint{opened->host, opened->port}, linkKind});
        }
    } else {
        const auto& usb = std::get<PairingRoute::USB>(route.value);
        usbBindings_.bind(usb.device, peer.id);
        usbCooldownUntil_.erase(peer.id);
        usbDevice = usb.device;
    }
    // 9.
    reconnect_.holdAttemptsUntilReady(peer.id);
    resetAutomaticReconnectState(peer.id);
    triedRoutes_.erase(peer.id);
    // 10. Session.
    DeviceSessionRequest request{Uuid::random(), peer.id, roles};
    std::optional<DeviceSessionConnectionState> connectionState;
    try {
        connectionState.emplace(request);
        connectionState->beginConfiguring();
    } catch (const DeviceSessionError&) {
        return refuseAdmission("요청한 화면·오디오 역할이 올바르지 않아 연결을 중지했습니다.",
                               false);
    }
    // 11. Record.
    PendingReceiver record{
        .peer = peer,
        .pairing = session,
        .openedEndpoint = activePairing_->openedEndpoint,
        .connectionPolicy = recordPolicy,
        .networkInterface = interface,
        .usbDevice = usbDevice,
        .linkKind = linkKind,
        .qualityProfile = SavedDisplaySettings::qualityProfile(services_.defaults, peer.id,
                                                               state().defaultQualityProfile),
        .connectionState = *connectionState,
        .edge = state().placement,
        .selectedDisplayMode = SavedDisplaySettings::displayMode(services_.defaults, peer.id)};
    // Whatever an earlier session of the receiver left queued is not this
    // session's to handle.
    ingress_->removeReceiver(peer.id);
    pending_.insert_or_assign(peer.id, std::move(record));
    // 12.
    publishDeviceSessionSummaries();
    delegate_.armActiveConnectionTimeout(peer.id);
    // 13. A new speaker makes left and right be confirmed again.
    if (roles.contains(DeviceSessionRoles::audio)) {
        const bool returning = seams_.programAudio.isProgramAudioEnabled() &&
                               seams_.programAudio.isMissingSpeaker(peer.id);
        if (!returning) {
            if (seams_.programAudio.isProgramAudioEnabled()) {
                seams_.programAudio.stopProgramAudio(
                    "새 기기가 연결돼 스피커 좌·우 배치를 다시 확인하도록 컴퓨터 소리를 "
                    "중지했습니다.");
            }
            seams_.programAudio.clearSpeakerIdentificationPlans();
        }
    }
    // 14.-16.
    activePairing_.reset();
    updateQRAvailability();
    setStatus(peer.name + "에 " + roleSetTitle(roles) + " 연결을 준비하는 중입니다.");
    session->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(request));
    // 17.-18.
    seams_.deviceClock.start(peer.id, request.id);
    planAutomaticConnections();
}

void ConnectionController::connectionClosed(const std::shared_ptr<HostPairingSession>& session,
                                            const std::string& reason, const PairingRoute& route) {
    if (!state().isRunning) return;
    for (const auto& [id, record] : pending_) {
        if (record.pairing != session) continue;
        const DeviceID lost = id;
        cleanupReceiver(lost, "제어 연결 종료: " + reason, false);
        // The host itself ended it for what the receiver sent: a breach, like
        // those the dispatcher refuses. No reconnect is scheduled, whose text
        // would call the loss unexpected and hide the refusal's own.
        if (!session->endedForProtocolViolation()) scheduleAutomaticReconnect(lost);
        return;
    }
    if (!activePairing_ || activePairing_->session != session) return;
    const bool denied =
        reason == ControlConnectionError(ControlConnectionErrorCase::localNetworkPermissionDenied)
                      .description();
    if (denied) {
        publisher_.publish([](HostPublishedState& s) { s.localNetworkAccessDenied = true; });
        delegate_.updatePermissionGuidance();
    }
    // A receiver that scanned the code may not listen yet: while the
    // invitation lasts, its answer is looked for again.
    const bool qrRetry =
        !denied && qr_ && qr_->isPairingAttempt(*session) && qr_->activeInvitation();
    activePairing_.reset();
    updateQRAvailability();
    if (qr_) qr_->forgetPairingAttempt();
    closeCodeEntry();
    if (const auto target = reconnect_.activeAttempt()) {
        if (route.isUSB()) {
            usbCooldownUntil_[*target] =
                services_.mainActor.now() +
                static_cast<std::uint64_t>(std::chrono::nanoseconds(kUSBRouteCooldown).count());
        }
        scheduleAutomaticReconnect(*target);
    }
    if (!denied) {
        if (!qrRetry) return setStatus(reason);
        qr_->republishInvitation();
        delegate_.refreshDiscovery();
        return setStatus(
            "수신기가 아직 연결을 받을 수 없어 QR 유효 시간 안에서 다시 찾는 중입니다.");
    }
    if (qr_ && qr_->activeInvitation()) qr_->republishInvitation();
    setStatus(reason);
    publisher_.publish([](HostPublishedState& s) {
        s.hasPresentedPermissionSetupThisLaunch = true;
        s.isShowingPermissionSetup = true;
    });
    delegate_.openLocalNetworkSettingsOnce();
}

// --- receivers ---------------------------------------------------------------------

void ConnectionController::dropPendingRecord(const DeviceID& receiver) {
    pending_.erase(receiver);
    publishDeviceSessionSummaries();
}

void ConnectionController::cleanupReceiver(const DeviceID& receiver, const std::string& reason,
                                           bool notify) {
    if (!state().isRunning) return;
    // What is bound to the receiver goes first, whatever else is left of it.
    reconnect_.activeConnectionTimers().cancel(receiver);
    delegate_.receiverEnded(receiver, false);
    seams_.deviceClock.stop(receiver);
    receiverLostFromSpeakerGroup(receiver);
    // Nothing else left of it (a second cleanup, say): no text, nothing sent.
    if (!pending_.contains(receiver) && !isShown(receiver) &&
        !seams_.streams.hasStreamSession(receiver)) {
        return;
    }
    // The streams and input, torn down next, find the record stopping.
    markReceiverStopping(receiver);
    seams_.streams.endStreams(receiver);
    ingress_->removeReceiver(receiver);
    const auto session = removeReceiverRecord(receiver);
    if (session) {
        if (notify) {
            sayGoodbye(session, reason);
        } else {
            session->cancel();
        }
    }
    std::string status = reason;
    try {
        delegate_.rearrangeAfterCleanup();
    } catch (const std::exception& error) {
        status += " 화면 재배치도 실패했습니다: " + userErrorText(error);
    }
    publisher_.publish([&](HostPublishedState& s) { s.setStatusMessage(std::move(status)); });
}

void ConnectionController::disconnectReceiver(const DeviceID& receiver) {
    delegate_.receiverEnded(receiver, true);
    reconnect_.activeConnectionTimers().cancel(receiver);
    reconnect_.suppress(receiver);
    markReceiverStopping(receiver);
    seams_.deviceClock.stop(receiver);
    receiverLostFromSpeakerGroup(receiver);
    ingress_->removeReceiver(receiver);
    seams_.streams.endStreams(receiver);
    const auto session = removeReceiverRecord(receiver);
    publisher_.publish(
        [](HostPublishedState& s) { s.setStatusMessage("기기 연결을 안전하게 해제했습니다."); });
    if (session) sayGoodbye(session, "호스트에서 연결을 해제했습니다.");
}

bool ConnectionController::isShown(const DeviceID& receiver) const {
    return std::any_of(state().connectedDisplays.begin(), state().connectedDisplays.end(),
                       [&](const auto& display) { return display.id == receiver; });
}

// A loss the group does not play on through leaves no left/right arrangement
// naming the receiver on show; the stored one stays, to come back with the
// same devices.
void ConnectionController::receiverLostFromSpeakerGroup(const DeviceID& receiver) {
    if (seams_.programAudio.receiverLost(receiver)) return;
    const auto& plan = state().confirmedSpeakerIdentificationPlan;
    if (!plan || std::none_of(plan->assignments.begin(), plan->assignments.end(),
                              [&](const auto& a) { return a.deviceID == receiver; })) {
        return;
    }
    publisher_.publish([](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan.reset();
        s.pendingSpeakerIdentificationPlan.reset();
    });
}

// Drops the record and the display rows; the speaker group learns who is
// left. Returns the record's pairing session, to be told or cancelled.
std::shared_ptr<HostPairingSession> ConnectionController::removeReceiverRecord(
    const DeviceID& receiver) {
    std::shared_ptr<HostPairingSession> session;
    if (auto found = pending_.find(receiver); found != pending_.end()) {
        session = found->second.pairing;
        dropPendingRecord(receiver);
    }
    delegate_.receiverRemoved(receiver);
    if (isShown(receiver)) {
        std::vector<ConnectedDisplaySummary> displays = state().connectedDisplays;
        std::erase_if(displays, [&](const auto& display) { return display.id == receiver; });
        publisher_.publish(
            [&](HostPublishedState& s) { s.connectedDisplays = std::move(displays); });
    }
    return session;
}

void ConnectionController::markReceiverStopping(const DeviceID& receiver) {
    auto found = pending_.find(receiver);
    if (found == pending_.end()) return;
    auto& session = found->second.connectionState;
    if (session.phase() != DeviceSessionConnectionPhase::stopped) session.beginStopping();
    // Republishing recomputes the QR availability too.
    publishDeviceSessionSummaries();
}

std::set<DeviceID> ConnectionController::readyAudioOnlyReceivers(
    const std::set<DeviceID>& among) const {
    std::set<DeviceID> ready;
    for (const auto& receiver : among) {
        const auto found = pending_.find(receiver);
        if (found == pending_.end()) continue;
        const auto& session = found->second.connectionState;
        if (session.activeRoles() == DeviceSessionRoles::audio &&
            session.readyRoles() == session.activeRoles() &&
            session.phase() == DeviceSessionConnectionPhase::ready) {
            ready.insert(receiver);
        }
    }
    return ready;
}

// --- trust records -------------------------------------------------------------------

void ConnectionController::forgetAutomaticReconnectPrompt() {
    publisher_.publish(
        [](HostPublishedState& s) { s.automaticReconnectPreferencePeerName.reset(); });
    services_.defaults.remove(host_settings_keys::automaticReconnectPreferencePrompted);
}

void ConnectionController::removeTrustedDevice(const DeviceID& receiver) {
    const bool shown =
        std::any_of(state().connectedDisplays.begin(), state().connectedDisplays.end(),
                    [&](const auto& display) { return display.id == receiver; });
    if (pending_.contains(receiver) || seams_.streams.hasStreamSession(receiver) || shown) {
        return setStatus("해당 기기의 연결을 먼저 해제한 뒤 신뢰 기록을 삭제하세요.");
    }
    try {
        services_.trustedPeers.remove(receiver);
    } catch (const std::exception& error) {
        return setStatus(kTrustRemovalFailedText + userErrorText(error));
    }
    resetAutomaticReconnectState(receiver);
    usbCooldownUntil_.erase(receiver);
    triedRoutes_.erase(receiver);
    typedRoutes_.erase(receiver);
    usbBindings_.removeReceiver(receiver);
    delegate_.forgetConfirmedSpeakerPlan(receiver);
    reloadTrustedDevices();
    if (state().trustedDevices.empty()) forgetAutomaticReconnectPrompt();
    setStatus(
        "선택한 기기의 신뢰 기록을 삭제했습니다. 다음 연결에서 6자리 번호를 다시 확인합니다.");
}

void ConnectionController::resetAllTrustedDevices() {
    if (activePairing_ || !pending_.empty()) {
        return setStatus("모든 연결을 해제한 뒤 신뢰 기기 기록을 초기화하세요.");
    }
    try {
        services_.trustedPeers.removeAll();
    } catch (const std::exception& error) {
        return setStatus(kTrustRemovalFailedText + userErrorText(error));
    }
    reconnect_.reconnectDelays().cancelAll();
    reconnect_.forgetAllAttempts();
    reconnect_.setActiveAttempt(std::nullopt);
    publisher_.publish([](HostPublishedState& s) { s.automaticReconnectSuppressed.clear(); });
    usbBindings_.removeAll();
    usbCooldownUntil_.clear();
    triedRoutes_.clear();
    typedRoutes_.clear();
    delegate_.forgetConfirmedSpeakerPlan(std::nullopt);
    reloadTrustedDevices();
    forgetAutomaticReconnectPrompt();
    setStatus("저장된 신뢰 기기 기록을 모두 삭제했습니다. 다음 연결에서 다시 인증합니다.");
}

void ConnectionController::sayGoodbye(const std::shared_ptr<HostPairingSession>& session,
                                      const std::string& reason) {
    // Its record is gone, but the session stays until its connection has
    // closed: letting it go now would close the socket under a goodbye still
    // waiting behind a write in flight, and the receiver would only see the
    // connection end.
    farewells_.insert(session);
    session->disconnect(reason);
    services_.mainActor.postDelayed(kFarewellHold, [weak = weak_from_this(), held = session.get()] {
        if (auto self = weak.lock()) {
            std::erase_if(self->farewells_, [&](const auto& s) { return s.get() == held; });
        }
    });
}

// --- control ingress ---------------------------------------------------------------

bool ConnectionController::deliversFor(const DeviceID& receiver,
                                       const std::shared_ptr<HostPairingSession>& session) const {
    if (!session || !state().isRunning) return false;
    const auto found = pending_.find(receiver);
    return found != pending_.end() && found->second.pairing == session;
}

void ConnectionController::abandonIngress(const DeviceID& receiver,
                                          const std::shared_ptr<HostPairingSession>& session) {
    const auto found = pending_.find(receiver);
    if (found != pending_.end() && found->second.pairing != session) return;
    ingress_->removeReceiver(receiver);
}

void ConnectionController::startIngressDrain(const DeviceID& receiver,
                                             const std::weak_ptr<HostPairingSession>& session) {
    auto delivering = session.lock();
    if (!deliversFor(receiver, delivering)) return abandonIngress(receiver, delivering);
    processControlIngress(receiver, delivering);
}

void ConnectionController::processControlIngress(
    const DeviceID& receiver, const std::shared_ptr<HostPairingSession>& session) {
    for (int dispatched = 0; dispatched < kIngressBatch; ++dispatched) {
        // A message may have torn the receiver down, or replaced its session.
        if (!deliversFor(receiver, session)) return abandonIngress(receiver, session);
        auto sample = ingress_->drain(receiver);
        if (!sample) return;
        delegate_.handleControlMessage(sample->message, receiver, sample->receivedAtNanoseconds);
    }
    // The batch is spent: other main-actor work runs before the rest.
    std::weak_ptr<HostPairingSession> weakSession = session;
    services_.mainActor.post([weak = weak_from_this(), weakSession, receiver] {
        if (auto self = weak.lock()) self->startIngressDrain(receiver, weakSession);
    });
}

void ConnectionController::closeForControlFlood(const DeviceID& receiver,
                                                const std::weak_ptr<HostPairingSession>& session) {
    auto delivering = session.lock();
    if (!deliversFor(receiver, delivering)) return abandonIngress(receiver, delivering);
    cleanupReceiver(receiver, kControlFloodReason, true);
}

void ConnectionController::publishDeviceSessionSummaries() {
    std::vector<ConnectedDeviceSessionSummary> rows;
    for (const auto& [id, record] : pending_) {
        const auto& session = record.connectionState;
        rows.push_back(ConnectedDeviceSessionSummary{id, record.peer.name, session.request().roles,
                                                     session.activeRoles(), session.readyRoles(),
                                                     session.phase()});
    }
    publisher_.publish([&](HostPublishedState& s) { s.connectedDeviceSessions = std::move(rows); });
    // The receivers held are an input of the QR availability.
    updateQRAvailability();
}

void ConnectionController::reloadTrustedDevices() {
    std::vector<TrustedPeerRecord> records;
    try {
        records = services_.trustedPeers.allRecords().records;
    } catch (const std::exception&) {
        records.clear();
    }
    trustedKeys_->replace(records);
    publisher_.publish([&](HostPublishedState& s) { s.trustedDevices = std::move(records); });
}

bool ConnectionController::updatePending(const DeviceID& receiver,
                                         const std::function<void(PendingReceiver&)>& edit) {
    auto found = pending_.find(receiver);
    if (found == pending_.end()) return false;
    edit(found->second);
    publishDeviceSessionSummaries();
    return true;
}

void ConnectionController::sendToReceiver(const DeviceID& receiver, ControlMessage message) {
    auto found = pending_.find(receiver);
    if (found != pending_.end() && found->second.pairing) {
        found->second.pairing->sendSecureMessage(std::move(message));
    }
}

std::optional<ControlEndpoint> ConnectionController::remoteEndpoint(
    const DeviceID& receiver) const {
    auto found = pending_.find(receiver);
    if (found == pending_.end() || !found->second.pairing) return std::nullopt;
    return found->second.pairing->remoteEndpoint();
}

void ConnectionController::beginTrustedUSBAttempt(const USBMuxDevice& device,
                                                  DeviceSessionRoles roles) {
    beginUSBControlAttempt(device, true, roles, kUSBRetries, kFirstUSBRetryDelayMilliseconds);
}

bool ConnectionController::isUSBAttemptPending(const USBMuxDevice& device) const {
    if (usbGate_.currentAttempt && usbGate_.currentAttempt->device == device) return true;
    return usbChain_ && usbRetryDevice_ == device;
}

std::optional<DiscoveredReceiver> ConnectionController::takeTrustedNetworkRoute(
    const DeviceID& receiver) {
    const auto tag = TrustedReceivers::discoveryTag(state().trustedDevices, receiver);
    if (!tag) return std::nullopt;
    auto& tried = triedRoutes_[receiver];
    auto route = TrustedReceivers::nextNetworkRoute(*tag, state().discoveredReceivers, tried);
    if (!route) return std::nullopt;
    const auto key = TrustedReceivers::serviceKey(route->endpoint);
    // Every match tried: the tries start over.
    if (tried.contains(key)) tried.clear();
    tried.insert(key);
    return route;
}

std::optional<ConnectionController::TypedRoute> ConnectionController::typedRoute(
    const DeviceID& receiver) const {
    auto found = typedRoutes_.find(receiver);
    if (found == typedRoutes_.end()) return std::nullopt;
    return found->second;
}

void ConnectionController::allowAutomaticReconnect(const DeviceID& receiver) {
    if (!state().automaticReconnectSuppressed.contains(receiver)) return;
    publisher_.publish(
        [&](HostPublishedState& s) { s.automaticReconnectSuppressed.erase(receiver); });
}

// --- discovery ---------------------------------------------------------------------

void ConnectionController::receiversChanged() {
    if (qr_) qr_->beginPINPairingForScannedReceiver(state().discoveredReceivers);
    planAutomaticConnections();
}

void ConnectionController::usbDevicesChanged() {
    planAutomaticConnections();
}

bool ConnectionController::canRefreshNearbyReceivers() const {
    return state().isRunning && state().connectionPolicy != ConnectionPolicy::usbOnly &&
           !activePairing_ && !resolver_;
}

void ConnectionController::refreshReceivers() {
    if (!canRefreshNearbyReceivers()) {
        return setStatus(activePairing_ ? "진행 중인 인증을 마친 뒤 주변 기기를 새로고치세요."
                                        : "현재 연결 방식에서는 주변 기기 검색을 사용할 수 "
                                          "없습니다.");
    }
    publisher_.publish([](HostPublishedState& s) {
        s.discoveredReceivers.clear();
        s.discoveryState = DiscoveryState::waiting();
        s.setStatusMessage("주변 수신 기기 목록을 새로고치는 중입니다.");
    });
    reconnect_.forgetAllAttempts();
    triedRoutes_.clear();
    delegate_.refreshDiscovery();
}

void ConnectionController::connectionPolicyChanged() {
    const bool hadResolution = resolver_ != nullptr;
    if (resolver_) {
        resolver_->cancel();
        resolver_.reset();
    }
    usbGate_.reset();
    usbChain_.reset();
    usbRetry_.cancel();
    // No invitation of the old policy stays offered.
    if (qr_) qr_->clearInvitation();
    const bool running = state().isRunning;
    std::set<DeviceID> held;
    if (running) {
        for (const auto& [id, record] : pending_) held.insert(id);
        for (const auto& display : state().connectedDisplays) held.insert(display.id);
    }
    const bool busy = (running && activePairing_) || hadResolution || !held.empty();
    if (activePairing_ && running) cancelPairing();
    // An automatic attempt without a pairing yet (its tunnel request was
    // just made stale) ends here too, or its target would stay set.
    cancelActiveAutomaticReconnectAttempt();
    for (const auto& id : held) disconnectReceiver(id);
    updateQRAvailability();
    if (!running) return;
    if (busy) {
        setStatus("연결 방식이 바뀌어 기존 연결을 종료했습니다. 새 정책으로 다시 인증하세요.");
    } else {
        setStatus(std::string(detail(state().connectionPolicy)));
    }
}

}  // namespace quorvel
