/*
 * Applies the host's settings and keeps them in the stored defaults. A typical setter writes the
 * new value into state_, publishes it, then calls its DidChange handler, which reads state_ again
 * to save the value and run the side effects. Handlers that receive the previous value return
 * early when nothing changed, so the setter must capture that value before it assigns.
 * loadSettings feeds stored values through the same setters. The volume and the pairing code have
 * no handler: their setters bring the value into its valid form first and then publish.
 */
#include <algorithm>
#include <cmath>

#include "app/model/host_app_model.hpp"
#include "app/model/host_settings_keys.hpp"

namespace quorvel {
namespace {

namespace keys = host_settings_keys;

// A stored enumeration applies only when its text is a case name exactly.
template <typename Enum>
std::optional<Enum> storedCase(const UserDefaults& defaults, std::string_view key) {
    // A missing key and a text that matches no case both come back as nullopt, so the caller keeps
    // the default in state_ in either case.
    auto text = defaults.string(key);
    if (!text) return std::nullopt;
    return caseFromName<Enum>(*text);
}

// Limits a volume to 0.0 through 1.0: -0.2 gives 0.0, 1.7 gives 1.0, and 0.4 passes unchanged. The
// negated comparison matters, because a plain `volume <= 0.0` test would let a NaN through to
// std::min.
double clampedVolume(double volume) {
    if (!(volume > 0.0)) return 0.0;  // also what a NaN would compare as
    return std::min(volume, 1.0);
}

// Smallest change of volume that counts. From 0.5, a request for 0.5004 is dropped and one for
// 0.501 is taken.
constexpr double kVolumeStep = 0.0005;

}  // namespace

// Runs the stored settings through the setters one by one. A key that is absent, or an enumeration
// text that is not recognised, leaves the default in place. Because the handlers run too, loading
// can publish, write a value back and set a status message.
void HostAppModel::loadSettings() {
    auto& defaults = services_.defaults;

    // Each stored value goes through its setter, so its change handler runs
    // with the default as the previous value, as for a change by the user.
    if (auto value = defaults.boolean(keys::automaticReconnectEnabled)) {
        setAutomaticReconnectEnabled(*value);
    }
    if (auto value = storedCase<TrustedReconnectWindow>(defaults, keys::automaticReconnectWindow)) {
        setAutomaticReconnectWindow(*value);
    }
    if (auto value = storedCase<ActiveConnectionTimeout>(defaults, keys::activeConnectionTimeout)) {
        setActiveConnectionTimeout(*value);
    }
    if (auto value = storedCase<ConnectionPolicy>(defaults, keys::connectionPolicy)) {
        setConnectionPolicy(*value);
    }
    if (auto value = storedCase<DeviceSessionPreset>(defaults, keys::newDeviceSessionPreset)) {
        // The retired preset is replaced before the setter sees it, so it does not appear in
        // published state even for a moment while loading.
        setNewDeviceSessionPreset(*value == DeviceSessionPreset::inputController
                                      ? DeviceSessionPreset::displayOnly
                                      : *value);
    }
    if (auto value = defaults.boolean(keys::multiReceiverBetaEnabled)) {
        setMultiReceiverBetaEnabled(*value);
    }
    if (auto value = defaults.boolean(keys::includesMacLocalSpeaker)) {
        // This flag and the ambience flag below are assigned directly: no handler runs, nothing is
        // written back, and no publish follows from the assignment itself.
        state_.includesMacLocalSpeaker = *value;
    }
    if (auto value = defaults.boolean(keys::automaticAmbienceAdaptiveEnabled)) {
        state_.automaticAmbienceAdaptiveEnabled = *value;
    }
    if (auto value = defaults.boolean(keys::touchInputEnabled)) setTouchInputEnabled(*value);
    if (auto value = defaults.boolean(keys::accessoryInputEnabled)) {
        setAccessoryInputEnabled(*value);
    }
    if (auto value = storedCase<StreamQualityProfile>(defaults, keys::defaultQualityProfile)) {
        setDefaultQualityProfile(*value);
    }
    if (auto value = defaults.number(keys::programAudioVolume)) {
        // The clamp comes before the setter because the setter ignores values that are not finite.
        // A stored infinity therefore loads as 1.0 and a stored NaN as 0.0, instead of leaving the
        // default.
        setProgramAudioVolume(clampedVolume(*value));
    }
    // The automatic skin switch is never carried over from an earlier launch.
    state_.programAudioAutoSkinMode = AutoMaterialSkinMode::recommendOnly;
    // The stored text is overwritten as well, so storage agrees with the mode just forced into
    // state_.
    defaults.set(keys::programAudioAutoSkinMode,
                 std::string(caseName(AutoMaterialSkinMode::recommendOnly)));
}

void HostAppModel::setProgramAudioVolume(double volume) {
    // A value that is not a number changes nothing.
    if (!std::isfinite(volume)) return;
    double clamped = clampedVolume(volume);
    // The comparison is with the last accepted value, not the last requested one, so a slow drag
    // still gets through: from 0.5, a request for 0.5003 is dropped, but 0.5006 is 0.0006 away and
    // is stored. It also spares a write and a render for tiny moves.
    if (std::fabs(clamped - state_.programAudioVolume) <= kVolumeStep) return;
    state_.programAudioVolume = clamped;
    services_.defaults.set(keys::programAudioVolume, clamped);
    publish();
    // The 30 ms debounced broadcast to the playing group arrives with the
    // program-audio orchestration; no group can play before it exists.
}

void HostAppModel::setDefaultQualityProfile(StreamQualityProfile profile) {
    state_.defaultQualityProfile = profile;
    publish();
    defaultQualityProfileDidChange();
}

// Saves without comparing, so choosing the same profile again writes the same text again.
void HostAppModel::defaultQualityProfileDidChange() {
    services_.defaults.set(keys::defaultQualityProfile,
                           std::string(caseName(state_.defaultQualityProfile)));
}

void HostAppModel::setTouchInputEnabled(bool enabled) {
    state_.touchInputEnabled = enabled;
    publish();
    touchInputEnabledDidChange();
}

// The new flag must already be in state_, since each step reads it from there. The guidance is
// recomputed because its accessibility text depends on whether touch or accessory input is on; it
// may publish a second time if that text changes.
void HostAppModel::touchInputEnabledDidChange() {
    services_.defaults.set(keys::touchInputEnabled, state_.touchInputEnabled);
    if (!state_.touchInputEnabled) releaseRemoteTouchLease();
    refreshRemoteInputGrants();
    updatePermissionGuidance();
}

void HostAppModel::setAccessoryInputEnabled(bool enabled) {
    state_.accessoryInputEnabled = enabled;
    publish();
    accessoryInputEnabledDidChange();
}

void HostAppModel::accessoryInputEnabledDidChange() {
    services_.defaults.set(keys::accessoryInputEnabled, state_.accessoryInputEnabled);
    // Touch and accessory input share one lease generation, so switching accessory input off also
    // ends the lease while touch input stays on.
    if (!state_.accessoryInputEnabled) releaseRemoteTouchLease();
    refreshRemoteInputGrants();
    updatePermissionGuidance();
}

void HostAppModel::releaseRemoteTouchLease() {
    // A lease timer of an earlier generation finds a different one and does
    // nothing. Releasing held input belongs to the remote input executor.
    ++remoteTouchLeaseGeneration_;
}

void HostAppModel::refreshRemoteInputGrants() {
    // Grants are issued by the input orchestration to the receivers that
    // asked for input; none can have asked while the host does not run.
    if (!isRunning_) return;
}

void HostAppModel::setNewDeviceSessionPreset(DeviceSessionPreset preset) {
    DeviceSessionPreset previous = state_.newDeviceSessionPreset;
    state_.newDeviceSessionPreset = preset;
    publish();
    newDeviceSessionPresetDidChange(previous);
}

// Turns the retired inputController choice into displayOnly and saves the result. From audioOnly,
// choosing inputController sets state_ to displayOnly and calls this handler again with
// inputController as previous; that inner call sees a difference, stores displayOnly and ends the
// recursion after one level. The retired name is therefore not written to the defaults here.
void HostAppModel::newDeviceSessionPresetDidChange(DeviceSessionPreset previous) {
    if (state_.newDeviceSessionPreset == previous) return;
    if (state_.newDeviceSessionPreset == DeviceSessionPreset::inputController) {
        state_.newDeviceSessionPreset = DeviceSessionPreset::displayOnly;
        publish();
        newDeviceSessionPresetDidChange(DeviceSessionPreset::inputController);
        return;
    }
    services_.defaults.set(keys::newDeviceSessionPreset,
                           std::string(caseName(state_.newDeviceSessionPreset)));
}

void HostAppModel::setMultiReceiverBetaEnabled(bool enabled) {
    bool previous = state_.multiReceiverBetaEnabled;
    state_.multiReceiverBetaEnabled = enabled;
    publish();
    multiReceiverBetaEnabledDidChange(previous);
}

void HostAppModel::multiReceiverBetaEnabledDidChange(bool previous) {
    if (state_.multiReceiverBetaEnabled == previous) return;
    // Switching off is refused while three or more sessions have an active display or audio role;
    // calibration sensors do not count towards the three. Two such sessions allow it.
    if (!state_.multiReceiverBetaEnabled && mediaSessionCount() >= 3) {
        state_.multiReceiverBetaEnabled = true;
        publish();
        // Passing false makes the inner call see a change, so it stores true and sets the
        // switched-on message. The refusal text has to be set after it, or that message would
        // replace the explanation.
        multiReceiverBetaEnabledDidChange(false);
        setStatusMessage(
            "3대 이상이 연결된 동안에는 베타 연결을 끌 수 없습니다. 먼저 3·4번째 기기를 안전하게 "
            "종료하세요.");
        return;
    }
    services_.defaults.set(keys::multiReceiverBetaEnabled, state_.multiReceiverBetaEnabled);
    if (state_.multiReceiverBetaEnabled) {
        setStatusMessage(
            "3·4대 베타 연결을 켰습니다. 2대 초과 구성은 초기 출시의 우선 지원·검증 범위가 "
            "아닙니다.");
    } else {
        setStatusMessage("화면·오디오 1·2대 우선 지원·검증 범위로 돌아왔습니다.");
    }
}

void HostAppModel::setConnectionPolicy(ConnectionPolicy policy) {
    ConnectionPolicy previous = state_.connectionPolicy;
    state_.connectionPolicy = policy;
    publish();
    connectionPolicyDidChange(previous);
}

void HostAppModel::connectionPolicyDidChange(ConnectionPolicy previous) {
    if (state_.connectionPolicy == previous) return;
    // A running browser takes the new policy at once. Without one the policy is just saved and
    // stays in state_.
    if (isRunning_ && browser_) browser_->setPolicy(state_.connectionPolicy);
    services_.defaults.set(keys::connectionPolicy, std::string(caseName(state_.connectionPolicy)));
}

void HostAppModel::setAutomaticReconnectEnabled(bool enabled) {
    bool previous = state_.automaticReconnectEnabled;
    state_.automaticReconnectEnabled = enabled;
    publish();
    automaticReconnectEnabledDidChange(previous);
}

void HostAppModel::automaticReconnectEnabledDidChange(bool previous) {
    if (state_.automaticReconnectEnabled == previous) return;
    services_.defaults.set(keys::automaticReconnectEnabled, state_.automaticReconnectEnabled);
    if (state_.automaticReconnectEnabled) {
        // Switching on gives every paused receiver a fresh start. Switching off keeps the
        // suppressed set but cancels the waiting tasks and forgets the receiver being reconnected.
        state_.automaticReconnectSuppressed.clear();
        publish();
    } else {
        automaticReconnectTasks_.cancelAll();
        activeAutomaticReconnectID_.reset();
    }
}

// Stops reconnecting to one receiver without touching the others: its waiting task and attempt
// record go, and its ID joins the suppressed set. Repeated calls are harmless, and publish runs
// just for the first insertion.
void HostAppModel::suppressAutomaticReconnect(const DeviceID& receiver) {
    automaticReconnectTasks_.cancel(receiver);
    automaticReconnectAttempts_.erase(receiver);
    if (state_.automaticReconnectSuppressed.insert(receiver).second) publish();
}

void HostAppModel::setAutomaticReconnectWindow(TrustedReconnectWindow window) {
    TrustedReconnectWindow previous = state_.automaticReconnectWindow;
    state_.automaticReconnectWindow = window;
    publish();
    automaticReconnectWindowDidChange(previous);
}

void HostAppModel::automaticReconnectWindowDidChange(TrustedReconnectWindow previous) {
    if (state_.automaticReconnectWindow == previous) return;
    services_.defaults.set(keys::automaticReconnectWindow,
                           std::string(caseName(state_.automaticReconnectWindow)));
}

void HostAppModel::setActiveConnectionTimeout(ActiveConnectionTimeout timeout) {
    ActiveConnectionTimeout previous = state_.activeConnectionTimeout;
    state_.activeConnectionTimeout = timeout;
    publish();
    activeConnectionTimeoutDidChange(previous);
}

void HostAppModel::activeConnectionTimeoutDidChange(ActiveConnectionTimeout previous) {
    if (state_.activeConnectionTimeout == previous) return;
    services_.defaults.set(keys::activeConnectionTimeout,
                           std::string(caseName(state_.activeConnectionTimeout)));
}

// Formatting happens before publish, so observers see the grouped code and not the raw text.
void HostAppModel::setPairingCode(std::string code) {
    state_.pairingCode = std::move(code);
    normalizePairingCode();
    publish();
}

void HostAppModel::normalizePairingCode() {
    std::string formatted = formatPairingCode(state_.pairingCode);
    if (formatted != state_.pairingCode) state_.pairingCode = std::move(formatted);
}

// Builds the display form of a code. "12-34567" becomes "123 456": the dash is skipped, the blank
// is added when the 4 arrives, and the 7 is dropped. "123" stays without a trailing blank.
// Formatting an already formatted code gives the same text, so it can run on each edit.
std::string HostAppModel::formatPairingCode(std::string_view text) {
    // Digits only, at most six, with one blank after the third once a fourth follows.
    std::string formatted;
    std::size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || digits == 6) continue;
        if (digits == 3) formatted.push_back(' ');
        formatted.push_back(c);
        ++digits;
    }
    return formatted;
}

}  // namespace quorvel
