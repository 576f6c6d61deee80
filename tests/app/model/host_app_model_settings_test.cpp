/*
 * Checks how the model loads, limits and saves the user's settings, and how typed pairing codes
 * are cleaned up. The tests fill a settings store, build a model on it through the harness, and
 * compare the published state with what the store holds afterwards. A second model on the same
 * stored data plays the next launch. The harness uses its memory store unless its defaults pointer
 * is set to a file store, which has to happen before makeModel().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/model/settings/host_settings_keys.hpp"
#include "app/model/settings/pairing_code_entry.hpp"
#include "host_app_model_fixture.hpp"
#include "hostkit/settings/file_user_defaults.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace keys = host_settings_keys;
using testing::ModelHarness;

// Gives a test its own folder under the system's temporary directory and removes it with all its
// contents on destruction. The random part of the name keeps parallel runs apart. Declare it
// before any store that uses a file in it, so that the store is destroyed first.
class TemporaryFolder {
public:
    TemporaryFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("quorvel-model-" + Uuid::random().lowercasedString());
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One row per stored key: the value that a user's change writes, and how the
// next launch shows it.
struct KeyRow {
    // Also becomes the name of the row's JSON file, so it has to be unique in the table and valid
    // as a file name.
    const char* what;
    std::function<void(HostAppModel&)> change;
    // Only a view: the text must outlive the table, as the key constants do.
    std::string_view key;
    DefaultsValue stored;
    std::function<bool(const HostPublishedState&)> loaded;
};

// A new row should choose a value other than the default. With the default, the check after the
// reload would pass even if the key were never read.
std::vector<KeyRow> keyTable() {
    return {
        {"policy", [](HostAppModel& m) { m.setConnectionPolicy(ConnectionPolicy::usbOnly); },
         keys::connectionPolicy, "usbOnly",
         [](const HostPublishedState& s) {
             return s.connectionPolicy == ConnectionPolicy::usbOnly;
         }},
        {"reconnect off", [](HostAppModel& m) { m.setAutomaticReconnectEnabled(false); },
         keys::automaticReconnectEnabled, false,
         [](const HostPublishedState& s) { return !s.automaticReconnectEnabled; }},
        {"reconnect window",
         [](HostAppModel& m) { m.setAutomaticReconnectWindow(TrustedReconnectWindow::oneDay); },
         keys::automaticReconnectWindow, "oneDay",
         [](const HostPublishedState& s) {
             return s.automaticReconnectWindow == TrustedReconnectWindow::oneDay;
         }},
        {"active timeout",
         [](HostAppModel& m) { m.setActiveConnectionTimeout(ActiveConnectionTimeout::oneHour); },
         keys::activeConnectionTimeout, "oneHour",
         [](const HostPublishedState& s) {
             return s.activeConnectionTimeout == ActiveConnectionTimeout::oneHour;
         }},
        {"preset",
         [](HostAppModel& m) { m.setNewDeviceSessionPreset(DeviceSessionPreset::audioOnly); },
         keys::newDeviceSessionPreset, "audioOnly",
         [](const HostPublishedState& s) {
             return s.newDeviceSessionPreset == DeviceSessionPreset::audioOnly;
         }},
        {"beta", [](HostAppModel& m) { m.setMultiReceiverBetaEnabled(true); },
         keys::multiReceiverBetaEnabled, true,
         [](const HostPublishedState& s) { return s.multiReceiverBetaEnabled; }},
        {"touch off", [](HostAppModel& m) { m.setTouchInputEnabled(false); },
         keys::touchInputEnabled, false,
         [](const HostPublishedState& s) { return !s.touchInputEnabled; }},
        {"accessory on", [](HostAppModel& m) { m.setAccessoryInputEnabled(true); },
         keys::accessoryInputEnabled, true,
         [](const HostPublishedState& s) { return s.accessoryInputEnabled; }},
        {"quality",
         [](HostAppModel& m) { m.setDefaultQualityProfile(StreamQualityProfile::lowLatency); },
         keys::defaultQualityProfile, "lowLatency",
         [](const HostPublishedState& s) {
             return s.defaultQualityProfile == StreamQualityProfile::lowLatency;
         }},
        {"volume", [](HostAppModel& m) { m.setProgramAudioVolume(0.25); }, keys::programAudioVolume,
         0.25, [](const HostPublishedState& s) { return s.programAudioVolume == 0.25; }},
    };
}

// Each row works on a file of its own, so a value saved by one row cannot make another pass.
TEST(HostAppModelSettings, EveryKeyRoundTripsThroughTheFileToTheNextLaunch) {
    TemporaryFolder folder;
    for (const auto& row : keyTable()) {
        std::filesystem::path file = folder.path() / (std::string(row.what) + ".json");
        {
            // The inner block ends before the file is opened again, so the second store can only
            // know what reached the disk. Inside it, the store is declared before the harness and
            // the model and thus outlives both, which matters because the harness holds just a
            // pointer to it.
            FileUserDefaults defaults(file);
            ModelHarness harness;
            harness.defaults = &defaults;
            auto model = harness.makeModel();
            row.change(*model);
            // Checks the write before the reload. A failure here points to the setter, one after
            // reopening to the saving or loading of the file.
            EXPECT_EQ(defaults.object(row.key), row.stored) << row.what;
        }
        FileUserDefaults reopened(file);
        ModelHarness harness;
        harness.defaults = &reopened;
        auto model = harness.makeModel();
        EXPECT_TRUE(row.loaded(model->state())) << row.what;
    }
}

// Mixes two kinds of bad value: names of the right type that match no case, such as "UsbOnly" with
// a capital letter, and values of the wrong type, such as the text "false" or the number 1 for a
// switch. All are stored together before the launch, so one bad key must not disturb the others.
TEST(HostAppModelSettings, WrongTypesAndUnknownCasesLeaveTheDefaults) {
    ModelHarness harness;
    auto& d = harness.memoryDefaults;
    d.set(keys::connectionPolicy, "UsbOnly");
    d.set(keys::automaticReconnectEnabled, "false");
    d.set(keys::automaticReconnectWindow, 1);
    d.set(keys::activeConnectionTimeout, "forever");
    d.set(keys::newDeviceSessionPreset, true);
    d.set(keys::multiReceiverBetaEnabled, 1);
    d.set(keys::touchInputEnabled, "no");
    d.set(keys::accessoryInputEnabled, 1.0);
    d.set(keys::defaultQualityProfile, "Quality");
    d.set(keys::programAudioVolume, "loud");
    d.set(keys::headPointerFocusEnabled, "yes");
    auto model = harness.makeModel();

    // The expected values come from a freshly built state and not from literals, so the test stays
    // right when a default is changed.
    HostPublishedState defaults;
    const auto& s = model->state();
    EXPECT_EQ(s.connectionPolicy, defaults.connectionPolicy);
    EXPECT_EQ(s.automaticReconnectEnabled, defaults.automaticReconnectEnabled);
    EXPECT_EQ(s.automaticReconnectWindow, defaults.automaticReconnectWindow);
    EXPECT_EQ(s.activeConnectionTimeout, defaults.activeConnectionTimeout);
    EXPECT_EQ(s.newDeviceSessionPreset, defaults.newDeviceSessionPreset);
    EXPECT_EQ(s.multiReceiverBetaEnabled, defaults.multiReceiverBetaEnabled);
    EXPECT_EQ(s.touchInputEnabled, defaults.touchInputEnabled);
    EXPECT_EQ(s.accessoryInputEnabled, defaults.accessoryInputEnabled);
    EXPECT_EQ(s.defaultQualityProfile, defaults.defaultQualityProfile);
    EXPECT_EQ(s.programAudioVolume, defaults.programAudioVolume);
    EXPECT_EQ(s.headPointerFocusEnabled, defaults.headPointerFocusEnabled);
    // An unrecognised value is left as it was, not rewritten.
    EXPECT_EQ(d.string(keys::connectionPolicy), "UsbOnly");
    EXPECT_EQ(d.string(keys::defaultQualityProfile), "Quality");
}

// Each case stores one key and then launches. The check also receives the store, because loading
// may correct the stored value as well as the state, and the cases differ in whether it does.
TEST(HostAppModelSettings, LoadRules) {
    struct Case {
        const char* what;
        std::string_view key;
        DefaultsValue stored;
        std::function<void(const HostAppModel&, UserDefaults&)> check;
    };
    const Case cases[] = {
        {"input controller preset loads as display only", keys::newDeviceSessionPreset,
         "inputController",
         [](const HostAppModel& m, UserDefaults& d) {
             // The preset is replaced in the state and in the store, so the next launch finds
             // displayOnly directly.
             EXPECT_EQ(m.state().newDeviceSessionPreset, DeviceSessionPreset::displayOnly);
             EXPECT_EQ(d.string(keys::newDeviceSessionPreset), "displayOnly");
         }},
        {"calibration sensor preset loads as stored", keys::newDeviceSessionPreset,
         "calibrationSensor",
         [](const HostAppModel& m, UserDefaults&) {
             EXPECT_EQ(m.state().newDeviceSessionPreset, DeviceSessionPreset::calibrationSensor);
         }},
        {"volume above one is clamped and written back", keys::programAudioVolume, 1.7,
         [](const HostAppModel& m, UserDefaults& d) {
             // Stored 1.7 becomes 1.0 in both places; a correction in the state alone would leave
             // the bad number to be met again at each launch.
             EXPECT_EQ(m.state().programAudioVolume, 1.0);
             EXPECT_EQ(d.number(keys::programAudioVolume), 1.0);
         }},
        {"negative volume is clamped to zero", keys::programAudioVolume, -0.2,
         [](const HostAppModel& m, UserDefaults&) {
             EXPECT_EQ(m.state().programAudioVolume, 0.0);
         }},
        {"volume within the step leaves the value and the key", keys::programAudioVolume, 0.7004,
         [](const HostAppModel& m, UserDefaults& d) {
             // 0.7004 is only 0.0004 away from the 0.7 the state already holds, which is too small
             // a difference to count as a change. The state therefore keeps 0.7, and the key is
             // not rewritten either.
             EXPECT_EQ(m.state().programAudioVolume, 0.7);
             EXPECT_EQ(d.number(keys::programAudioVolume), 0.7004);
         }},
        {"auto skin mode is reset at every launch", keys::programAudioAutoSkinMode,
         "automaticWithUserConsent",
         [](const HostAppModel& m, UserDefaults& d) {
             // A stored choice of the automatic mode does not survive a restart: state and store
             // both go back to recommending only.
             EXPECT_EQ(m.state().programAudioAutoSkinMode, AutoMaterialSkinMode::recommendOnly);
             EXPECT_EQ(d.string(keys::programAudioAutoSkinMode), "recommendOnly");
         }},
        {"beta on at launch shows the beta text", keys::multiReceiverBetaEnabled, true,
         [](const HostAppModel& m, UserDefaults&) {
             // No setter is called here, so the text has to come from loading the switch.
             EXPECT_EQ(m.state().statusMessage,
                       "3·4대 베타 연결을 켰습니다. 2대 초과 구성은 초기 출시의 우선 지원·검증 "
                       "범위가 아닙니다.");
         }},
        {"head pointer is only assigned", keys::headPointerFocusEnabled, true,
         [](const HostAppModel& m, UserDefaults&) {
             EXPECT_TRUE(m.state().headPointerFocusEnabled);
         }},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so that a value written back by one case cannot reach the
        // next.
        ModelHarness harness;
        harness.memoryDefaults.set(c.key, c.stored);
        auto model = harness.makeModel();
        // The checks inside the lambdas do not print the case's name; this adds it to their
        // failure messages.
        SCOPED_TRACE(c.what);
        c.check(*model, harness.memoryDefaults);
    }
}

// Builds several models on one memory store. The first has to create and save an id, and the next
// has to reuse it.
TEST(HostAppModelSettings, DeviceIDIsCreatedOnceAndReplacedWhenUnreadable) {
    ModelHarness harness;
    auto first = harness.makeModel();
    auto stored = harness.memoryDefaults.string(keys::deviceID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, first->hostID().rawValue.uuidString());
    // The host's id is also the id of the first display in its layout, so the two must be kept
    // equal.
    EXPECT_EQ(first->layout().displays.at(0).id, first->hostID());
    EXPECT_EQ(harness.makeModel()->hostID(), first->hostID());

    // Text that cannot be read as an id leads to a new one, which is saved over the bad text;
    // otherwise the host would get another id at every launch.
    harness.memoryDefaults.set(keys::deviceID, "not a uuid");
    auto replaced = harness.makeModel();
    EXPECT_NE(replaced->hostID(), first->hostID());
    EXPECT_EQ(harness.memoryDefaults.string(keys::deviceID),
              replaced->hostID().rawValue.uuidString());
}

TEST(HostAppModelSettings, ADamagedSettingsFileIsReportedToTheUser) {
    TemporaryFolder folder;
    std::filesystem::path file = folder.path() / "defaults.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store below opens it.
    std::ofstream(file) << "{ this is not json";
    FileUserDefaults defaults(file);
    ModelHarness harness;
    harness.defaults = &defaults;
    auto model = harness.makeModel();
    EXPECT_FALSE(model->state().settingsProblem.empty());
    EXPECT_EQ(model->state().statusMessage, model->state().settingsProblem);
    // Looks for the Korean word for damage alone, so the rest of the message can be reworded.
    EXPECT_NE(model->state().settingsProblem.find("손상"), std::string::npos);
}

// The state, the store and the subscribers must agree on what counts as a change: an ignored value
// may touch none of them.
TEST(HostAppModelSettings, VolumeChangesObserveTheStepAndIgnoreNonNumbers) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setProgramAudioVolume(0.5);
    EXPECT_EQ(harness.memoryDefaults.number(keys::programAudioVolume), 0.5);
    int notifications = 0;
    // Subscribed after the first real change, so the count covers only the values in the loop and
    // has to stay at zero.
    auto subscription = model->changes().subscribe([&] { ++notifications; });
    for (double value :
         {0.5004, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()}) {
        // 0.5004 is too close to 0.5 to count. The infinities must be dropped and not clamped:
        // clamping would turn them into 1.0 and 0.0 and notify. NaN needs a rule of its own,
        // because every ordered comparison with it is false.
        model->setProgramAudioVolume(value);
    }
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(model->state().programAudioVolume, 0.5);
    EXPECT_EQ(harness.memoryDefaults.number(keys::programAudioVolume), 0.5);
    // A difference of 0.0006 is enough where 0.0004 was not, so the threshold lies between them.
    // The accepted value is kept as given, not rounded to the step.
    model->setProgramAudioVolume(0.5006);
    EXPECT_EQ(model->state().programAudioVolume, 0.5006);
}

// The setter applies the same replacement as loading does, so neither way lets the input
// controller preset into the state or the store.
TEST(HostAppModelSettings, ChoosingTheInputControllerPresetKeepsDisplayOnly) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setNewDeviceSessionPreset(DeviceSessionPreset::inputController);
    EXPECT_EQ(model->state().newDeviceSessionPreset, DeviceSessionPreset::displayOnly);
    EXPECT_EQ(harness.memoryDefaults.string(keys::newDeviceSessionPreset), "displayOnly");
}

// Three display sessions need the beta, so switching it off is refused: state and key stay on, and
// the status says why. With two sessions left, the same call goes through.
TEST(HostAppModelSettings, BetaCannotBeTurnedOffWithThreeMediaSessions) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setMultiReceiverBetaEnabled(true);
    std::vector<ConnectedDeviceSessionSummary> sessions;
    for (int i = 0; i < 3; ++i) {
        // Each entry has its own random id, so the three stand for different devices.
        sessions.push_back({DeviceID{Uuid::random()}, "iPad", DeviceSessionRoles::display,
                            DeviceSessionRoles::display, DeviceSessionRoles::display,
                            DeviceSessionConnectionPhase::ready});
    }
    model->setConnectedDeviceSessions(sessions);
    model->setMultiReceiverBetaEnabled(false);
    EXPECT_TRUE(model->state().multiReceiverBetaEnabled);
    EXPECT_EQ(harness.memoryDefaults.boolean(keys::multiReceiverBetaEnabled), true);
    EXPECT_EQ(model->state().statusMessage,
              "3대 이상이 연결된 동안에는 베타 연결을 끌 수 없습니다. 먼저 3·4번째 기기를 안전하게 "
              "종료하세요.");

    // The model gets the whole list again, since changing this local vector does not by itself
    // tell it that a session has gone.
    sessions.pop_back();
    model->setConnectedDeviceSessions(sessions);
    model->setMultiReceiverBetaEnabled(false);
    EXPECT_FALSE(model->state().multiReceiverBetaEnabled);
    EXPECT_EQ(model->state().statusMessage,
              "화면·오디오 1·2대 우선 지원·검증 범위로 돌아왔습니다.");
}

// The result keeps the first six digits in their order and puts one blank after the third when a
// fourth follows. "12a3456789" loses the letter and the last three digits and gives "123 456",
// "1234" gives "123 4", and "12" gets no blank.
TEST(HostAppModelSettings, PairingCodeKeepsSixDigitsWithABlank) {
    // Only ASCII digits survive: not full-width or Arabic-Indic digits, not
    // the digits of "%1", not direction marks around them.
    const std::pair<std::string, std::string> cases[] = {
        {"12a3456789", "123 456"},
        {"12a34b56", "123 456"},
        {"123-456", "123 456"},
        {"987-654-321", "987 654"},
        {"12", "12"},
        {"1234", "123 4"},
        {"abc", ""},
        {"%1", "1"},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", ""},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", ""},
        {"\xE2\x80\xAE"
         "1\xE2\x80\xAC"
         "2\xE2\x81\xA6"
         "3\xE2\x81\xA9"
         "4\xE2\x80\x8F",
         "123 4"},
        {std::string(10'000, 'x') + "5", "5"},
        {std::string(10'000, '7'), "777 777"},
        {"", ""}};
    // The case with 10,000 letters before a 5 shows that the whole input has to be searched:
    // cutting it to a fixed length first would lose the digit. When adding cases with hex escapes,
    // split the literal before a following digit, or the compiler reads that digit as part of the
    // escape.
    for (const auto& [typed, shown] : cases) {
        // Only the first 40 bytes of the input are printed on failure, which keeps the message
        // readable for the very long cases.
        EXPECT_EQ(formatPairingCode(typed), shown) << typed.substr(0, 40);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
