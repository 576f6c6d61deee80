#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "app/model/host_state_publisher.hpp"
#include "app/model/settings/host_setting.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

struct HostSettingTable;

// Keeps the host's settings. Reads every stored setting once at launch, stores
// each change and runs what a change does; the rows of HostSettingTable say,
// per setting, its key, default, load rule, when it is stored and what a
// change does, and this class only runs them. A change is handled after the
// new value is published, with the previous value, and a stored value loaded
// at launch goes the same way with the default as the previous value. What a
// change means to other controllers goes out through `Reactions`. Main actor
// only.
class HostSettings {
public:
    // What a change does elsewhere; the model wires each to its controller.
    struct Reactions {
        std::function<void(ConnectionPolicy)> connectionPolicyChanged;
        std::function<void(bool enabled)> automaticReconnectEnabledChanged;
        std::function<void()> automaticReconnectWindowChanged;
        std::function<void()> activeConnectionTimeoutChanged;
        // Touch or accessory input was assigned; `enabled` is the new value.
        std::function<void(bool enabled)> inputSwitchChanged;
    };

    HostSettings(UserDefaults& defaults, HostStatePublisher& publisher, Reactions reactions);
    HostSettings(const HostSettings&) = delete;
    HostSettings& operator=(const HostSettings&) = delete;

    // Reads the stored settings in the table's order, then reports a settings
    // file that could not be read or written in the status line.
    void load();

    template <typename V>
    void set(const HostSetting<V>& setting, V value) {
        V previous = publisher_.state().*setting.member;
        if (setting.accept) {
            auto accepted = setting.accept(previous, value);
            if (!accepted) return;
            value = *accepted;
        }
        publisher_.publish([&](HostPublishedState& state) { state.*setting.member = value; });
        didChange(setting, previous);
    }

private:
    friend struct HostSettingTable;

    template <typename V>
    void didChange(const HostSetting<V>& setting, V previous) {
        V value = publisher_.state().*setting.member;
        if (setting.store != SettingStore::onEveryAssignment && value == previous) return;
        if (setting.refuse) {
            if (auto refusal = (this->*setting.refuse)(value)) {
                publisher_.publish(
                    [&](HostPublishedState& state) { state.*setting.member = refusal->kept; });
                didChange(setting, value);
                if (!refusal->statusMessage.empty()) setStatusMessage(refusal->statusMessage);
                return;
            }
        }
        if (setting.store != SettingStore::never) {
            defaults_.set(setting.key, storedForm(value));
            reportPersistenceProblem();
        }
        if (setting.didChange) (this->*setting.didChange)(value);
    }

    template <typename V>
    void loadStored(const HostSetting<V>& setting) {
        if (!setting.load) return set(setting, setting.defaultValue);
        if (auto value = setting.load(defaults_, setting.key)) set(setting, *value);
    }

    void setStatusMessage(std::string_view text);
    // A store that could not save a change says so in the status line once.
    void reportPersistenceProblem();

    // The rules and handlers that rows of the table name.
    std::optional<SettingRefusal<DeviceSessionPreset>> refuseInputControllerPreset(
        DeviceSessionPreset preset) const;
    std::optional<SettingRefusal<bool>> refuseBetaOffWithThreeMediaSessions(bool enabled) const;
    void multiReceiverBetaDidChange(bool enabled);
    void connectionPolicyDidChange(ConnectionPolicy policy);
    void automaticReconnectEnabledDidChange(bool enabled);
    void automaticReconnectWindowDidChange(TrustedReconnectWindow window);
    void activeConnectionTimeoutDidChange(ActiveConnectionTimeout timeout);
    void inputSwitchDidChange(bool enabled);

    UserDefaults& defaults_;
    HostStatePublisher& publisher_;
    Reactions reactions_;
};

}  // namespace quorvel
