/*
 * Supplies the rules and handlers that the setting rows point to, and runs the rows at launch. A
 * stored value passes its load rule, then goes through `set` like a change made by the user: it is
 * published first, then refused or stored, then handled. Handlers may therefore read the publisher
 * and find the new value there. Because loading can already run reactions, whatever they reach
 * must be ready before `load` is called.
 */
#include "app/model/settings/host_settings.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/model/settings/host_setting_table.hpp"
#include "app/model/summaries/host_summaries.hpp"

namespace quorvel {
namespace {

// For example, -0.2 gives 0.0 and 1.3 gives 1.0.
double clampIntoUnit(double volume) {
    if (!(volume > 0.0)) return 0.0;  // also what a NaN compares as
    return std::min(volume, 1.0);
}

constexpr double kVolumeStep = 0.0005;

}  // namespace

// The table overwrites the members' `{}` initialisers, so a member without a row would stay at its
// zero value.
HostSettingValues::HostSettingValues() {
    HostSettingTable::forEach(
        [this](const auto& setting) { this->*setting.member = setting.defaultValue; });
}

std::optional<bool> setting_load::boolean(const UserDefaults& defaults, std::string_view key) {
    return defaults.boolean(key);
}

// An absent number stays absent, which makes `loadStored` skip the assignment and leave the
// default in place.
std::optional<double> setting_load::clampedVolume(const UserDefaults& defaults,
                                                  std::string_view key) {
    auto value = defaults.number(key);
    if (!value) return std::nullopt;
    return clampIntoUnit(*value);
}

// Clamping comes before the comparison, so at 1.0 a proposed 1.4 counts as no move. From 0.7, a
// proposed 0.7003 is dropped and 0.71 is taken. Loading passes here too: a stored 0.7003 leaves
// the default 0.7.
std::optional<double> setting_accept::volumeStep(double current, double proposed) {
    if (!std::isfinite(proposed)) return std::nullopt;
    double clamped = clampIntoUnit(proposed);
    if (std::fabs(clamped - current) <= kVolumeStep) return std::nullopt;
    // The 30 ms debounced broadcast to the playing group belongs to the
    // program-audio orchestration; no group plays before it exists.
    return clamped;
}

HostSettings::HostSettings(UserDefaults& defaults, HostStatePublisher& publisher,
                           Reactions reactions)
    : defaults_(defaults), publisher_(publisher), reactions_(std::move(reactions)) {}

void HostSettings::load() {
    HostSettingTable::forEach([this](const auto& setting) { loadStored(setting); });
    // Asked for after the rows have run, since loading a value that differs from its default also
    // writes it back.
    std::string problem = defaults_.persistenceProblem();
    publisher_.publish([&](HostPublishedState& state) {
        state.settingsProblem = problem;
        if (!problem.empty()) state.statusMessage = problem;
    });
}

void HostSettings::reportPersistenceProblem() {
    std::string problem = defaults_.persistenceProblem();
    // The last published problem is the memory that keeps repeated failed writes from showing the
    // same text again.
    if (problem.empty() || problem == publisher_.state().settingsProblem) return;
    publisher_.publish([&](HostPublishedState& state) {
        state.settingsProblem = problem;
        state.statusMessage = problem;
    });
}

void HostSettings::setStatusMessage(std::string_view text) {
    publisher_.publish([text](HostPublishedState& state) { state.statusMessage = text; });
}

std::optional<SettingRefusal<DeviceSessionPreset>> HostSettings::refuseInputControllerPreset(
    DeviceSessionPreset preset) const {
    if (preset != DeviceSessionPreset::inputController) return std::nullopt;
    // The empty message leaves the status line alone. `didChange` then runs again for displayOnly
    // and stores it.
    return SettingRefusal<DeviceSessionPreset>{DeviceSessionPreset::displayOnly, {}};
}

// Refusing publishes true again and runs `didChange` for it, which stores true and shows the
// switched-on text. The message returned here is set after that, so it is the one that remains.
std::optional<SettingRefusal<bool>> HostSettings::refuseBetaOffWithThreeMediaSessions(
    bool enabled) const {
    if (enabled || mediaSessionCount(publisher_.state()) < 3) return std::nullopt;
    return SettingRefusal<bool>{
        true,
        "3대 이상이 연결된 동안에는 베타 연결을 끌 수 없습니다. 먼저 3·4번째 기기를 안전하게 "
        "종료하세요."};
}

void HostSettings::multiReceiverBetaDidChange(bool enabled) {
    if (enabled) {
        setStatusMessage(
            "3·4대 베타 연결을 켰습니다. 2대 초과 구성은 초기 출시의 우선 지원·검증 범위가 "
            "아닙니다.");
    } else {
        setStatusMessage("화면·오디오 1·2대 우선 지원·검증 범위로 돌아왔습니다.");
    }
}

void HostSettings::connectionPolicyDidChange(ConnectionPolicy policy) {
    if (reactions_.connectionPolicyChanged) reactions_.connectionPolicyChanged(policy);
}

void HostSettings::automaticReconnectEnabledDidChange(bool enabled) {
    if (reactions_.automaticReconnectEnabledChanged) {
        reactions_.automaticReconnectEnabledChanged(enabled);
    }
}

// Only the fact of the change goes out; the new window is already published by now.
void HostSettings::automaticReconnectWindowDidChange(TrustedReconnectWindow) {
    if (reactions_.automaticReconnectWindowChanged) reactions_.automaticReconnectWindowChanged();
}

void HostSettings::activeConnectionTimeoutDidChange(ActiveConnectionTimeout) {
    if (reactions_.activeConnectionTimeoutChanged) reactions_.activeConnectionTimeoutChanged();
}

// Both input rows use onEveryAssignment, so this also runs when the assigned value equals the old
// one.
void HostSettings::inputSwitchDidChange(bool enabled) {
    if (reactions_.inputSwitchChanged) reactions_.inputSwitchChanged(enabled);
}

}  // namespace quorvel
