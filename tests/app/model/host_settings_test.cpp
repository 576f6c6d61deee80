/*
 * Checks the host settings table as a whole: what loading, changing and reassigning a setting does
 * to the published state, to the stored defaults and to the reactions. Most tests walk every table
 * entry with HostSettingTable::forEach and derive their expectations from the entry's own load,
 * store and accept properties, so a new entry is covered as soon as it is in the table. Writes and
 * reactions are counted by the harness, which is built anew for each entry where counts must not
 * mix. The last test runs a whole model over a real file and compares the text it leaves behind.
 */
#include "app/model/settings/host_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/model/settings/host_setting_table.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "host_app_model_fixture.hpp"
#include "hostkit/settings/file_user_defaults.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace keys = host_settings_keys;

// Counts the writes of every key.
class CountingDefaults final : public UserDefaults {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override {
        return values.object(key);
    }
    // Only writes made through this object are counted. Tests seed stored values through the
    // values member instead, so their own preparation does not show up as a write.
    void set(std::string_view key, DefaultsValue value) override {
        ++writes[std::string(key)];
        values.set(key, std::move(value));
    }
    void remove(std::string_view key) override { values.remove(key); }
    std::vector<std::string> keysWithPrefix(std::string_view prefix) const override {
        return values.keysWithPrefix(prefix);
    }

    InMemoryUserDefaults values;
    std::map<std::string, int> writes;
};

// Settings on their own, with the reactions the model would wire counted.
struct SettingsHarness {
    // The order of these members matters: settings is initialised last because it takes defaults
    // and publisher, and its reactions write into the map above it.
    ManualTaskRunner mainActor;
    CountingDefaults defaults;
    HostStatePublisher publisher{mainActor};
    std::map<std::string, int> reactions;
    HostSettings settings{defaults, publisher, recordingReactions()};

    // The callbacks capture this, so a harness must stay where it was built; a copy would go on
    // counting into the original.
    HostSettings::Reactions recordingReactions() {
        HostSettings::Reactions r;
        r.connectionPolicyChanged = [this](ConnectionPolicy) { ++reactions["policy"]; };
        r.automaticReconnectEnabledChanged = [this](bool) { ++reactions["reconnect"]; };
        r.inputSwitchChanged = [this](bool) { ++reactions["input"]; };
        return r;
    }
    // Adds up all names, so a reaction that fires under the wrong name still counts; comparing the
    // total with reactionsOf() checks how many ran, not which.
    int reactionCount() const {
        int total = 0;
        for (const auto& [name, count] : reactions) total += count;
        return total;
    }
};

// A value of the setting's type other than its default, which the setting
// keeps: the first other case (no setting refuses that one).
template <typename V>
V otherValue(const HostSetting<V>& setting) {
    // The type picks the value: a bool is flipped, a double becomes 0.25, which works only for a
    // default other than 0.25, and an enum takes its first case that is not the default.
    if constexpr (std::is_same_v<V, bool>) {
        return !setting.defaultValue;
    } else if constexpr (std::is_same_v<V, double>) {
        return 0.25;
    } else {
        for (V value : allCases<V>()) {
            if (value != setting.defaultValue) return value;
        }
        return setting.defaultValue;
    }
}

// A stored value of the wrong kind for the setting.
template <typename V>
DefaultsValue wrongKind() {
    // Booleans and doubles get text that looks like a valid value, "true" or "0.3", so a loader
    // that parsed strings would be caught. The remaining types, which are stored as strings, get a
    // boolean.
    if constexpr (std::is_same_v<V, bool>) {
        return DefaultsValue("true");
    } else if constexpr (std::is_same_v<V, double>) {
        return DefaultsValue("0.3");
    } else {
        return DefaultsValue(true);
    }
}

// The number of reactions one change of this key should cause. The touch and accessory switches
// share a single callback, so each of them gives 1. A new setting with a reaction has to be added
// here.
int reactionsOf(std::string_view key) {
    if (key == keys::connectionPolicy || key == keys::automaticReconnectEnabled ||
        key == keys::touchInputEnabled || key == keys::accessoryInputEnabled) {
        return 1;
    }
    return 0;
}

TEST(HostSettingTable, NothingStoredKeepsEveryDefaultAndWritesOnlyTheResetKey) {
    SettingsHarness h;
    h.settings.load();
    HostSettingTable::forEach([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        EXPECT_EQ(h.publisher.state().*setting.member, setting.defaultValue);
        // Indexing the map yields 0 for a key that was never written, so no separate lookup is
        // needed.
        const int writes = h.defaults.writes[std::string(setting.key)];
        // An entry that is not loaded is instead written once with its default during load(),
        // which replaces whatever an earlier run had stored.
        EXPECT_EQ(writes, setting.load ? 0 : 1);
    });
    EXPECT_EQ(h.defaults.string(keys::programAudioAutoSkinMode), "recommendOnly");
}

TEST(HostSettingTable, AStoredValueOfTheWrongKindKeepsTheDefaultAndStaysStored) {
    HostSettingTable::forEach([&](const auto& setting) {
        using V = typename std::decay_t<decltype(setting)>::Value;
        // Entries that are not loaded are skipped, because load() overwrites their stored value
        // and it could not stay as seeded.
        if (!setting.load) return;
        SCOPED_TRACE(std::string(setting.key));
        SettingsHarness h;
        h.defaults.values.set(setting.key, wrongKind<V>());
        h.settings.load();
        EXPECT_EQ(h.publisher.state().*setting.member, setting.defaultValue);
        // The unusable value is left in place rather than replaced by the default, and falling
        // back to the default counts as no change, so no reaction runs.
        EXPECT_EQ(h.defaults.object(setting.key), wrongKind<V>());
        EXPECT_EQ(h.reactionCount(), 0);
    });
}

TEST(HostSettingTable, AChangeIsStoredAndHandledOnce) {
    HostSettingTable::forEach([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        SettingsHarness h;
        h.settings.load();
        // Loading can itself write a key, as the reset entry does, so the counters start from zero
        // only after load().
        h.defaults.writes.clear();
        h.reactions.clear();
        auto value = otherValue(setting);
        h.settings.set(setting, value);
        EXPECT_EQ(h.publisher.state().*setting.member, value);
        const int writes = h.defaults.writes[std::string(setting.key)];
        // A setting with SettingStore::never still changes the published state and still reacts;
        // it just leaves no write.
        EXPECT_EQ(writes, setting.store == SettingStore::never ? 0 : 1);
        if (setting.store != SettingStore::never) {
            EXPECT_EQ(h.defaults.object(setting.key), storedForm(value));
        }
        EXPECT_EQ(h.reactionCount(), reactionsOf(setting.key));
    });
}

TEST(HostSettingTable, AStoredValueLoadsAsAChangeFromTheDefault) {
    HostSettingTable::forEach([&](const auto& setting) {
        if (!setting.load) return;
        SCOPED_TRACE(std::string(setting.key));
        SettingsHarness h;
        auto value = otherValue(setting);
        h.defaults.values.set(setting.key, storedForm(value));
        h.settings.load();
        EXPECT_EQ(h.publisher.state().*setting.member, value);
        // Loading a value that differs from the default runs the same reactions as a change made
        // by hand, so whatever is wired to them must be ready before load().
        EXPECT_EQ(h.reactionCount(), reactionsOf(setting.key));
    });
}

// Assigning the value a setting already has: a setting stored on every
// assignment writes and reacts again, one stored on change does neither.
TEST(HostSettingTable, AnUnchangedAssignmentFollowsTheStoreRule) {
    HostSettingTable::forEach([&](const auto& setting) {
        SCOPED_TRACE(std::string(setting.key));
        SettingsHarness h;
        h.settings.load();
        h.defaults.writes.clear();
        h.reactions.clear();
        h.settings.set(setting, setting.defaultValue);
        // An entry with an accept rule does not repeat the write even when its store rule is
        // onEveryAssignment, so both properties decide.
        const bool again = setting.store == SettingStore::onEveryAssignment && !setting.accept;
        EXPECT_EQ(h.defaults.writes[std::string(setting.key)], again ? 1 : 0);
        EXPECT_EQ(h.reactionCount(), again ? reactionsOf(setting.key) : 0);
    });
}

TEST(HostSettingTable, TouchInputOffReleasesHeldInputOnlyWhenTurnedOff) {
    ManualTaskRunner mainActor;
    InMemoryUserDefaults defaults;
    HostStatePublisher publisher(mainActor);
    std::vector<bool> seen;
    HostSettings::Reactions reactions;
    reactions.inputSwitchChanged = [&](bool enabled) { seen.push_back(enabled); };
    HostSettings settings(defaults, publisher, std::move(reactions));
    settings.set(HostSettingTable::touchInputEnabled, false);
    settings.set(HostSettingTable::touchInputEnabled, true);
    settings.set(HostSettingTable::accessoryInputEnabled, true);
    // The callback runs in both directions and for both switches, carrying the new value. Whoever
    // wires it has to look at that value to act only on switching off.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
}

// What earlier releases wrote for this launch and these changes, byte for
// byte: a user's settings file must read the same after an update.
TEST(HostSettingTable, TheStoredFileIsWhatEarlierReleasesWrote) {
    // The random part of the name keeps runs that overlap from sharing a folder.
    auto folder = std::filesystem::temp_directory_path() /
                  ("quorvel-settings-" + Uuid::random().lowercasedString());
    std::filesystem::create_directories(folder);
    const auto file = folder / "defaults.json";
    {
        // The inner scope ends the seeding object before another one opens the same file. The seed
        // mixes values that will be changed, a string where a boolean belongs, and a speaker
        // setting that nothing below touches and that must survive.
        FileUserDefaults seed(file);
        seed.set(keys::deviceID, "6F9619FF-8B86-D011-B42D-00C04FC964FF");
        seed.set(keys::connectionPolicy, "UsbOnly");
        seed.set(keys::defaultQualityProfile, "Quality");
        seed.set(keys::newDeviceSessionPreset, "inputController");
        seed.set(keys::programAudioVolume, 1.7);
        seed.set(keys::programAudioAutoSkinMode, "automaticWithUserConsent");
        seed.set(keys::multiReceiverBetaEnabled, true);
        seed.set(keys::includesMacLocalSpeaker, true);
        seed.set(keys::touchInputEnabled, "no");
    }
    {
        // Declared before the harness and the model, so it is destroyed after both of them; the
        // harness only holds a pointer to it.
        FileUserDefaults defaults(file);
        testing::ModelHarness harness;
        harness.defaults = &defaults;
        auto model = harness.makeModel();
        model->setDefaultQualityProfile(StreamQualityProfile::automatic);
        // This assignment leaves the stored "UsbOnly" as it was, whereas the quality profile
        // assigned just above does replace its stored "Quality".
        model->setConnectionPolicy(ConnectionPolicy::automatic);
        model->setTouchInputEnabled(true);
        model->setAccessoryInputEnabled(false);
        model->setNewDeviceSessionPreset(DeviceSessionPreset::inputController);
        model->setAutomaticReconnectWindow(TrustedReconnectWindow::oneDay);
        model->setActiveConnectionTimeout(ActiveConnectionTimeout::oneHour);
        model->setAutomaticReconnectEnabled(false);
        model->setProgramAudioVolume(0.25);
        model->setMultiReceiverBetaEnabled(false);
        harness.settle();
    }
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The text is already in memory, so the folder can go before the comparison and a mismatch
    // leaves nothing behind.
    std::filesystem::remove_all(folder);
    // Whitespace, key order and the final newline all count. The consent mode seeded as
    // automaticWithUserConsent comes out as recommendOnly, and the preset comes out as displayOnly
    // although inputController was both seeded and assigned.
    EXPECT_EQ(text.str(), R"({
  "version": 1,
  "values": {
    "Quorvel.Host.AccessoryInputEnabled": {
      "bool": false
    },
    "Quorvel.Host.ActiveConnectionTimeout.v1": {
      "string": "oneHour"
    },
    "Quorvel.Host.AutomaticReconnectEnabled.v1": {
      "bool": false
    },
    "Quorvel.Host.AutomaticReconnectWindow.v1": {
      "string": "oneDay"
    },
    "Quorvel.Host.ConnectionPolicy": {
      "string": "UsbOnly"
    },
    "Quorvel.Host.DefaultQualityProfile": {
      "string": "automatic"
    },
    "Quorvel.Host.DeviceID": {
      "string": "6F9619FF-8B86-D011-B42D-00C04FC964FF"
    },
    "Quorvel.Host.IncludesMacLocalSpeaker.v1": {
      "bool": true
    },
    "Quorvel.Host.MultiReceiverBetaEnabled.v1": {
      "bool": false
    },
    "Quorvel.Host.NewDeviceSessionPreset.v1": {
      "string": "displayOnly"
    },
    "Quorvel.Host.ProgramAudioAutoSkinMode.v1": {
      "string": "recommendOnly"
    },
    "Quorvel.Host.ProgramAudioVolume": {
      "double": 0.25
    },
    "Quorvel.Host.TouchInputEnabled": {
      "bool": true
    }
  }
}
)");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
