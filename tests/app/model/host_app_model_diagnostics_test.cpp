/*
 * Builds host models on virtual time and checks what they report about themselves: the exported
 * diagnostic JSON, the recovery actions, the readiness checks and the permission setup steps.
 * Tests that need a model set up a ModelHarness first and call makeModel() after, because the
 * model takes its services from the harness at that moment. Later changes to the fakes still reach
 * the model, as it works on the harness's own objects. Queued work runs when settle() is called,
 * so tests that start the host settle before they read the state. The report rows can also be
 * built without a model, from a published state and a stream controller or by hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/model/diagnostics/host_diagnostics.hpp"
#include "core/support/user_error_text.hpp"
#include "host_app_model_fixture.hpp"
#include "hostkit/desktop/desktop_launcher.hpp"
#include "tests/app/model/video_stream_harness.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using testing::ModelHarness;

// Works on its own copy, so callers keep the original text. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which the bytes of non-ASCII text become where
// char is signed.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Plants names and identifiers in the model, serializes the report and searches the whole text for
// them. Searching the raw text instead of chosen fields also catches a name that slips into a
// nested row or a new key.
TEST(HostAppModelDiagnostics, ReportCarriesNothingThatIdentifiesAReceiver) {
    ModelHarness harness;
    harness.secrets.put("app.quorvel.host.trusted-peers.index", "trusted-peer-index-v1", Bytes{});
    auto model = harness.makeModel();
    model->setConnectionPolicy(ConnectionPolicy::usbOnly);

    DeviceID displayID{Uuid::random()};
    DeviceID audioID{Uuid::random()};
    const std::string displayName = "Minji's iPad Pro";
    const std::string audioName = "Kitchen Speaker 2";
    // One display receiver and one audio receiver, so names and ids from both kinds of session are
    // present to leak.
    model->setConnectedDeviceSessions(
        {{displayID, displayName, DeviceSessionRoles::display, DeviceSessionRoles::display,
          DeviceSessionRoles::display, DeviceSessionConnectionPhase::ready},
         {audioID, audioName, DeviceSessionRoles::audio, DeviceSessionRoles::audio,
          DeviceSessionRoles::audio, DeviceSessionConnectionPhase::ready}});
    // The first row repeats displayID from the sessions and the second has a fresh id. Counted by
    // id, that makes three receivers: displayID, audioID and the second display. The layout orders
    // are given as 2 then 1, the reverse of the order the report has to use.
    model->setConnectedDisplays(
        {{displayID, displayName, DisplayMode{2732, 2048, 2.0, 120},
          StreamQualityProfile::automatic, DisplayPresentationMode::extended, 2},
         {DeviceID{Uuid::random()}, "Second", DisplayMode{1920, 1080, 1.0, 60},
          StreamQualityProfile::automatic, DisplayPresentationMode::extended, 1}});

    PrivacySafeDiagnosticReport report = model->makePrivacySafeDiagnosticReport();
    Bytes data = report.jsonData();
    std::string text(data.begin(), data.end());
    // A lowered copy serves the search, while the original text is kept for parsing, as the JSON
    // keys and values below are compared with their case intact.
    std::string lower = lowercased(text);

    // Both sides of the search are lowered, so an id is found whichever case the report might
    // write it in. The host's own id is on the list as well as those of the receivers.
    for (const std::string& secret :
         {displayName, audioName, displayID.rawValue.uuidString(),
          displayID.rawValue.lowercasedString(), audioID.rawValue.uuidString(),
          audioID.rawValue.lowercasedString(), model->hostID().rawValue.uuidString(),
          std::string("00008110-001A2C3E0E81801E"), std::string("192.168.1.23"),
          std::string("51349")}) {
        EXPECT_EQ(lower.find(lowercased(secret)), std::string::npos) << secret;
    }

    // ordered_json keeps the keys in the order of the text. Plain nlohmann::json sorts object keys
    // while parsing, so the sorted check below would pass for any report.
    auto json = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Pins the size of the top level: a field added or dropped there fails this line, so the
    // report cannot grow without someone looking at what the new field gives away.
    EXPECT_EQ(keys.size(), 18u);
    EXPECT_EQ(json["schemaVersion"], 2);
    EXPECT_EQ(json["protocolVersion"], 33);
    EXPECT_EQ(json["connectionPolicy"], "usbOnly");
    EXPECT_EQ(json["connectedReceiverCount"], 3);  // sessions and displays, each once
    // The fixture's runtime answers onlineDisplayCount() with a constant 2, whatever displays a
    // test sets.
    EXPECT_EQ(json["onlineDisplayCount"], 2);
    // The harness passes a default HostBuildInfo, and the version then reads "development".
    EXPECT_EQ(json["appVersion"], "development");
    // Fatal on a mismatch, because the lines below index into the array and rely on both rows
    // being there.
    ASSERT_EQ(json["displays"].size(), 2u);
    // Rows follow the layout order and not the order they were set in: "Second" with order 1
    // becomes row 0, and the 120 Hz display with order 2 becomes row 1.
    EXPECT_EQ(json["displays"][0]["index"], 1);
    EXPECT_EQ(json["displays"][0]["pixelWidth"], 1920);  // layout order 1 first
    EXPECT_EQ(json["displays"][1]["refreshRate"], 120);
    std::string generatedAt = json["generatedAt"].get<std::string>();
    // Ten characters of date, the T, eight of time and the Z make 20. A fraction or a numeric
    // offset would change the length, and the T sits at index 10, right after the date.
    ASSERT_EQ(generatedAt.size(), 20u);  // YYYY-MM-DDTHH:MM:SSZ, no fraction
    EXPECT_EQ(generatedAt[10], 'T');
    EXPECT_EQ(generatedAt.back(), 'Z');
    EXPECT_NE(text.find("\n  \""), std::string::npos);  // pretty-printed
}

// A display row's stream is active exactly while its receiver has a stream
// session: the running one says so, a row without a session does not.
TEST(HostAppModelDiagnostics, EachDisplaySaysWhetherItsReceiverStreams) {
    testing::VideoStreamHarness video;
    const DeviceID streaming = video.addReceiver();
    ASSERT_TRUE(video.startCapture(streaming));
    HostPublishedState state = video.publisher.state();
    ASSERT_EQ(state.connectedDisplays.size(), 1u);
    // The second row is a copy of the streaming one with a new id and the next layout order. The
    // stream fields are otherwise equal, so a false for it can come only from its receiver having
    // no stream session.
    ConnectedDisplaySummary idle = state.connectedDisplays.front();
    idle.id = DeviceID::random();
    // One more than the streaming row's order, which fixes the positions checked below: streaming
    // at 0, idle at 1.
    idle.layoutOrder = state.connectedDisplays.front().layoutOrder + 1;
    state.connectedDisplays.push_back(idle);

    ManualClock clock;
    testing::RecordingVirtualDisplayRuntime runtime;
    // The diagnostics object is built directly instead of through a model, so the hand-edited
    // state can be handed to it together with the controller that runs the real stream.
    HostDiagnostics diagnostics(clock, runtime, HostBuildInfo{});
    const PrivacySafeDiagnosticReport report = diagnostics.makeReport(state, *video.controller);
    ASSERT_EQ(report.displays.size(), 2u);
    EXPECT_TRUE(report.displays[0].streamActive);
    EXPECT_FALSE(report.displays[1].streamActive);
}

TEST(HostAppModelDiagnostics, NoDisplaysGiveAnEmptyList) {
    ModelHarness harness;
    auto model = harness.makeModel();
    auto json = nlohmann::json::parse(model->makePrivacySafeDiagnosticReport().jsonData());
    // This check is needed beside empty(): a missing key reads as null here, and empty() is true
    // for null too.
    EXPECT_TRUE(json["displays"].is_array());
    EXPECT_TRUE(json["displays"].empty());
    EXPECT_EQ(json["connectedReceiverCount"], 0);
}

TEST(HostAppModelDiagnostics, FileNameUsesLocalTimeWithATwentyFourHourClock) {
    // The file name uses local time while the times below are built as system time, which counts
    // in UTC. Setting the zone to UTC makes the two agree on a machine in any zone, and tzset()
    // makes the C library pick up the change. The setting belongs to the process and stays after
    // the test.
    setenv("TZ", "UTC", 1);
    tzset();
    using namespace std::chrono;
    // Single digits show the zero padding: 9:05:07 on March 4 has to become 20260304-090507.
    auto morning = sys_days{year{2026} / 3 / 4} + hours{9} + minutes{5} + seconds{7};
    // An evening hour tells the two clocks apart, as 23 would be written 11 on a twelve-hour
    // clock.
    auto evening = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
    EXPECT_EQ(diagnosticsFileName(morning), "Quorvel-Diagnostics-20260304-090507.json");
    EXPECT_EQ(diagnosticsFileName(evening), "Quorvel-Diagnostics-20261231-235959.json");
}

// Builds the expected text for a failed export from the error itself, through systemErrorText, so
// the tests name an error condition and do not repeat the wording for it.
std::string failedText(std::errc error) {
    return std::string("진단 보고서를 저장하지 못했습니다: ") +
           systemErrorText(std::make_error_code(error));
}

// The chosen path gets the report; a folder that is missing or not writable
// gets the reason, and nothing is left behind.
TEST(HostAppModelDiagnostics, ExportWritesToTheChosenPathOrSaysWhyNot) {
    ModelHarness harness;
    auto model = harness.makeModel();
    // A random folder name keeps runs that share the temporary directory from meeting each other's
    // files.
    auto folder = std::filesystem::temp_directory_path() /
                  ("quorvel-diag-" + Uuid::random().lowercasedString());
    std::filesystem::create_directories(folder);
    // The harness clock stands still unless it is advanced, so the name proposed here, the one
    // computed beside it and the one used for the target are the same to the second.
    EXPECT_EQ(model->proposedDiagnosticsFileName(), diagnosticsFileName(harness.clock.wallNow()));
    const auto target = folder / model->proposedDiagnosticsFileName();
    ASSERT_TRUE(model->exportPrivacySafeDiagnostics(target));
    EXPECT_EQ(model->state().statusMessage,
              "개인정보 보호 진단 보고서를 저장했습니다: " + target.filename().string());
    // Reads the file back from disk, since a true result and a status text alone would not show
    // that a complete report was written.
    std::ifstream file(target);
    nlohmann::json parsed;
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(file));
    EXPECT_EQ(parsed["schemaVersion"], 2);

    // The parent folder is never created, and the export is expected to fail with that reason and
    // not to create it.
    const auto missing = folder / "missing" / "report.json";
    EXPECT_FALSE(model->exportPrivacySafeDiagnostics(missing));
    EXPECT_EQ(model->state().statusMessage, failedText(std::errc::no_such_file_or_directory));

    if (::geteuid() != 0) {  // root writes anywhere
        const auto locked = folder / "locked";
        std::filesystem::create_directories(locked);
        // Replaces the permissions with read and search for the owner. No entry can be created
        // inside, yet the folder can still be listed, which the is_empty() check needs.
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(model->exportPrivacySafeDiagnostics(locked / "report.json"));
        EXPECT_EQ(model->state().statusMessage, failedText(std::errc::permission_denied));
        EXPECT_TRUE(std::filesystem::is_empty(locked));
        // Gives write permission back so that remove_all() can clear the folder even if a failed
        // export had left a file in it.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
    std::filesystem::remove_all(folder);
}

// A launcher that records what it was asked to start.
class RecordingDesktopLauncher final : public DesktopLauncher {
public:
    // Starts no process: it keeps the arguments and returns the error the test has set. A default
    // std::error_code means success, so launches succeed until a test assigns one.
    Launch launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return Launch{-1, error};
    }
    std::vector<std::vector<std::string>> launched;
    std::error_code error;
};

// Runs each action on a fresh model that starts from the wireless-only policy, so no status or
// policy carries over from the case before. Only the two enabling actions are expected to move the
// policy, both to automatic.
TEST(HostAppModelRecoveryActions, EachActionDoesWhatItsButtonSays) {
    struct Case {
        ConnectionRecoveryAction action;
        std::optional<std::string> status;  // none: the guidance
        ConnectionPolicy policyAfter;
    };
    const Case cases[] = {
        {ConnectionRecoveryAction::none, "현재 연결 준비에 필요한 조치가 없습니다.",
         ConnectionPolicy::wirelessOnly},
        // Without a desktop to open the folder in, its failure text.
        {ConnectionRecoveryAction::repairVirtualDisplayRuntime, "설치 폴더를 열지 못했습니다.",
         ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::openScreenCaptureSettings,
         "화면을 보내려면 X 서버가 필요합니다. X11 세션에서 호스트를 실행하거나 DISPLAY를 "
         "확인하세요.",
         ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::openAccessibilitySettings,
         "입력을 전달하려면 X 서버의 XTEST 확장이나 /dev/uinput 쓰기 권한이 필요합니다. 준비되면 "
         "자동으로 확인합니다.",
         ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::openLocalNetworkSettings,
         "로컬 네트워크를 쓰려면 방화벽에서 mDNS(UDP 5353)와 수신 기기의 연결을 허용하세요. 권한 "
         "상태는 자동으로 다시 확인합니다.",
         ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::enableNetworkDiscovery,
         "네트워크와 USB를 함께 사용하는 자동 연결로 바꾸었습니다.", ConnectionPolicy::automatic},
        {ConnectionRecoveryAction::enableUSBConnections, "USB를 포함한 자동 연결로 바꾸었습니다.",
         ConnectionPolicy::automatic},
        {ConnectionRecoveryAction::connectDiscoveredDevice,
         "주변 수신 기기 목록에서 연결할 기기를 선택하세요.", ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::refreshDiscovery, "주변 수신 기기 목록을 새로고치는 중입니다.",
         ConnectionPolicy::wirelessOnly},
        {ConnectionRecoveryAction::pairOrResumeTrustedDevice,
         "주변 수신 기기 목록을 새로고치는 중입니다.", ConnectionPolicy::wirelessOnly},
    };
    for (const auto& c : cases) {
        ModelHarness harness;
        auto model = harness.makeModel();
        model->start();
        // Starting from a policy other than automatic makes the change by the enabling actions
        // visible, and shows that the others leave it alone.
        model->setConnectionPolicy(ConnectionPolicy::wirelessOnly);
        // Lets the start finish first, so that its own status texts cannot arrive after the action
        // and replace the one under test.
        harness.settle();
        // Set after the start, because a host whose runtime code is unusable refuses to start.
        harness.displays.code = 7;
        model->performConnectionRecoveryAction(c.action);
        harness.settle();
        const auto& state = model->state();
        EXPECT_EQ(state.statusMessage, c.status.value_or(state.permissionGuidance))
            << caseName(c.action);
        EXPECT_EQ(state.connectionPolicy, c.policyAfter) << caseName(c.action);
    }
}

TEST(HostAppModelRecoveryActions, TheKeyringManagerIsStartedByItsFixedName) {
    ModelHarness harness;
    RecordingDesktopLauncher launcher;
    // Set before makeModel(), which copies this pointer into the services. The launcher is
    // declared before the model and so outlives it.
    harness.desktop = &launcher;
    auto model = harness.makeModel();
    // A marker text: a successful launch must leave the status line as it was, and only a failed
    // one writes to it.
    model->setStatusMessage("before");
    model->openKeychainAccess();
    EXPECT_EQ(launcher.launched, (std::vector<std::vector<std::string>>{{"seahorse"}}));
    EXPECT_EQ(model->state().statusMessage, "before");
    launcher.error = std::make_error_code(std::errc::no_such_file_or_directory);
    model->openKeychainAccess();
    EXPECT_EQ(model->state().statusMessage, "암호 및 키 앱을 열지 못했습니다.");
}

// The JSON library writes a non-finite number as null without an error, so jsonData() has to
// refuse it for the export to fail visibly. The row is filled by hand to put the NaN straight into
// the scale.
TEST(HostAppModelDiagnostics, ANonFiniteScaleFailsInsteadOfWritingNull) {
    PrivacySafeDiagnosticReport report;
    report.displays.push_back({1, 10, 10, 60, std::numeric_limits<double>::quiet_NaN(), false});
    EXPECT_ANY_THROW((void)report.jsonData());
}

// Model states and the readiness checks they lead to.
TEST(HostAppModelReadiness, SnapshotsFromTheModel) {
    // The platform function runs before the model is built and sets the fakes; the edit function
    // runs on the finished model. The expected pairs are compared as a whole vector, so the order
    // of the checks and the absence of one count as much as the levels.
    struct Case {
        const char* what;
        std::function<void(ModelHarness&)> platform;
        std::function<void(HostAppModel&)> edit;
        std::vector<std::pair<ConnectionReadinessCheckID, ConnectionReadinessLevel>> expected;
        ConnectionRecoveryAction primary;
    };
    using ID = ConnectionReadinessCheckID;
    using L = ConnectionReadinessLevel;
    auto grantAll = [](ModelHarness& h) {
        h.permissions.set(HostPermission::screenCapture, true);
        h.permissions.set(HostPermission::accessibility, true);
    };
    // With touch input off the accessibility check is left out, so the second case lists seven
    // checks and the others eight. The primary action does not simply follow list order: in the
    // first case local network needs attention before discovery does, yet refreshing discovery is
    // chosen. A blocked check wins over those at attention in the other two.
    const Case cases[] = {
        {"fresh host, nothing found",
         grantAll,
         [](HostAppModel&) {},
         {{ID::virtualDisplayRuntime, L::passed},
          {ID::screenCapturePermission, L::passed},
          {ID::accessibilityPermission, L::passed},
          {ID::localNetworkPermission, L::attention},
          {ID::transportPolicy, L::passed},
          {ID::discovery, L::attention},
          {ID::trustedDevice, L::information},
          {ID::activeSession, L::information}},
         ConnectionRecoveryAction::refreshDiscovery},
        {"no screen capture, input off",
         [](ModelHarness&) {},
         [](HostAppModel& m) { m.setTouchInputEnabled(false); },
         {{ID::virtualDisplayRuntime, L::passed},
          {ID::screenCapturePermission, L::blocked},
          {ID::localNetworkPermission, L::attention},
          {ID::transportPolicy, L::passed},
          {ID::discovery, L::attention},
          {ID::trustedDevice, L::information},
          {ID::activeSession, L::information}},
         ConnectionRecoveryAction::openScreenCaptureSettings},
        {"usb only with a connected receiver",
         [](ModelHarness& h) {
             // Accessibility stays ungranted with touch input on, which gives attention and not
             // blocked, while the non-zero runtime code blocks.
             h.permissions.set(HostPermission::screenCapture, true);
             h.displays.code = 21;
         },
         [](HostAppModel& m) {
             // With USB only, the network is not needed: its check drops to information and
             // discovery passes although nothing was browsed.
             m.setConnectionPolicy(ConnectionPolicy::usbOnly);
             m.setConnectedDeviceSessions(
                 {{DeviceID{Uuid::random()}, "iPad", DeviceSessionRoles::display,
                   DeviceSessionRoles::display, DeviceSessionRoles::display,
                   DeviceSessionConnectionPhase::ready}});
         },
         {{ID::virtualDisplayRuntime, L::blocked},
          {ID::screenCapturePermission, L::passed},
          {ID::accessibilityPermission, L::attention},
          {ID::localNetworkPermission, L::information},
          {ID::transportPolicy, L::passed},
          {ID::discovery, L::passed},
          {ID::trustedDevice, L::information},
          {ID::activeSession, L::passed}},
         ConnectionRecoveryAction::repairVirtualDisplayRuntime},
    };
    for (const auto& c : cases) {
        ModelHarness harness;
        c.platform(harness);
        // The model is not started, so these reports also show that readiness can be asked for
        // before the host runs.
        auto model = harness.makeModel();
        c.edit(*model);
        auto report = model->connectionReadinessReport();
        std::vector<std::pair<ID, L>> got;
        for (const auto& check : report.checks) got.emplace_back(check.id, check.level);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(report.primaryRecoveryAction(), c.primary) << c.what;
    }
}

// The counterpart to the snapshots above, where local network stays at attention: a browse that
// reaches ready is taken as the sign that access is allowed.
TEST(HostAppModelReadiness, LocalNetworkCountsAsAllowedOnceDiscoveryIsReady) {
    ModelHarness harness;
    auto model = harness.makeModel();
    model->start();
    harness.discovery->setBrowseState(
        ServiceBrowseState{ServiceBrowseState::Phase::ready, std::nullopt});
    harness.settle();
    ASSERT_EQ(model->state().discoveryState, DiscoveryState::ready());
    auto report = model->connectionReadinessReport();
    auto local = std::find_if(report.checks.begin(), report.checks.end(), [](const auto& check) {
        return check.id == ConnectionReadinessCheckID::localNetworkPermission;
    });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(local, report.checks.end());
    EXPECT_EQ(local->level, ConnectionReadinessLevel::passed);
}

TEST(HostAppModelPermissionSetup, StepsAndCompletionFromTheModel) {
    struct Case {
        const char* what;
        std::int32_t code;
        bool screen;
        bool accessibility;
        bool touch;
        HostPermissionSetupStep step;
        bool complete;
    };
    using S = HostPermissionSetupStep;
    // The step is the first thing still missing, in the order runtime, screen capture,
    // accessibility. The third and fourth cases differ only in touch input: without it the missing
    // input permission no longer holds up completion. The last case shows an unusable runtime
    // sending a fully granted host back to the first step.
    const Case cases[] = {
        {"everything missing", 10, false, false, true, S::virtualDisplayRuntime, false},
        {"runtime usable", 0, false, false, true, S::screenCapture, false},
        {"touch on without input permission", 0, true, false, true, S::accessibility, false},
        {"input off, permission missing", 0, true, false, false, S::complete, true},
        {"all granted", 0, true, true, true, S::complete, true},
        {"all granted, runtime unusable", 12, true, true, true, S::virtualDisplayRuntime, false},
    };
    for (const auto& c : cases) {
        ModelHarness harness;
        harness.displays.code = c.code;
        harness.permissions.set(HostPermission::screenCapture, c.screen);
        harness.permissions.set(HostPermission::accessibility, c.accessibility);
        auto model = harness.makeModel();
        model->setTouchInputEnabled(c.touch);
        EXPECT_EQ(model->currentPermissionSetupStep(), c.step) << c.what;
        EXPECT_EQ(model->isConnectionSetupComplete(), c.complete) << c.what;
    }
}

TEST(HostAppModelPermissionSetup, GuidanceFollowsThePermissions) {
    ModelHarness harness;
    // An unusable runtime comes first in the guidance: its code appears in the text, and the
    // missing permissions are said not to have been asked for.
    harness.displays.code = 99;
    auto model = harness.makeModel();
    EXPECT_EQ(model->state().permissionGuidance,
              "가상 화면 호환성을 확인할 수 없습니다(진단 99). 화면 기록·입력 권한은 요청하지 "
              "않았습니다.");
    harness.displays.code = 0;
    harness.permissions.set(HostPermission::screenCapture, true);
    // The fakes changed without telling the model, so it is asked to look again. Switching touch
    // input below needs no such call, as the model updates the guidance itself.
    model->refreshPermissions();
    EXPECT_EQ(model->state().permissionGuidance,
              "화면은 준비됐습니다. 터치·키보드·트랙패드를 쓰려면 X 서버의 XTEST 확장이나 "
              "/dev/uinput 쓰기 권한이 필요합니다.");
    model->setTouchInputEnabled(false);
    EXPECT_EQ(model->state().permissionGuidance,
              "필수 권한 준비 완료 · 실행할 때마다 데스크톱에서 다시 확인합니다.");
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
