/*
 * Moves a connected receiver to another session preset by ending its session and reconnecting it
 * with its trusted identity. changeSessionMode records target and source, runPass retries on a
 * timer, and either a pass or a readiness report completes the change. When the passes run out,
 * the source becomes the target once; a second timeout gives up. The targets, sources, network
 * preferences and rollback marks belong together with the published set of changing receivers and
 * are cleared with it. Speaker upgrades are delegated to a helper, and the confirmed speaker
 * arrangement is saved in and restored from the user defaults.
 */
#include "app/model/connection/session_mode_controller.hpp"

#include <algorithm>
#include <utility>

#include "app/model/connection/pending_receiver_traits.hpp"
#include "app/model/connection/receiver_limits.hpp"
#include "app/model/connection/role_set_title.hpp"
#include "app/model/connection/speaker_role_upgrade.hpp"
#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/device_session_error.hpp"
#include "core/protocol/device_session_policies.hpp"
#include "core/runtime/task_runner.hpp"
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

constexpr const char* kRoleNotNegotiatedReason =
    "협상되지 않은 기기 역할의 준비 응답을 차단했습니다.";
constexpr const char* kArrangementRestoredSuffix =
    "이전에 사용자가 확인한 동일 기기 배치를 복원했습니다.";

std::string modeTitle(DeviceSessionPreset preset) {
    return std::string(hostTitle(preset));
}

}  // namespace

// The object has to be owned by a shared_ptr, because schedulePass calls weak_from_this: without
// an owner that pointer is empty and no scheduled pass would do anything.
std::shared_ptr<SessionModeController> SessionModeController::create(
    Services services, HostStatePublisher& publisher) {
    return std::shared_ptr<SessionModeController>(
        new SessionModeController(std::move(services), publisher));
}

// The later members are built from services_ and not from the parameter, which has been moved from
// by then. services_ must therefore stay declared before them.
SessionModeController::SessionModeController(Services services, HostStatePublisher& publisher)
    : services_(std::move(services)),
      publisher_(publisher),
      sessionModeChangeTasks_(services_.mainActor),
      upgrade_(std::make_shared<SpeakerRoleUpgrade>(
          services_.mainActor, publisher_, services_.connection, services_.programAudio)) {}

SessionModeController::~SessionModeController() = default;

void SessionModeController::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

std::string SessionModeController::name(const DeviceID& receiver) const {
    return deviceDisplayName(state(), receiver);
}

// The pointer leads into the connection's own records, so it must not be kept across a cleanup or
// from one pass to the next. Code that has run such a step looks the record up again.
const PendingReceiver* SessionModeController::record(const DeviceID& receiver) const {
    return recordOf(services_.connection.pending(), receiver);
}

// Empty when no change is under way. During a rollback it names the preset being restored, not the
// one that was asked for.
std::optional<DeviceSessionPreset> SessionModeController::sessionModeChangeTarget(
    const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto found = sessionModeChangeTargets_.find(receiver);
    if (found == sessionModeChangeTargets_.end()) return std::nullopt;
    return found->second;
}

bool SessionModeController::isRollingBack(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return sessionModeChangeRollbackReceiverIDs_.contains(receiver);
}

bool SessionModeController::prefersNetwork(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return sessionModeChangePreferNetworkReceiverIDs_.contains(receiver);
}

// --- session modes -------------------------------------------------------------------

bool SessionModeController::canChangeSessionMode(const DeviceID& receiver,
                                                 DeviceSessionPreset preset) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const HostPublishedState& s = state();
    if (!s.isRunning) return false;
    // A receiver has one change or one speaker upgrade at a time, since both alter the roles of
    // the same session.
    if (s.sessionModeChangeReceiverIDs.contains(receiver) ||
        s.speakerRoleUpgradeReceiverIDs.contains(receiver)) {
        return false;
    }
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return false;
    const auto phase = pending->connectionState.phase();
    // A degraded session may be changed as well as a ready one; in any other phase the connection
    // is left to settle first.
    if (phase != Phase::ready && phase != Phase::degraded) return false;
    const auto& choices = DeviceSessionPresets::primaryChoices;
    if (std::find(choices.begin(), choices.end(), preset) == choices.end()) return false;
    const auto activeRoles = pending->connectionState.activeRoles();
    // A preset the receiver already has is not refused here. changeSessionMode answers that case
    // with its own text before it asks this method.
    if (DeviceSessionModeTransitionPolicy::plan(activeRoles, preset) ==
        DeviceSessionModeTransitionPlan::unavailable) {
        return false;
    }
    // The plan looks at roles only, so the device is checked last: a preset with one role too many
    // for the platform is refused even when the plan allows it.
    return roles(preset).isSubset(DeviceSessionRoleSupport::supportedRoles(platformOf(*pending)));
}

// Works in two halves. Until the source preset is known, a failed check leaves the present
// connection untouched. After that the change is recorded, the connection is taken down and the
// passes start, and from there the way back leads through the rollback.
void SessionModeController::changeSessionMode(const DeviceID& receiver,
                                              DeviceSessionPreset preset) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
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
    // Checked while the old session still stands: attemptSessionModeReconnect returns at once
    // without a trust record, so the receiver would be disconnected with no way to bring it back.
    if (!TrustedReceivers::record(state().trustedDevices, receiver)) {
        return setStatus(kNoTrustRecordText);
    }
    // The source is what a timeout goes back to, so a role set that matches no preset is not given
    // up.
    const auto source = presetForRoles(activeRoles);
    if (!source) return setStatus(kRolesMatchNoPresetText);

    sessionModeChangeTargets_[receiver] = preset;
    sessionModeChangeSources_[receiver] = *source;
    // Marks of an earlier change must not carry over. An old rollback mark would make the first
    // timeout give up instead of restoring the source, and an old network preference would pass
    // over the cable.
    sessionModeChangePreferNetworkReceiverIDs_.erase(receiver);
    sessionModeChangeRollbackReceiverIDs_.erase(receiver);
    publisher_.publish(
        [&](HostPublishedState& s) { s.sessionModeChangeReceiverIDs.insert(receiver); });
    // Keeps the planner from reconnecting it with its old roles meanwhile.
    services_.reconnect.suppress(receiver);
    setStatus(deviceName + "을 " + modeTitle(preset) +
              " 모드로 안전하게 전환하는 중입니다. 재인증 번호는 필요하지 않습니다.");
    // The target and the published mark are in place by now, so that whatever runs during the
    // cleanup already sees a change in progress. pending must not be used after this call.
    services_.connection.cleanupReceiver(receiver,
                                         deviceName + "의 기존 화면·오디오 통로를 정리하고 " +
                                             modeTitle(preset) + " 모드로 다시 연결합니다.",
                                         true);
    startSessionModeChangeTask(receiver, preset, deviceName);
}

void SessionModeController::startSessionModeChangeTask(const DeviceID& receiver,
                                                       DeviceSessionPreset preset,
                                                       const std::string& deviceName) {
    // Drops a pass still waiting for this receiver, so that one chain runs at a time and its count
    // starts again from 0.
    sessionModeChangeTasks_.cancel(receiver);
    schedulePass(receiver, preset, deviceName, 0);
}

// Pass 0 is scheduled without delay, each later one after kPassInterval. The closure carries its
// own copies of the arguments and holds the controller weakly, so a waiting pass neither keeps it
// alive nor acts once it is gone.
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
    // This ends an outdated chain: a pass carrying audioOnly returns when the target has become
    // displayOnly, and also when the change was cleared and there is no target. The marks are left
    // alone, as they may belong to a newer change.
    if (sessionModeChangeTarget(receiver) != preset) return;
    const PendingReceiver* pending = record(receiver);
    // Readiness alone does not prove the change, since the record may still hold a session with
    // other roles. Both the role set and the phase have to match.
    if (pending != nullptr && pending->connectionState.activeRoles() == roles(preset) &&
        pending->connectionState.phase() == Phase::ready) {
        return completeSessionModeChange(receiver, preset, deviceName);
    }

    bool reconnect = true;
    // Once in a chain, a display session that is still not ready over USB is taken down and the
    // network is preferred from then on. This is left out during a rollback, under the usbOnly
    // policy, and when the record is missing or has other roles than the target.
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
            // This pass only cleans up. A later one reconnects, and the preference set above
            // steers it away from the cable.
            reconnect = false;
        }
    }
    // An attempt waits until the old record is gone, its streams are cleaned up and no pairing or
    // resolution is active. The last two questions name no receiver, so another one's pairing can
    // hold this one back. A pass spent waiting still counts toward kPasses.
    if (reconnect && record(receiver) == nullptr &&
        !services_.streams.isStreamCleanupInProgress(receiver) &&
        !services_.connection.hasActivePairing() && !services_.connection.hasActiveResolution()) {
        // Discovery is refreshed on passes 0, 8, 16 and so on, provided an attempt is possible in
        // that pass. If pass 8 has to wait, the next chance is pass 16.
        if (pass % 8 == 0 && state().connectionPolicy != ConnectionPolicy::usbOnly &&
            services_.refreshDiscovery) {
            services_.refreshDiscovery();
        }
        attemptSessionModeReconnect(receiver, preset, deviceName);
    }
    // Passes are counted from 0: with a kPasses of 3, passes 0, 1 and 2 would run, and the last
    // would go on to the timeout.
    if (pass + 1 < kPasses) return schedulePass(receiver, preset, deviceName, pass + 1);
    sessionModeChangeTimedOut(receiver, preset, deviceName);
}

// The first timeout turns the change round, the second ends it. For a change from audioOnly to
// displayOnly, the first chain asks for displayOnly; when it runs out, audioOnly becomes the
// target, the receiver is marked as rolling back and a second chain starts. If that runs out too,
// the mark leads to failSessionModeChange, so a change never goes back and forth.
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
    // The remembered roles are set back too, so that a later connection asks for the old mode and
    // not for the one that failed.
    services_.connection.rememberedRoles().remember(roles(previous), receiver);
    services_.reconnect.suppress(receiver);
    // An attempt still reaching it with the new roles would be admitted into
    // the wrong mode, which the rollback never tears down again.
    if (services_.reconnect.activeAttempt() == receiver) {
        services_.connection.cancelActiveAutomaticReconnectAttempt();
    }
    // A session stuck before readiness has to go, because runPass starts an attempt only for a
    // receiver without a record.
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

// Starts at most one attempt, looking first for the trusted USB device, then for a network route,
// then for a typed address. Returning without an attempt is not a failure: runPass asks again on a
// later pass until the passes run out.
void SessionModeController::attemptSessionModeReconnect(const DeviceID& receiver,
                                                        DeviceSessionPreset preset,
                                                        const std::string& deviceName) {
    const HostPublishedState& s = state();
    if (!TrustedReceivers::record(s.trustedDevices, receiver)) return;
    std::vector<DeviceSessionRoles> existing;
    for (const auto& [id, pending] : services_.connection.pending()) {
        // The requested roles are collected, so a session that is not ready yet takes its place
        // under the limit too. The receiver itself is not among them, as runPass comes here only
        // when it has no record.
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
    // With the automatic policy a trusted USB device wins over the network, until the USB fallback
    // has marked the receiver; from then on this block is skipped.
    if (!prefersNetwork(receiver) && cablePolicy) {
        if (auto device =
                services_.connection.usbBindings().trustedUSBDevice(receiver, s.usbDevices)) {
            // A tunnel slower than a pass would otherwise be replaced on
            // every pass and never complete.
            if (services_.connection.isUSBAttemptPending(*device)) return;
            // Called in each branch that starts an attempt and not ahead of them, so that a
            // receiver without a route stays suppressed and is not brought back with its old
            // roles.
            services_.connection.allowAutomaticReconnect(receiver);
            services_.connection.beginTrustedReconnect(receiver, deviceName,
                                                       std::string(title(LinkKind::usb)));
            services_.connection.beginTrustedUSBAttempt(*device, roles(preset));
            return;
        }
    }
    // Under this policy a missing USB device ends the attempt; the network and the typed address
    // are not tried.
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

// Forgets everything held for the change, the waiting pass included. It may be called for a
// receiver without a change, as receiverEnded does: the erases then find nothing and no state is
// published.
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

// Reached from a pass and from a readiness report. Whichever comes first clears the target, so the
// other one returns here and the result is announced once.
void SessionModeController::completeSessionModeChange(const DeviceID& receiver,
                                                      DeviceSessionPreset preset,
                                                      const std::string& deviceName) {
    if (sessionModeChangeTarget(receiver) != preset) return;
    // Read before the clearing erases the mark; afterwards a restored old mode would be announced
    // as a successful change.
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

// Ends a change whose rollback has run out of passes, or one without a source to return to.
// Automatic reconnection is allowed again, so the receiver is not left suppressed after the change
// is forgotten.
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
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return upgrade_->isSpeakerRoleUpgradeAvailable(receiver);
}

void SessionModeController::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    upgrade_->requestSpeakerRoleUpgrade(receiver);
}

void SessionModeController::handleDeviceSessionRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    upgrade_->handleDeviceSessionRoleUpgradeResult(result, sender);
}

bool SessionModeController::isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return upgrade_->isSpeakerRolePreparationRetryAvailable(receiver);
}

void SessionModeController::retrySpeakerRolePreparation(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    upgrade_->retrySpeakerRolePreparation(receiver);
}

void SessionModeController::failSpeakerRolePreparation(DeviceSessionRoles roles,
                                                       const DeviceID& receiver,
                                                       DeviceSessionConnectionFailure failure) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    upgrade_->failSpeakerRolePreparation(roles, receiver, failure);
}

// --- role readiness ------------------------------------------------------------------

void SessionModeController::markDeviceSessionRoleReady(const DeviceID& receiver,
                                                       DeviceSessionRoles role) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const PendingReceiver* pending = record(receiver);
    if (pending == nullptr) return;
    // Taken before the edit, to tell the report that makes the session ready from one that arrives
    // when it already is. Only the former stores the roles and starts audio for an audio-only
    // receiver.
    const Phase before = pending->connectionState.phase();
    bool marked = true;
    services_.connection.updatePending(receiver, [&](PendingReceiver& edited) {
        // The exception is caught inside the edit and kept as a flag, so that it does not pass
        // through updatePending and the cleanup does not remove the record while it is being
        // edited.
        try {
            edited.connectionState.markReady(role);
        } catch (const DeviceSessionError&) {
            marked = false;
        }
    });
    if (!marked) {
        return services_.connection.cleanupReceiver(receiver, kRoleNotNegotiatedReason, true);
    }
    // Done before the phase is checked, so that a ready speaker counts for the upgrade and the
    // arrangement even while another role of the session is still being prepared.
    if (role.contains(DeviceSessionRoles::audio)) {
        upgrade_->speakerRoleReady(receiver);
        const auto ordered = services_.programAudio.orderedAudioRoleReceiverIDs();
        restoreConfirmedSpeakerIdentificationPlan(ordered);
    }
    // pending is read again after the calls above, so none of them may remove this receiver's
    // record.
    if (pending->connectionState.phase() != Phase::ready) return;
    const DeviceSessionRoles activeRoles = pending->connectionState.activeRoles();
    if (before != Phase::ready) {
        services_.connection.rememberedRoles().remember(activeRoles, receiver);
    }
    const std::string deviceName = name(receiver);
    setStatus(deviceName + "의 " + roleSetTitle(activeRoles) + " 연결이 준비되었습니다.");
    // The active roles must be those of the target. A session that becomes ready with other roles
    // leaves the change open for the passes.
    if (auto target = sessionModeChangeTarget(receiver); target && roles(*target) == activeRoles) {
        completeSessionModeChange(receiver, *target, deviceName);
    }
    if (role.contains(DeviceSessionRoles::audio) && upgrade_->takeProgramAudioStart(receiver)) {
        services_.programAudio.startProgramAudioGroup();
    }
    // Concerns sessions whose whole role set is audio. One with display and audio does not start
    // program audio through this branch.
    if (before != Phase::ready && activeRoles == DeviceSessionRoles::audio) {
        services_.programAudio.startProgramAudioForAudioOnlyReceiver(receiver);
    }
}

// --- the confirmed arrangement -------------------------------------------------------

std::optional<SpeakerIdentificationPlan>
SessionModeController::loadConfirmedSpeakerIdentificationPlan() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto stored = services_.defaults.data(SpeakerIdentificationPlan::storageKey);
    if (!stored) return std::nullopt;
    return SpeakerIdentificationPlan::fromStoredValue(*stored);
}

void SessionModeController::restoreConfirmedSpeakerIdentificationPlan(
    std::span<const DeviceID> audioReceivers) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // An arrangement needs at least two speakers. One that is already confirmed and fits these
    // receivers is kept, so repeated readiness reports publish nothing new.
    if (audioReceivers.size() < 2) return;
    const auto& confirmed = state().confirmedSpeakerIdentificationPlan;
    if (confirmed && confirmed->isRestorableUserSelection(audioReceivers)) return;
    auto stored = loadConfirmedSpeakerIdentificationPlan();
    // A stored plan that does not fit the receivers present is passed over but not deleted, so it
    // can still be restored when the right ones are back.
    if (!stored || !stored->isRestorableUserSelection(audioReceivers)) return;
    // Composed before the publish, because the plan it describes is moved into the state there.
    std::string status =
        speakerIdentificationSummaryText(state(), *stored) + " · " + kArrangementRestoredSuffix;
    publisher_.publish([&](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan = std::move(stored);
        s.pendingSpeakerIdentificationPlan.reset();
        s.stereoTestStatus = std::move(status);
    });
}

void SessionModeController::clearConfirmedSpeakerIdentificationPlan() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    publisher_.publish([](HostPublishedState& s) {
        s.confirmedSpeakerIdentificationPlan.reset();
        s.pendingSpeakerIdentificationPlan.reset();
    });
    // The stored copy has to go as well, or the next restore would bring the cleared arrangement
    // back.
    services_.defaults.remove(SpeakerIdentificationPlan::storageKey);
}

void SessionModeController::saveConfirmedSpeakerIdentificationPlan(
    const SpeakerIdentificationPlan& plan) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Only arrangements the user chose are stored, which matches the restore, where a plan has to
    // pass as a user selection.
    if (plan.basis != SpeakerIdentificationBasis::userSelection) return;
    // Validates and encodes; nothing for a plan that does not pass.
    const auto value = plan.storedValue();
    // A plan that yields no value leaves the one stored earlier in place.
    if (!value) return;
    services_.defaults.set(SpeakerIdentificationPlan::storageKey, *value);
}

// --- ends ----------------------------------------------------------------------------

void SessionModeController::receiverEnded(const DeviceID& receiver, bool byUser) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    upgrade_->receiverEnded(receiver);
    // An end the user did not ask for may be the change's own cleanup, so the target has to
    // survive it for the next pass to reconnect the receiver.
    if (byUser) clearSessionModeChange(receiver);
}

void SessionModeController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Every receiver is let go by the stop, so no change or upgrade survives
    // it: a receiver left marked would stay busy after the next start.
    sessionModeChangeTasks_.cancelAll();
    upgrade_->stop();
    sessionModeChangeTargets_.clear();
    sessionModeChangeSources_.clear();
    sessionModeChangePreferNetworkReceiverIDs_.clear();
    sessionModeChangeRollbackReceiverIDs_.clear();
    // Cleared in one publish, so that observers see the three sets become empty together.
    publisher_.publish([](HostPublishedState& s) {
        s.sessionModeChangeReceiverIDs.clear();
        s.speakerRoleUpgradeReceiverIDs.clear();
        s.speakerRolePreparationFailedReceiverIDs.clear();
    });
}

}  // namespace quorvel
