#include "app/model/connection/session_mode_controller.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/role_set_title.hpp"
#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "transport/pairing/host_pairing_session.hpp"
#include "transport/paths/link_kind.hpp"

namespace quorvel {

namespace {

using Phase = DeviceSessionConnectionPhase;

constexpr const char* kNotConnectedText = "연결된 기기에서만 사용 모드를 바꿀 수 있습니다.";
constexpr const char* kNoPresetReachableText =
    "현재 기기 역할에서는 화면·스피커 사용 모드로 전환할 수 없습니다.";
constexpr const char* kNotChangeableNowText =
    "현재 연결 준비가 끝난 뒤 다시 사용 모드를 선택하세요.";
constexpr const char* kNoTrustRecordText =
    "저장된 기기 신원을 확인할 수 없어 연결을 유지했습니다. 신뢰 기기 상태를 확인하세요.";
constexpr const char* kRolesMatchNoPresetText =
    "현재 연결 역할을 확인하지 못해 사용 모드를 바꾸지 않았습니다.";
constexpr const char* kUSBFallbackReason =
    "USB 미디어 통로 준비가 지연되어 저장된 신뢰 키로 Wi-Fi 경로를 자동 시도합니다.";

constexpr const char* kUpgradeNotOfferedText =
    "화면 연결이 완전히 준비된 iPhone/iPad에서만 스피커를 바로 추가할 수 있습니다.";
constexpr const char* kRequestInvalidText = "안전한 스피커 역할 요청을 만들지 못했습니다.";
constexpr const char* kAnswerOverdueText =
    "스피커 추가 응답 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 있습니다.";
constexpr const char* kInvalidAnswerReason = "올바르지 않은 기기 역할 승격 응답을 차단했습니다.";
constexpr const char* kUpgradeStateMismatchReason =
    "기기 역할 승격 상태가 일치하지 않아 연결을 안전하게 종료했습니다.";
constexpr const char* kRegroupingAudioReason =
    "새 스피커를 포함하도록 기존 오디오 그룹을 안전하게 다시 구성합니다.";
constexpr const char* kUnsupportedText =
    "이 기기는 현재 스피커 역할 추가를 지원하지 않습니다. 화면 연결은 유지됩니다.";
constexpr const char* kNotNowText =
    "현재 연결 상태에서는 스피커를 추가할 수 없습니다. 화면 연결은 유지됩니다.";
constexpr const char* kRetryNotOfferedText =
    "화면이 유지된 스피커 준비 실패 상태에서만 다시 시도할 수 있습니다.";
constexpr const char* kPreparationOverdueText =
    "스피커 통로 준비 시간이 지났습니다. 화면은 계속 사용할 수 있으며 다시 시도할 수 있습니다.";
constexpr const char* kRoleStateInvalidReason =
    "기기 역할 상태가 올바르지 않아 연결을 종료했습니다.";
constexpr const char* kTransportFailedReason =
    "요청한 기기 역할의 전송 통로를 준비하지 못해 연결을 종료했습니다.";
constexpr const char* kRoleNotNegotiatedReason =
    "협상되지 않은 기기 역할의 준비 응답을 차단했습니다.";
constexpr const char* kArrangementRestoredSuffix =
    "이전에 사용자가 확인한 동일 기기 배치를 복원했습니다.";

std::optional<DevicePlatform> platformOf(const PendingReceiver& record) {
    // A receiver that has not described itself counts as a Mac: display only.
    if (!record.descriptor) return DevicePlatform::macOS;
    return record.descriptor->capabilities.platform;
}

bool isMobile(const PendingReceiver& record) {
    const auto platform = platformOf(record);
    return platform == DevicePlatform::iPadOS || platform == DevicePlatform::iOS;
}

std::string modeTitle(DeviceSessionPreset preset) {
    return std::string(hostTitle(preset));
}

}  // namespace

std::shared_ptr<SessionModeController> SessionModeController::create(
    Services services, HostStatePublisher& publisher) {
    return std::shared_ptr<SessionModeController>(
        new SessionModeController(std::move(services), publisher));
}

SessionModeController::SessionModeController(Services services, HostStatePublisher& publisher)
    : services_(std::move(services)),
      publisher_(publisher),
      sessionModeChangeTasks_(services_.mainActor),
      speakerRoleUpgradeTimeoutTasks_(services_.mainActor),
      speakerRolePreparationTimeoutTasks_(services_.mainActor) {}

SessionModeController::~SessionModeController() = default;

void SessionModeController::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::string SessionModeController::name(const DeviceID& receiver) const {
    return deviceDisplayName(state(), receiver);
}

const PendingReceiver* SessionModeController::record(const DeviceID& receiver) const {
    const auto& pending = services_.connection.pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

std::optional<DeviceSessionPreset> SessionModeController::sessionModeChangeTarget(
    const DeviceID& receiver) const {
    auto found = sessionModeChangeTargets_.find(receiver);
    if (found == sessionModeChangeTargets_.end()) return std::nullopt;
    return found->second;
}

bool SessionModeController::isRollingBack(const DeviceID& receiver) const {
    return sessionModeChangeRollbackReceiverIDs_.contains(receiver);
}

bool SessionModeController::prefersNetwork(const DeviceID& receiver) const {
    return sessionModeChangePreferNetworkReceiverIDs_.contains(receiver);
}

// --- session modes -------------------------------------------------------------------

bool SessionModeController::canChangeSessionMode(const DeviceID& receiver,
                                                 DeviceSessionPreset preset) const {
    const HostPublishedState& s = state();
    if (!s.isRunning) return false;
    if (s.sessionModeChangeReceiverIDs.contains(receiver) ||
        s.speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return false;
    const auto phase = pending->connectionState.phase();
    if (phase != Phase::ready && phase != Phase::degraded) return false;
    const auto& choices = DeviceSessionPresets::primaryChoices;
    if (std::find(choices.begin(), choices.end(), preset) == choices.end()) return false;
    const auto activeRoles = pending->connectionState.activeRoles();
    if (DeviceSessionModeTransitionPolicy::plan(activeRoles, preset) ==
        DeviceSessionModeTransitionPlan::unavailable) {
        return false;
    }
    return roles(preset).isSubset(DeviceSessionRoleSupport::supportedRoles(platformOf(*pending)));
}

void SessionModeController::changeSessionMode(const DeviceID& receiver,
                                              DeviceSessionPreset preset) {
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return setStatus(kNotConnectedText);
    const DeviceSessionRoles activeRoles = pending->connectionState.activeRoles();
    const std::string deviceName = name(receiver);
    switch (DeviceSessionModeTransitionPolicy::plan(activeRoles, preset)) {
        case DeviceSessionModeTransitionPlan::unchanged:
            return setStatus(deviceName + "은 이미 " + modeTitle(preset) + " 모드입니다.");
        case DeviceSessionModeTransitionPlan::addSpeakerInPlace:
            return requestSpeakerRoleUpgrade(receiver);
        case DeviceSessionModeTransitionPlan::unavailable:
            return setStatus(kNoPresetReachableText);
        case DeviceSessionModeTransitionPlan::reconnectWithTrustedIdentity:
            break;
    }
    if (!canChangeSessionMode(receiver, preset)) return setStatus(kNotChangeableNowText);
    // It publishes its own refusal and may open the permission assistant.
    if (!services_.connection.ensureConnectionPrerequisites(roles(preset))) return;
    if (!TrustedReceivers::record(state().trustedDevices, receiver)) {
        return setStatus(kNoTrustRecordText);
    }
    const auto source = presetForRoles(activeRoles);
    if (!source) return setStatus(kRolesMatchNoPresetText);

    sessionModeChangeTargets_[receiver] = preset;
    sessionModeChangeSources_[receiver] = *source;
    sessionModeChangePreferNetworkReceiverIDs_.erase(receiver);
    sessionModeChangeRollbackReceiverIDs_.erase(receiver);
    publisher_.publish(
        [&](HostPublishedState& s) { s.sessionModeChangeReceiverIDs.insert(receiver); });
    // Keeps the planner from reconnecting it with its old roles meanwhile.
    services_.reconnect.suppress(receiver);
    setStatus(deviceName + "을 " + modeTitle(preset) +
              " 모드로 안전하게 전환하는 중입니다. 재인증 번호는 필요하지 않습니다.");
    services_.connection.cleanupReceiver(receiver,
                                         deviceName + "의 기존 화면·오디오 통로를 정리하고 " +
                                             modeTitle(preset) + " 모드로 다시 연결합니다.",
                                         true);
    startSessionModeChangeTask(receiver, preset, deviceName);
}

void SessionModeController::startSessionModeChangeTask(const DeviceID& receiver,
                                                       DeviceSessionPreset preset,
                                                       const std::string& deviceName) {
    sessionModeChangeTasks_.cancel(receiver);
    schedulePass(receiver, preset, deviceName, 0);
}

void SessionModeController::schedulePass(const DeviceID& receiver, DeviceSessionPreset preset,
                                         const std::string& deviceName, int pass) {
    std::weak_ptr<SessionModeController> weak = weak_from_this();
    const std::chrono::nanoseconds delay =
        pass == 0 ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(kPassInterval);
    sessionModeChangeTasks_.schedule(receiver, delay, [weak, receiver, preset, deviceName, pass] {
        if (auto self = weak.lock()) self->runPass(receiver, preset, deviceName, pass);
    });
}

// One pass, after its sleep: the checks are made after every sleep, so a
// completion, failure, disconnect or newer change made meanwhile ends the
// loop here.
void SessionModeController::runPass(const DeviceID& receiver, DeviceSessionPreset preset,
                                    const std::string& deviceName, int pass) {
    if (!state().isRunning) return;
    if (sessionModeChangeTarget(receiver) != preset) return;
    const PendingReceiver* pending = record(receiver);
    if (pending != nullptr && pending->connectionState.activeRoles() == roles(preset) &&
        pending->connectionState.phase() == Phase::ready) {
        return completeSessionModeChange(receiver, preset, deviceName);
    }

    bool reconnect = true;
    if (pass == kUSBFallbackPass) {
        const bool fallsBack =
            !isRollingBack(receiver) && roles(preset).contains(DeviceSessionRoles::display) &&
            state().connectionPolicy != ConnectionPolicy::usbOnly && pending != nullptr &&
            pending->connectionState.activeRoles() == roles(preset) &&
            pending->connectionState.phase() != Phase::ready && pending->usbDevice.has_value();
        if (fallsBack) {
            sessionModeChangePreferNetworkReceiverIDs_.insert(receiver);
            services_.reconnect.suppress(receiver);
            if (services_.refreshDiscovery) services_.refreshDiscovery();
            services_.connection.cleanupReceiver(receiver, kUSBFallbackReason, true);
            reconnect = false;
        }
    }
    if (reconnect && record(receiver) == nullptr &&
        !services_.streams.isStreamCleanupInProgress(receiver) &&
        !services_.connection.hasActivePairing() && !services_.connection.hasActiveResolution()) {
        if (pass % 8 == 0 && state().connectionPolicy != ConnectionPolicy::usbOnly &&
            services_.refreshDiscovery) {
            services_.refreshDiscovery();
        }
        attemptSessionModeReconnect(receiver, preset, deviceName);
    }
    if (pass + 1 < kPasses) return schedulePass(receiver, preset, deviceName, pass + 1);
    sessionModeChangeTimedOut(receiver, preset, deviceName);
}

void SessionModeController::sessionModeChangeTimedOut(const DeviceID& receiver,
                                                      DeviceSessionPreset preset,
                                                      const std::string& deviceName) {
    if (sessionModeChangeTarget(receiver) != preset) return;
    if (isRollingBack(receiver)) return failSessionModeChange(receiver, deviceName);
    auto source = sessionModeChangeSources_.find(receiver);
    if (source == sessionModeChangeSources_.end()) {
        return failSessionModeChange(receiver, deviceName);
    }
    const DeviceSessionPreset previous = source->second;
    sessionModeChangeTasks_.cancel(receiver);
    sessionModeChangeTargets_[receiver] = previous;
    sessionModeChangePreferNetworkReceiverIDs_.erase(receiver);
    sessionModeChangeRollbackReceiverIDs_.insert(receiver);
    services_.connection.rememberedRoles().remember(roles(previous), receiver);
    services_.reconnect.suppress(receiver);
    // An attempt still reaching it with the new roles would be admitted into
    // the wrong mode, which the rollback never tears down again.
    if (services_.reconnect.activeAttempt() == receiver) {
        services_.connection.cancelActiveAutomaticReconnectAttempt();
    }
    if (record(receiver) != nullptr) {
        services_.connection.cleanupReceiver(
            receiver,
            modeTitle(preset) + " 모드 준비를 완료하지 못해 이전 " + modeTitle(previous) +
                " 모드로 안전하게 복구합니다.",
            true);
    }
    setStatus(deviceName + "의 " + modeTitle(preset) + " 전환을 완료하지 못해 이전 " +
              modeTitle(previous) + " 모드로 자동 복구 중입니다.");
    startSessionModeChangeTask(receiver, previous, deviceName);
}

void SessionModeController::attemptSessionModeReconnect(const DeviceID& receiver,
                                                        DeviceSessionPreset preset,
                                                        const std::string& deviceName) {
    const HostPublishedState& s = state();
    if (!TrustedReceivers::record(s.trustedDevices, receiver)) return;
    std::vector<DeviceSessionRoles> existing;
    for (const auto& [id, pending] : services_.connection.pending()) {
        existing.push_back(pending.connectionState.request().roles);
    }
    const auto decision = DeviceSessionAdmissionPolicy::decide(
        existing, roles(preset),
        ReceiverLimits::primaryRemoteDeviceLimit(s.multiReceiverBetaEnabled));
    if (!decision.isAdmitted()) return;

    const ConnectionPolicy policy = s.connectionPolicy;
    const bool cablePolicy = policy == ConnectionPolicy::automatic ||
                             policy == ConnectionPolicy::wiredOnly ||
                             policy == ConnectionPolicy::usbOnly;
    if (!prefersNetwork(receiver) && cablePolicy) {
        if (auto device =
                services_.connection.usbBindings().trustedUSBDevice(receiver, s.usbDevices)) {
            // A tunnel slower than a pass would otherwise be replaced on
            // every pass and never complete.
            if (services_.connection.isUSBAttemptPending(*device)) return;
            services_.connection.allowAutomaticReconnect(receiver);
            services_.connection.beginTrustedReconnect(receiver, deviceName,
                                                       std::string(title(LinkKind::usb)));
            services_.connection.beginTrustedUSBAttempt(*device, roles(preset));
            return;
        }
    }
    if (policy == ConnectionPolicy::usbOnly) return;
    if (const auto route = services_.connection.takeTrustedNetworkRoute(receiver)) {
        services_.connection.allowAutomaticReconnect(receiver);
        services_.connection.beginTrustedReconnect(receiver, deviceName,
                                                   std::string(title(route->linkKind)));
        return services_.connection.connectReceiver(*route, true, roles(preset),
                                                    !prefersNetwork(receiver));
    }
    // Not listed nearby: back to the address it was reached at, if typed.
    const auto typed = services_.connection.typedRoute(receiver);
    if (!typed) return;
    services_.connection.allowAutomaticReconnect(receiver);
    services_.connection.beginTrustedReconnect(receiver, deviceName,
                                               std::string(title(typed->linkKind)));
    services_.connection.connectTrustedTypedAddress(typed->endpoint, roles(preset));
}

void SessionModeController::clearSessionModeChange(const DeviceID& receiver) {
    sessionModeChangeTasks_.cancel(receiver);
    sessionModeChangeTargets_.erase(receiver);
    sessionModeChangeSources_.erase(receiver);
    sessionModeChangePreferNetworkReceiverIDs_.erase(receiver);
    sessionModeChangeRollbackReceiverIDs_.erase(receiver);
    if (state().sessionModeChangeReceiverIDs.contains(receiver)) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.sessionModeChangeReceiverIDs.erase(receiver); });
    }
}

void SessionModeController::completeSessionModeChange(const DeviceID& receiver,
                                                      DeviceSessionPreset preset,
                                                      const std::string& deviceName) {
    if (sessionModeChangeTarget(receiver) != preset) return;
    const bool wasRollback = isRollingBack(receiver);
    clearSessionModeChange(receiver);
    services_.connection.allowAutomaticReconnect(receiver);
    if (wasRollback) {
        setStatus(deviceName + "의 새 모드 준비를 완료하지 못해 이전 " + modeTitle(preset) +
                  " 모드를 복구했습니다. 저장된 6자리 인증은 유지됩니다.");
    } else {
        setStatus(deviceName + "을 " + modeTitle(preset) +
                  " 모드로 전환했습니다. 저장된 신뢰 키를 그대로 사용했습니다.");
    }
}

void SessionModeController::failSessionModeChange(const DeviceID& receiver,
                                                  const std::string& deviceName) {
    clearSessionModeChange(receiver);
    services_.connection.allowAutomaticReconnect(receiver);
    setStatus(deviceName +
              "의 사용 모드 전환과 이전 모드 자동 복구를 완료하지 못했습니다. 기기 앱과 연결 "
              "경로를 확인하세요. 저장된 6자리 인증은 유지됩니다.");
}

// --- the speaker upgrade -------------------------------------------------------------

bool SessionModeController::isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const {
    if (!state().isRunning || state().speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr || !pending->descriptor) return false;
    const auto& session = pending->connectionState;
    return session.activeRoles() == DeviceSessionRoles::display &&
           session.readyRoles() == session.activeRoles() &&
           (session.phase() == Phase::ready || session.phase() == Phase::degraded) &&
           isMobile(*pending);
}

void SessionModeController::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    if (!isSpeakerRoleUpgradeAvailable(receiver)) return setStatus(kUpgradeNotOfferedText);
    const PendingReceiver& pending = *record(receiver);
    const DeviceSessionRequest& current = pending.connectionState.request();
    const DeviceSessionRequest request{current.id, receiver,
                                       current.roles.unioned(DeviceSessionRoles::audio)};
    try {
        request.validate();
    } catch (const DeviceSessionError&) {
        return setStatus(kRequestInvalidText);
    }
    speakerRoleUpgradeRequests_.insert_or_assign(receiver, request);
    publisher_.publish(
        [&](HostPublishedState& s) { s.speakerRoleUpgradeReceiverIDs.insert(receiver); });
    std::weak_ptr<SessionModeController> weak = weak_from_this();
    speakerRoleUpgradeTimeoutTasks_.schedule(
        receiver, kUpgradeAnswerTimeout, [weak, receiver, request] {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->speakerRoleUpgradeRequests_.find(receiver);
            if (found == self->speakerRoleUpgradeRequests_.end() || found->second != request) {
                return;
            }
            self->clearSpeakerRoleUpgradeState(receiver);
            self->setStatus(kAnswerOverdueText);
        });
    setStatus(name(receiver) + " 화면은 유지한 채 스피커 역할을 추가하는 중입니다.");
    pending.pairing->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(request));
}

void SessionModeController::clearSpeakerRoleUpgradeState(const DeviceID& receiver) {
    speakerRoleUpgradeRequests_.erase(receiver);
    speakerRoleUpgradeTimeoutTasks_.cancel(receiver);
    if (state().speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        publisher_.publish(
            [&](HostPublishedState& s) { s.speakerRoleUpgradeReceiverIDs.erase(receiver); });
    }
}

void SessionModeController::handleDeviceSessionRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    std::optional<DeviceSessionRequest> outstanding;
    if (auto found = speakerRoleUpgradeRequests_.find(sender);
        found != speakerRoleUpgradeRequests_.end()) {
        outstanding = found->second;
    }
    // Without a record there is nothing to answer for, and nothing to end.
    const PendingReceiver* sending = record(sender);
    if (sending == nullptr) return;
    auto disposition = DeviceSessionRoleUpgradeResponsePolicy::disposition(
        result, sending->connectionState.request().id, outstanding);
    // An answer must come from the receiver it names.
    if (result.request.receiverID != sender) {
        disposition = DeviceSessionRoleUpgradeResponseDisposition::invalid;
    }
    switch (disposition) {
        case DeviceSessionRoleUpgradeResponseDisposition::stale:
            return;
        case DeviceSessionRoleUpgradeResponseDisposition::invalid:
            return services_.connection.cleanupReceiver(sender, kInvalidAnswerReason, true);
        case DeviceSessionRoleUpgradeResponseDisposition::current:
            break;
    }
    clearSpeakerRoleUpgradeState(sender);
    if (!result.accepted) {
        if (result.failure == DeviceSessionRoleUpgradeFailure::unsupportedRoles) {
            setStatus(kUnsupportedText);
        } else {
            setStatus(kNotNowText);
        }
        return;
    }
    const PendingReceiver* pending = record(sender);
    if (pending == nullptr) return;
    const DeviceSessionRoles supported =
        DeviceSessionRoleSupport::supportedRoles(platformOf(*pending));
    bool upgraded = true;
    services_.connection.updatePending(sender, [&](PendingReceiver& edited) {
        try {
            edited.connectionState.upgrade(result.request, supported);
        } catch (const DeviceSessionError&) {
            upgraded = false;
        }
    });
    if (!upgraded) {
        return services_.connection.cleanupReceiver(sender, kUpgradeStateMismatchReason, true);
    }
    if (services_.programAudio.isProgramAudioEnabled()) {
        services_.programAudio.stopProgramAudio(kRegroupingAudioReason);
    }
    speakerRoleUpgradeAutoStartReceiverIDs_.insert(sender);
    armSpeakerRolePreparationTimeout(sender);
    setStatus(name(sender) + " 화면은 유지 중 · 스피커 보안 통로를 준비하는 중입니다.");
}

void SessionModeController::armSpeakerRolePreparationTimeout(const DeviceID& receiver) {
    if (state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
        publisher_.publish([&](HostPublishedState& s) {
            s.speakerRolePreparationFailedReceiverIDs.erase(receiver);
        });
    }
    speakerRolePreparationTimeoutTasks_.cancel(receiver);
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return;
    const Uuid sessionID = pending->connectionState.request().id;
    std::weak_ptr<SessionModeController> weak = weak_from_this();
    speakerRolePreparationTimeoutTasks_.schedule(
        receiver, kSpeakerPreparationTimeout, [weak, receiver, sessionID] {
            auto self = weak.lock();
            if (!self) return;
            const PendingReceiver* now = self->record(receiver);
            if (now == nullptr) return;
            const auto& session = now->connectionState;
            const bool stillPreparing =
                session.request().id == sessionID &&
                session.activeRoles().contains(DeviceSessionRoles::audio) &&
                session.readyRoles().contains(DeviceSessionRoles::display) &&
                !session.readyRoles().contains(DeviceSessionRoles::audio);
            if (!stillPreparing) return;
            self->speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
            self->failSpeakerRolePreparation(
                DeviceSessionRoles::audio, receiver,
                DeviceSessionConnectionFailure::audioTransportUnavailable);
            self->setStatus(kPreparationOverdueText);
        });
}

void SessionModeController::failSpeakerRolePreparation(DeviceSessionRoles failedRoles,
                                                       const DeviceID& receiver,
                                                       DeviceSessionConnectionFailure failure) {
    if (record(receiver) == nullptr) return;
    bool marked = true;
    services_.connection.updatePending(receiver, [&](PendingReceiver& edited) {
        try {
            edited.connectionState.markUnavailable(failedRoles, failure);
        } catch (const DeviceSessionError&) {
            marked = false;
        }
    });
    if (!marked) {
        return services_.connection.cleanupReceiver(receiver, kRoleStateInvalidReason, true);
    }
    const auto& session = record(receiver)->connectionState;
    if (failedRoles.contains(DeviceSessionRoles::audio) &&
        session.activeRoles().contains(DeviceSessionRoles::display) &&
        session.readyRoles().contains(DeviceSessionRoles::display)) {
        speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
        speakerRolePreparationTimeoutTasks_.cancel(receiver);
        publisher_.publish([&](HostPublishedState& s) {
            s.speakerRolePreparationFailedReceiverIDs.insert(receiver);
        });
        setStatus(name(receiver) + " 화면은 유지 중 · 스피커 통로를 다시 준비할 수 있습니다.");
    }
    if (session.phase() == Phase::failed) {
        services_.connection.cleanupReceiver(receiver, kTransportFailedReason, true);
    }
}

bool SessionModeController::isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const {
    if (!state().isRunning || !state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    return pending != nullptr &&
           DeviceSessionRolePreparationRecoveryPolicy::needsAudioRecovery(
               pending->connectionState) &&
           pending->descriptor && isMobile(*pending);
}

void SessionModeController::retrySpeakerRolePreparation(const DeviceID& receiver) {
    if (!isSpeakerRolePreparationRetryAvailable(receiver)) return setStatus(kRetryNotOfferedText);
    services_.programAudio.dropAudioTransport(receiver);
    // The channel's port and token are the program-audio orchestration's;
    // dropping its transport above forgets them.
    services_.connection.publishDeviceSessionSummaries();
    speakerRoleUpgradeAutoStartReceiverIDs_.insert(receiver);
    armSpeakerRolePreparationTimeout(receiver);
    setStatus(name(receiver) + " 화면은 유지 중 · 스피커 통로를 다시 준비하는 중입니다.");
    const PendingReceiver& pending = *record(receiver);
    pending.pairing->sendSecureMessage(
        ControlMessage::make<ControlMessage::Kind::beginDeviceSession>(
            pending.connectionState.request()));
}

// --- role readiness ------------------------------------------------------------------

void SessionModeController::markDeviceSessionRoleReady(const DeviceID& receiver,
                                                       DeviceSessionRoles role) {
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return;
    const Phase before = pending->connectionState.phase();
    bool marked = true;
    services_.connection.updatePending(receiver, [&](PendingReceiver& edited) {
        try {
            edited.connectionState.markReady(role);
        } catch (const DeviceSessionError&) {
            marked = false;
        }
    });
    if (!marked) {
        return services_.connection.cleanupReceiver(receiver, kRoleNotNegotiatedReason, true);
    }
    if (role.contains(DeviceSessionRoles::audio)) {
        speakerRolePreparationTimeoutTasks_.cancel(receiver);
        if (state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
            publisher_.publish([&](HostPublishedState& s) {
                s.speakerRolePreparationFailedReceiverIDs.erase(receiver);
            });
        }
        const auto ordered = services_.programAudio.orderedAudioRoleReceiverIDs();
        restoreConfirmedSpeakerIdentificationPlan(ordered);
    }
    if (pending->connectionState.phase() != Phase::ready) return;
    const DeviceSessionRoles activeRoles = pending->connectionState.activeRoles();
    if (before != Phase::ready) {
        services_.connection.rememberedRoles().remember(activeRoles, receiver);
    }
    const std::string deviceName = name(receiver);
    setStatus(deviceName + "의 " + roleSetTitle(activeRoles) + " 연결이 준비되었습니다.");
    if (auto target = sessionModeChangeTarget(receiver); target && roles(*target) == activeRoles) {
        completeSessionModeChange(receiver, *target, deviceName);
    }
    if (role.contains(DeviceSessionRoles::audio) &&
        speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver) > 0) {
        services_.programAudio.startProgramAudioGroup();
    }
    if (before != Phase::ready && activeRoles == DeviceSessionRoles::audio) {
        services_.programAudio.startProgramAudioForAudioOnlyReceiver(receiver);
    }
}

// --- the confirmed arrangement -------------------------------------------------------

std::optional<SpeakerIdentificationPlan>
SessionModeController::loadConfirmedSpeakerIdentificationPlan() const {
    const auto stored = services_.defaults.data(SpeakerIdentificationPlan::storageKey);
    if (!stored) return std::nullopt;
    return SpeakerIdentificationPlan::fromStoredValue(*stored);
}

void SessionModeController::restoreConfirmedSpeakerIdentificationPlan(
    std::span<const DeviceID> audioReceivers) {
    if (audioReceivers.size() < 2) return;
    const auto& confirmed = state().confirmedSpeakerIdentificationPlan;
    if (confirmed && confirmed->isRestorableUserSelection(audioReceivers)) return;
    auto stored = loadConfirmedSpeakerIdentificationPlan();
    if (!stored || !stored->isRestorableUserSelection(audioReceivers)) return;
    std::string status =
        speakerIdentificationSummaryText(state(), *stored) + " · " + kArrangementRestoredSuffix;
    publisher_.publish([&](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan = std::move(stored);
        s.pendingSpeakerIdentificationPlan.reset();
        s.stereoTestStatus = std::move(status);
    });
}

void SessionModeController::clearConfirmedSpeakerIdentificationPlan() {
    publisher_.publish([](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan.reset();
        s.pendingSpeakerIdentificationPlan.reset();
    });
    services_.defaults.remove(SpeakerIdentificationPlan::storageKey);
}

void SessionModeController::saveConfirmedSpeakerIdentificationPlan(
    const SpeakerIdentificationPlan& plan) {
    if (plan.basis != SpeakerIdentificationBasis::userSelection) return;
    // Validates and encodes; nothing for a plan that does not pass.
    const auto value = plan.storedValue();
    if (!value) return;
    services_.defaults.set(SpeakerIdentificationPlan::storageKey, *value);
}

// --- ends ----------------------------------------------------------------------------

void SessionModeController::receiverEnded(const DeviceID& receiver, bool byUser) {
    clearSpeakerRoleUpgradeState(receiver);
    speakerRolePreparationTimeoutTasks_.cancel(receiver);
    speakerRoleUpgradeAutoStartReceiverIDs_.erase(receiver);
    if (state().speakerRolePreparationFailedReceiverIDs.contains(receiver)) {
        publisher_.publish([&](HostPublishedState& s) {
            s.speakerRolePreparationFailedReceiverIDs.erase(receiver);
        });
    }
    if (byUser) clearSessionModeChange(receiver);
}

void SessionModeController::stop() {
    // Every receiver is let go by the stop, so no change or upgrade survives
    // it: a receiver left marked would stay busy after the next start.
    sessionModeChangeTasks_.cancelAll();
    speakerRoleUpgradeTimeoutTasks_.cancelAll();
    speakerRolePreparationTimeoutTasks_.cancelAll();
    sessionModeChangeTargets_.clear();
    sessionModeChangeSources_.clear();
    sessionModeChangePreferNetworkReceiverIDs_.clear();
    sessionModeChangeRollbackReceiverIDs_.clear();
    speakerRoleUpgradeRequests_.clear();
    speakerRoleUpgradeAutoStartReceiverIDs_.clear();
    publisher_.publish([](HostPublishedState& s) {
        s.sessionModeChangeReceiverIDs.clear();
        s.speakerRoleUpgradeReceiverIDs.clear();
        s.speakerRolePreparationFailedReceiverIDs.clear();
    });
}

}  // namespace quorvel
