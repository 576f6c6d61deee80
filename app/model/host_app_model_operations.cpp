// What the views, the command channel and the shell ask of the model: each
// operation hands over to the controller that owns it.

#include <set>
#include <string>
#include <utility>

#include "app/model/connection/trusted_receivers.hpp"
#include "app/model/host_app_model.hpp"
#include "app/model/host_app_model_parts.hpp"
#include "app/model/settings/host_setting_table.hpp"
#include "app/model/settings/pairing_code_entry.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

// Audio-only receivers whose start waited: those still connected with only
// the audio role, ready, try again, until the group plays.
void HostAppModel::Parts::resumePendingAudioOnlyProgramAudioStarts() {
    // Either pointer being null ends the call quietly: without the audio controller there is
    // nothing to resume, and without the connection controller nobody can say which receivers are
    // ready.
    if (!programAudioController_ || !connection_) return;
    // The waiting IDs are only borrowed here. They are read by readyAudioOnlyReceivers() before
    // the resume call begins, because arguments are evaluated first, so a change the controller
    // makes to its own list while resuming cannot disturb the filtering.
    const auto& waiting = programAudioController_->pendingAudioOnlyStartReceiverIDs();
    if (waiting.empty()) return;
    // Only the ready part of the waiting list is handed back. With A and B waiting and only B
    // ready, the controller is asked to resume B alone, and A is left out of this call.
    programAudioController_->resumePendingAudioOnlyStarts(
        connection_->readyAudioOnlyReceivers(waiting));
}

void HostAppModel::scheduleAutomaticAmbienceMaintenance() {
    // The model's operations open with this check because they read published state and call
    // controllers without any lock. Callers on another thread have to post to the main actor
    // first.
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->ambience_.schedule();
}

// Stores the choice, then acts only if the published value really moved. The schedule is renewed
// for both directions, while the status text is replaced only when switching off.
void HostAppModel::setAutomaticAmbienceAdaptiveEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Taken before the set, since state() gives the new value afterwards.
    const bool before = state().automaticAmbienceAdaptiveEnabled;
    parts_->settings_.set(HostSettingTable::automaticAmbienceAdaptiveEnabled, enabled);
    // Compares the state with itself before and after, not with the argument, so a repeated choice
    // or one the settings did not take causes no rescheduling.
    if (state().automaticAmbienceAdaptiveEnabled == before) return;
    parts_->ambience_.schedule();
    // The check no longer runs to say so itself.
    if (!enabled) {
        // The text comes from ambienceMaintenanceStatusText() with a default argument, that is,
        // with no result of a check behind it, so the status of the last run does not linger.
        parts_->publisher_.publish([](HostPublishedState& published) {
            published.automaticAmbienceAdaptiveRuntimeStatus =
                std::string(ambienceMaintenanceStatusText({}).value_or(""));
        });
    }
}

// The setting is stored even when there is no audio controller. The controller hears of it only on
// a real change: if the state holds 0.5 before and after the set, groupVolumeChanged() is not
// called.
void HostAppModel::setProgramAudioVolume(double volume) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    const double before = state().programAudioVolume;
    parts_->settings_.set(HostSettingTable::programAudioVolume, volume);
    if (parts_->programAudioController_ && state().programAudioVolume != before) {
        // The call carries no value, so it has to follow the set.
        parts_->programAudioController_->groupVolumeChanged();
    }
}

void HostAppModel::setIncludesMacLocalSpeaker(bool included) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The choice goes to the controller alone and this method stores no setting, so without a
    // controller it has no effect.
    if (parts_->programAudioController_)
        parts_->programAudioController_->setIncludesMacLocalSpeaker(included);
}

// Turns the speaker group on or off through the concrete controller, which can be null where the
// platform lacks what sound needs. In that case the request is dropped without a message.
void HostAppModel::setProgramAudioEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    if (!parts_->programAudioController_) return;
    if (enabled) {
        parts_->programAudioController_->startProgramAudioGroup();
    } else {
        parts_->programAudioController_->switchProgramAudioOff();
    }
}

void HostAppModel::stopProgramAudio(const std::string& reason) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Goes through the programAudio_ seam, which holds a do-nothing object when there is no audio
    // controller. That is why no null check is needed here, unlike in the methods that use
    // programAudioController_.
    parts_->programAudio_->stopProgramAudio(reason);
}

void HostAppModel::setDefaultQualityProfile(StreamQualityProfile profile) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // This setter and the similar ones below only store the value. What a change means to other
    // controllers belongs in settingReactions(), not here.
    parts_->settings_.set(HostSettingTable::defaultQualityProfile, profile);
}

void HostAppModel::setTouchInputEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::touchInputEnabled, enabled);
}

void HostAppModel::setAccessoryInputEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::accessoryInputEnabled, enabled);
}

void HostAppModel::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::newDeviceSessionPreset, preset);
    // Comes after the set so that QR availability is worked out from the new preset and not the
    // old one.
    parts_->qr_.updateAvailability();
}

void HostAppModel::setMultiReceiverBetaEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::multiReceiverBetaEnabled, enabled);
    // The same order as for the preset: the new value must be in place before QR availability is
    // worked out again.
    parts_->qr_.updateAvailability();
}

void HostAppModel::setConnectionPolicy(ConnectionPolicy policy) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::connectionPolicy, policy);
}

void HostAppModel::setAutomaticReconnectEnabled(bool enabled) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::automaticReconnectEnabled, enabled);
}

void HostAppModel::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::automaticReconnectWindow, window);
}

void HostAppModel::setActiveConnectionTimeout(ActiveConnectionTimeout timeout) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->settings_.set(HostSettingTable::activeConnectionTimeout, timeout);
}

void HostAppModel::setPlacement(DisplayEdge edge) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // An unchanged edge publishes nothing. The placement is written straight to the published
    // state, without passing through settings_.
    if (edge == state().placement) return;
    parts_->publisher_.publish([edge](HostPublishedState& s) { s.placement = edge; });
}

void HostAppModel::setPairingCode(std::string code) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The published code is the formatted one, so readers of the state see the result of
    // formatPairingCode() and not the raw typing.
    std::string formatted = formatPairingCode(code);
    // The lambda captures a local by reference and moves out of it, so it relies on publish()
    // running it once and before returning. The other setters here that move their argument into
    // the state rely on the same.
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.pairingCode = std::move(formatted); });
}

void HostAppModel::submitPairingCode() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->submitPairingCode();
}

void HostAppModel::connectReceiver(const DiscoveredReceiver& receiver, DeviceSessionRoles roles) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->connectReceiver(receiver, false, roles);
}

void HostAppModel::setManualAddress(std::string typed) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The comparison comes before the move below, which leaves typed without a dependable value.
    // The text is kept as typed, with no check or trimming at this point.
    if (typed == state().manualAddress) return;
    parts_->publisher_.publish([&](HostPublishedState& s) { s.manualAddress = std::move(typed); });
}

void HostAppModel::connectManualAddress() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Uses the address already in the published state, so setManualAddress() has to be called
    // first for new typing to count.
    parts_->connection_->connectManualAddress(state().manualAddress);
}

void HostAppModel::connectUSBDevice(const USBMuxDevice& device, DeviceSessionPreset preset) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The preset passes through connectablePreset() first, so the connection controller receives
    // that function's result and not necessarily the caller's choice.
    parts_->connection_->connectUSBDevice(device, connectablePreset(preset));
}

void HostAppModel::cancelPairing() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->cancelPairing();
}

bool HostAppModel::hasActivePairing() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->connection_->hasActivePairing();
}

void HostAppModel::disconnectReceiver(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->disconnectReceiver(receiver);
}

void HostAppModel::removeTrustedDevice(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->removeTrustedDevice(receiver);
}

void HostAppModel::resetAllTrustedDevices() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->resetAllTrustedDevices();
}

bool HostAppModel::canRefreshNearbyReceivers() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->connection_->canRefreshNearbyReceivers();
}

void HostAppModel::refreshReceivers() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->connection_->refreshReceivers();
}

// Brings the cursor back to the main display, stops the services, and starts them again with the
// affected receivers barred from reconnecting by themselves. The work ends in the callback given
// to stop(), so returning from this method does not mean that recovery is finished.
void HostAppModel::recoverCursorAndDisconnectAll() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The flag stays set until the callback has restarted the services, so a second request in the
    // meantime is ignored and cannot begin another stop.
    if (state().isEmergencyRecoveryRunning) return;
    // A copy, because the stop may change the lists it is built from. It is a set, so overlaps
    // merge: with A suppressed, A and B pending and C shown as a display, it ends as A, B and C.
    std::set<DeviceID> paused = state().automaticReconnectSuppressed;
    for (const auto& [id, record] : parts_->connection_->pending()) paused.insert(id);
    for (const auto& display : state().connectedDisplays) paused.insert(display.id);
    // The receiver an automatic attempt is reaching would otherwise come back
    // by itself right after the restart.
    if (const auto& target = parts_->reconnect_.activeAttempt()) paused.insert(*target);
    // Published before the work starts, which both closes the method to repeated calls and shows
    // the user that recovery is under way.
    parts_->publisher_.publish([](HostPublishedState& s) {
        s.isEmergencyRecoveryRunning = true;
        s.statusMessage = "커서를 컴퓨터 주 화면으로 복구하고 모든 연결을 정리하는 중입니다.";
    });
    // The touch lease goes before the cursor is moved, so that a touch still in progress does not
    // keep its hold on the pointer.
    parts_->remoteInput_->releaseTouchLease();
    // A first attempt without waiting for the stop. Its result is ignored because the callback
    // tries again and reports on that later move.
    moveCursorToMacMainDisplay();
    // The callback holds a raw this, and the model may be gone by the time the stop ends. The weak
    // pointer serves as the sign of life: if it has expired, the callback returns without touching
    // this. That works only while nothing else keeps the connection controller alive beyond the
    // model.
    std::weak_ptr<ConnectionController> alive = parts_->connection_;
    stop([this, alive, paused] {
        if (alive.expired()) return;
        // Again, now that no receiver can move it away.
        const bool moved = moveCursorToMacMainDisplay();
        // The suppressions are set before start(), since a restarted service could otherwise
        // reconnect one of these receivers before it was barred.
        for (const auto& receiver : paused) parts_->reconnect_.suppress(receiver);
        start();
        // Cleared whether or not the start succeeded, so the user can ask for recovery again.
        parts_->publisher_.publish(
            [](HostPublishedState& s) { s.isEmergencyRecoveryRunning = false; });
        // If the services did not come up, the closing message is skipped and the status text
        // stays as it was left.
        if (!isRunning()) return;
        // The text depends on the second cursor move. If it failed, the user is told that the
        // displays are closed and asked to move the trackpad or mouse to check the cursor.
        setStatusMessage(moved ? "커서를 컴퓨터 주 화면으로 복구하고 모든 보조 화면을 안전하게 "
                                 "종료했습니다."
                               : "모든 보조 화면을 종료했습니다. 컴퓨터 커서는 트랙패드나 "
                                 "마우스를 한 번 움직여 확인하세요.");
    });
}

bool HostAppModel::isEndpointBusy(const ServiceEndpoint& endpoint) const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->connection_->isEndpointBusy(endpoint);
}

bool HostAppModel::isConnectionAttemptInProgress() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->connection_->isAttemptInProgress();
}

const std::map<DeviceID, PendingReceiver>& HostAppModel::pendingReceivers() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Callers get a reference and not a copy, so an entry needed beyond a later connection
    // operation should be copied first.
    return parts_->connection_->pending();
}

void HostAppModel::suppressAutomaticReconnect(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->reconnect_.suppress(receiver);
}

void HostAppModel::allowAutomaticReconnect(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Lifting a suppression goes through the preferences, while setting one goes directly to the
    // reconnect bookkeeping.
    parts_->preferences_.allowAutomaticReconnect(receiver);
}

bool HostAppModel::isAutomaticReconnectSuppressed(const DiscoveredReceiver& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The suppressed set holds device IDs, while the argument is a receiver found by discovery.
    // The trusted devices are therefore passed along too, instead of looking the receiver up in
    // the set directly.
    return TrustedReceivers::isSuppressed(state().trustedDevices,
                                          state().automaticReconnectSuppressed, receiver);
}

void HostAppModel::applyAutomaticReconnectChoice(TrustedReconnectWindow window,
                                                 const std::optional<std::string>& peerName) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->preferences_.applyChoice(window, peerName);
}

void HostAppModel::declineAutomaticReconnect() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->preferences_.decline();
}

void HostAppModel::createQRInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->qr_.createInvitation();
}

void HostAppModel::cancelQRInvitation() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->qr_.cancelInvitation();
}

void HostAppModel::setStatusMessage(std::string text) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // There is one status text and each call replaces it, so when several steps report, the last
    // one is what the user sees.
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.statusMessage = std::move(text); });
}

void HostAppModel::setShowingPermissionSetup(bool showing) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.isShowingPermissionSetup = showing; });
}

void HostAppModel::setHasPresentedPermissionSetupThisLaunch(bool presented) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->publisher_.publish([&](HostPublishedState& state) {
        state.hasPresentedPermissionSetupThisLaunch = presented;
    });
}

ConnectionReadinessReport HostAppModel::connectionReadinessReport() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->readiness_.connectionReadinessReport();
}

HostPermissionSetupStep HostAppModel::currentPermissionSetupStep() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->readiness_.currentPermissionSetupStep();
}

bool HostAppModel::isConnectionSetupComplete() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->readiness_.isConnectionSetupComplete();
}

// Not const, because it refreshes the permissions before building the report.
PrivacySafeDiagnosticReport HostAppModel::makePrivacySafeDiagnosticReport() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Must come first: the report would otherwise describe grants as they stood at some earlier
    // refresh.
    parts_->readiness_.refreshPermissions();
    // receiverStreams_ can be dereferenced without a check because a null implementation stands in
    // when there are no video streams.
    return parts_->diagnostics_.makeReport(state(), *parts_->receiverStreams_);
}

std::string HostAppModel::proposedDiagnosticsFileName() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The time comes from the injected clock, so the proposed name follows whatever clock the
    // services were given.
    return diagnosticsFileName(parts_->services_.clock.wallNow());
}

// Returns true only when the report was built and written without an exception. Both outcomes also
// leave a status message.
bool HostAppModel::exportPrivacySafeDiagnostics(const std::filesystem::path& target) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    try {
        // The report is built inside the try as well, so a failure while collecting it is reported
        // in the same way as a failure to write the file.
        parts_->diagnostics_.exportReport(makePrivacySafeDiagnosticReport(), target);
    } catch (const std::exception& error) {
        setStatusMessage("진단 보고서를 저장하지 못했습니다: " + userErrorText(error));
        return false;
    }
    // Only the last part of the path is shown: a target of /a/b/report.json appears as
    // report.json.
    setStatusMessage("개인정보 보호 진단 보고서를 저장했습니다: " + target.filename().string());
    return true;
}

// Turns a recovery suggestion into either a direct step or an instruction to the user. The results
// of opening a folder or settings page are not passed on, as the method returns nothing.
void HostAppModel::performConnectionRecoveryAction(ConnectionRecoveryAction action) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // There is no default case, which lets compilers warn when a new action is added without being
    // handled here.
    switch (action) {
        case ConnectionRecoveryAction::none:
            return setStatusMessage("현재 연결 준비에 필요한 조치가 없습니다.");
        case ConnectionRecoveryAction::repairVirtualDisplayRuntime:
            // The message joins the text for the current compatibility code with advice to restart
            // the host in an X11 session that supports RandR 1.5.
            setStatusMessage(virtualDisplayCompatibilityMessage(
                                 parts_->services_.displays.runtimeCompatibilityCode()) +
                             " RandR 1.5를 지원하는 X11 세션에서 호스트를 다시 시작하세요.");
            parts_->permissionSetup_->openApplicationsFolder();
            return;
        case ConnectionRecoveryAction::openScreenCaptureSettings:
            // The second argument is the text for the case where the settings page cannot be
            // opened.
            parts_->permissionSetup_->openPrivacySettings("Privacy_ScreenCapture",
                                                          "화면 기록 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::openAccessibilitySettings:
            parts_->permissionSetup_->openPrivacySettings("Privacy_Accessibility",
                                                          "입력 제어 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::openLocalNetworkSettings:
            parts_->permissionSetup_->openPrivacySettings("Privacy_LocalNetwork",
                                                          "로컬 네트워크 설정을 열지 못했습니다.");
            return;
        case ConnectionRecoveryAction::enableNetworkDiscovery:
            // The policy is changed through the model's own setter, so this path and a choice made
            // in the settings behave alike. The message follows, so that it is the text left
            // standing.
            setConnectionPolicy(ConnectionPolicy::automatic);
            return setStatusMessage("네트워크와 USB를 함께 사용하는 자동 연결로 바꾸었습니다.");
        case ConnectionRecoveryAction::enableUSBConnections:
            // Sets the same policy as the network case, since automatic covers both routes. Only
            // the message differs.
            setConnectionPolicy(ConnectionPolicy::automatic);
            return setStatusMessage("USB를 포함한 자동 연결로 바꾸었습니다.");
        // Both actions come down to a new search, as the receiver has to be found before it can be
        // paired or resumed.
        case ConnectionRecoveryAction::refreshDiscovery:
        case ConnectionRecoveryAction::pairOrResumeTrustedDevice:
            return refreshReceivers();
        case ConnectionRecoveryAction::connectDiscoveredDevice:
            // No connection is made here: several receivers may be nearby, so the user is asked to
            // pick one from the list.
            return setStatusMessage("주변 수신 기기 목록에서 연결할 기기를 선택하세요.");
    }
}

bool HostAppModel::openKeychainAccess() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // GNOME's manager of Secret Service items, by a fixed name and no shell.
    const auto launched = parts_->services_.desktop != nullptr
                              ? parts_->services_.desktop->launch({"seahorse"})
                              : DesktopLauncher::Launch{
                                    -1, std::make_error_code(std::errc::no_such_file_or_directory)};
    // A missing desktop service was turned into a launch with a "no such file" error above, so
    // this one test covers that case and a failed launch alike. True means that the launch
    // reported no error, not that a window has appeared.
    if (!launched.error) return true;
    setStatusMessage("암호 및 키 앱을 열지 못했습니다.");
    return false;
}

bool HostAppModel::openApplicationsFolder() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->permissionSetup_->openApplicationsFolder();
}

bool HostAppModel::openPrivacySettings(std::string_view pane, const std::string& failureText) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    const bool opened = parts_->permissionSetup_->openPrivacySettings(pane, failureText);
    // The local network page is marked as opened only after it really opened. Opening
    // "Privacy_Accessibility", for instance, returns true without leaving a mark.
    if (opened && pane == "Privacy_LocalNetwork")
        parts_->permissionSetup_->markLocalNetworkSettingsOpened();
    return opened;
}

std::int32_t HostAppModel::runtimeCompatibilityCode() const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->services_.displays.runtimeCompatibilityCode();
}

void HostAppModel::presentPermissionSetupIfNeeded() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->permissionSetup_->presentPermissionSetupIfNeeded();
}

void HostAppModel::continuePermissionSetup() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->permissionSetup_->continuePermissionSetup();
}

void HostAppModel::requestScreenCapturePermission() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->permissionSetup_->requestScreenCapturePermission();
}

void HostAppModel::requestAccessibilityPermission() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->permissionSetup_->requestAccessibilityPermission();
}

void HostAppModel::refreshPermissionStatus() {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->permissionSetup_->refreshPermissionStatus();
}

bool HostAppModel::canChangeSessionMode(const DeviceID& receiver,
                                        DeviceSessionPreset preset) const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The answer describes this moment only and reserves nothing, so it can be out of date by the
    // time changeSessionMode() is called.
    return parts_->sessionModes_->canChangeSessionMode(receiver, preset);
}

void HostAppModel::changeSessionMode(const DeviceID& receiver, DeviceSessionPreset preset) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->sessionModes_->changeSessionMode(receiver, preset);
}

bool HostAppModel::isSpeakerRoleUpgradeAvailable(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->sessionModes_->isSpeakerRoleUpgradeAvailable(receiver);
}

void HostAppModel::requestSpeakerRoleUpgrade(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->sessionModes_->requestSpeakerRoleUpgrade(receiver);
}

bool HostAppModel::isSpeakerRolePreparationRetryAvailable(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    return parts_->sessionModes_->isSpeakerRolePreparationRetryAvailable(receiver);
}

void HostAppModel::retrySpeakerRolePreparation(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->sessionModes_->retrySpeakerRolePreparation(receiver);
}

void HostAppModel::handleDeviceSessionRoleUpgradeResult(
    const DeviceSessionRoleUpgradeResult& result, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The sender travels beside the result, so the controller knows which receiver delivered it.
    parts_->sessionModes_->handleDeviceSessionRoleUpgradeResult(result, sender);
}

void HostAppModel::markDeviceSessionRoleReady(const DeviceID& receiver, DeviceSessionRoles role) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // Attempts held for this receiver are released before the role is marked, so that whatever
    // readiness sets off does not find them still held. This happens for any role, not only the
    // speaker.
    parts_->reconnect_.releaseHeldAttempts(receiver);
    parts_->sessionModes_->markDeviceSessionRoleReady(receiver, role);
}

void HostAppModel::failSpeakerRolePreparation(DeviceSessionRoles roles, const DeviceID& receiver,
                                              DeviceSessionConnectionFailure failure) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->sessionModes_->failSpeakerRolePreparation(roles, receiver, failure);
}

void HostAppModel::saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    parts_->sessionModes_->saveConfirmedSpeakerIdentificationPlan(plan);
}

// Replaces the whole list and then tells the head pointer controller what the list was before.
void HostAppModel::setConnectedDisplays(std::vector<ConnectedDisplaySummary> displays) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // This has to be a copy, because the publish below overwrites the list in the state.
    std::vector<ConnectedDisplaySummary> previous = state().connectedDisplays;
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.connectedDisplays = std::move(displays); });
    // Called after the publish, so the old list arrives as the argument while the state already
    // holds the new one. Going from A and B to B alone, the difference between the two shows that
    // A has left.
    parts_->headPointer_.connectedDisplaysChanged(previous);
}

void HostAppModel::setConnectedDeviceSessions(std::vector<ConnectedDeviceSessionSummary> sessions) {
    QUORVEL_ASSERT_ON_QUEUE(parts_->services_.mainActor);
    // The sessions are replaced as a whole too, so a caller must pass the full list and not just
    // the entries that changed.
    parts_->publisher_.publish(
        [&](HostPublishedState& state) { state.connectedDeviceSessions = std::move(sessions); });
}

}  // namespace quorvel
