/*
 * Drives the permission setup on virtual time and compares the published state, stored prompt
 * flags and launched argv lists with fixed expectations. A test scripts the fakes first (probe
 * answers, display code, busy flag, launcher error), then calls the setup and reads the outcome
 * back through the publisher. The poll advances only when the test advances the manual main actor,
 * so its deadline can be checked to the millisecond. The last test uses the whole-model harness
 * instead, to follow a receiver pick into the same flow.
 */
#include "app/model/readiness/permission_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host_app_model_fixture.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// The status texts are compared in full, so a change of wording in the setup has to be repeated
// here.
constexpr const char* kAssistantOpened =
    "최초 설치 권한을 쉽게 준비할 수 있도록 설정 도우미를 열었습니다.";
constexpr const char* kRechecking = "로컬 네트워크 권한을 실제 연결로 다시 확인하는 중입니다.";
constexpr const char* kPermissionsReady =
    "필수 권한 준비가 끝났습니다. 이제 바로 연결할 수 있습니다.";

// The assistant on virtual time, with the desktop's answers set by the test.
// Records what the host starts, and answers with `error`.
class RecordingLauncher final : public DesktopLauncher {
public:
    // The argv is recorded before the error is looked at, so a launch that fails still appears in
    // `launched`. The missing-program cases rely on that to tell a failed attempt from no attempt.
    Launch launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return Launch{error ? -1 : 4242, error};
    }
    std::vector<std::vector<std::string>> launched;
    // An empty error_code converts to false, so launches succeed until a test sets this; it then
    // applies to each later launch.
    std::error_code error;
};

constexpr const char* kScreenCaptureInstruction =
    "화면을 보내려면 X 서버가 필요합니다. X11 세션에서 호스트를 실행하거나 DISPLAY를 확인하세요.";

// Members are built in declaration order, so `setup` comes after the fakes it is created from and
// is destroyed before them. The delegate keeps a reference to the harness, which therefore has to
// stay where it was built.
struct PermissionHarness {
    explicit PermissionHarness(DesktopSession session = {"GNOME", "/opt/quorvel/bin"})
        : setup(PermissionSetup::create(mainActor, publisher, defaults, readiness, displays,
                                        delegate, &launcher, std::move(session))) {
        // The common starting point is a running host on the automatic policy with touch input on;
        // tests override single fields by publishing again.
        publisher.publish([](HostPublishedState& s) {
            s.isRunning = true;
            s.connectionPolicy = ConnectionPolicy::automatic;
            s.touchInputEnabled = true;
            s.accessoryInputEnabled = false;
        });
    }

    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    InMemoryUserDefaults defaults;
    FakeHostPermissionProbe probe;
    RecordingVirtualDisplayRuntime displays;
    HostPermissionReadiness readiness{probe, displays, publisher, nullptr, nullptr};
    bool busy = false;
    int refreshes = 0;
    // Answers `busy` and counts the refreshes.
    class Delegate final : public PermissionSetup::Delegate {
    public:
        explicit Delegate(PermissionHarness& h) : h_(h) {}
        // Reads the flag at the time of the call, so a test can change `busy` after the setup
        // exists.
        bool isConnectionAttemptBusy() const override { return h_.busy; }
        void refreshDiscovery() override { ++h_.refreshes; }

    private:
        PermissionHarness& h_;
    };
    Delegate delegate{*this};
    RecordingLauncher launcher;
    std::shared_ptr<PermissionSetup> setup;
    const HostPublishedState& state() const { return publisher.state(); }
    // This is a reference into the published state and follows each publish. To compare across a
    // step, copy it first, as the poll test does with `before`.
    const std::string& status() const { return publisher.state().statusMessage; }
    // Local network access is not part of this: tests deny it through the published
    // localNetworkAccessDenied flag.
    void grantAll() {
        probe.set(HostPermission::screenCapture, true);
        probe.set(HostPermission::accessibility, true);
    }
};

TEST(PermissionSetup, TheAssistantOpensByItselfOncePerRun) {
    PermissionHarness h;
    h.setup->presentPermissionSetupIfNeeded();
    EXPECT_TRUE(h.state().isShowingPermissionSetup);
    EXPECT_TRUE(h.state().hasPresentedPermissionSetupThisLaunch);
    EXPECT_EQ(h.status(), kAssistantOpened);
    // Closes the assistant as a user would and plants a marker text. A second opening would
    // overwrite "closed", so the marker shows that the next call published no status of its own.
    h.publisher.publish([](HostPublishedState& s) {
        s.isShowingPermissionSetup = false;
        s.statusMessage = "closed";
    });
    h.setup->presentPermissionSetupIfNeeded();
    EXPECT_FALSE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), "closed");

    // Everything granted: it never opens by itself.
    PermissionHarness granted;
    // A fresh harness is needed because the first one has used up its single automatic opening,
    // and a closed assistant there would say nothing about the grants.
    granted.grantAll();
    granted.setup->presentPermissionSetupIfNeeded();
    EXPECT_FALSE(granted.state().isShowingPermissionSetup);
}

TEST(PermissionSetup, ADeniedLocalNetworkIsRecheckedEveryTimeUnlessUSBOnlyOrBusy) {
    struct Case {
        const char* what;
        ConnectionPolicy policy;
        bool busy;
        bool rechecked;
    };
    const Case cases[] = {
        {"automatic", ConnectionPolicy::automatic, false, true},
        {"usb only", ConnectionPolicy::usbOnly, false, false},
        {"pairing or resolving", ConnectionPolicy::automatic, true, false},
    };
    for (const auto& c : cases) {
        PermissionHarness h;
        h.grantAll();
        h.busy = c.busy;
        // Two calls separate the two rules: the assistant opens on the first call only, while the
        // recheck runs on both.
        for (int call = 1; call <= 2; ++call) {
            // The starting state is published again for each call, because a recheck clears both
            // the denial and the receiver list. One placeholder receiver is enough to see whether
            // the list was emptied.
            h.publisher.publish([&](HostPublishedState& s) {
                s.connectionPolicy = c.policy;
                s.localNetworkAccessDenied = true;
                s.discoveredReceivers = {DiscoveredReceiver{}};
                s.isShowingPermissionSetup = false;
            });
            h.setup->presentPermissionSetupIfNeeded();
            // All three cases expect the opening on call 1 although both probe permissions are
            // granted: the denied local network is reason enough, even where no recheck follows.
            EXPECT_EQ(h.state().isShowingPermissionSetup, call == 1) << c.what << call;
            EXPECT_EQ(h.state().localNetworkAccessDenied, !c.rechecked) << c.what << call;
            EXPECT_EQ(h.state().discoveredReceivers.empty(), c.rechecked) << c.what << call;
            // The counter runs on across the calls: an idle automatic host shows 1 and then 2, the
            // other two cases stay at 0.
            EXPECT_EQ(h.refreshes, c.rechecked ? call : 0) << c.what << call;
            if (c.rechecked) {
                EXPECT_EQ(h.status(), kRechecking) << c.what;
                EXPECT_EQ(h.state().discoveryState, DiscoveryState::waiting()) << c.what;
            }
        }
    }
}

TEST(PermissionSetup, AGrantedPermissionIsAlreadyThereAndStartsNoPoll) {
    PermissionHarness h;
    h.grantAll();
    h.setup->requestScreenCapturePermission();
    EXPECT_EQ(h.status(), "화면 기록 권한이 이미 준비되어 있습니다.");
    h.setup->requestAccessibilityPermission();
    EXPECT_EQ(h.status(), "입력 권한이 이미 준비되어 있습니다.");
    EXPECT_FALSE(h.setup->isPolling());
    // The prompted flag is stored only when a request really has something to ask for, so here the
    // key must still be absent.
    EXPECT_FALSE(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey));
}

// The guidance stays (no pane opens on Linux); a grant within the 10 s of the
// poll is noticed, a later one is not.
TEST(PermissionSetup, ThePollNoticesAGrantWithinTenSecondsAndOtherwiseEndsSilently) {
    for (const bool granted : {true, false}) {
        PermissionHarness h;
        // Leaves screen capture as the one missing permission, so that granting it completes the
        // set and brings the ready text.
        h.probe.set(HostPermission::accessibility, true);
        h.setup->requestScreenCapturePermission();
        // The flag is stored as soon as the request is made, before any grant and whatever the
        // poll finds later.
        EXPECT_EQ(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey),
                  DefaultsValue(true));
        // No settings panel grants it: what the user does instead.
        EXPECT_EQ(h.status(), kScreenCaptureInstruction);
        EXPECT_TRUE(h.setup->isPolling());
        h.mainActor.advance(3s);
        // The grant changes only the probe and notifies nobody, so the setup can learn of it only
        // by polling.
        if (granted) h.probe.set(HostPermission::screenCapture, true);
        const std::string before = h.status();
        // At 3.5 s the poll must have looked again since the grant at 3 s.
        h.mainActor.advance(500ms);
        if (granted) {
            EXPECT_EQ(h.status(), kPermissionsReady);
            EXPECT_FALSE(h.setup->isPolling());
            continue;
        }
        // 3000 + 500 + 6499 ms makes 9999 ms, the last moment at which the poll is still running;
        // the next millisecond reaches the 10 s limit.
        h.mainActor.advance(6499ms);
        EXPECT_TRUE(h.setup->isPolling());
        h.mainActor.advance(1ms);
        EXPECT_FALSE(h.setup->isPolling());
        EXPECT_EQ(h.status(), before);
        // Granting after the end and waiting another 10 s shows that no timer is left to report
        // it.
        h.probe.set(HostPermission::screenCapture, true);
        h.mainActor.advance(10s);
        EXPECT_EQ(h.status(), before);
    }
}

TEST(PermissionSetup, AVirtualDisplayProblemStopsBothRequests) {
    PermissionHarness h;
    h.displays.code = 7;
    // Taken from the same function the host uses, so this checks that the message is shown and not
    // how it is worded.
    const std::string text = virtualDisplayCompatibilityMessage(7);
    h.setup->requestScreenCapturePermission();
    EXPECT_EQ(h.status(), text);
    h.setup->requestAccessibilityPermission();
    EXPECT_EQ(h.status(), text);
    EXPECT_FALSE(h.setup->isPolling());
    EXPECT_FALSE(h.defaults.object(PermissionSetup::kAccessibilityPromptedKey));
    // The assistant's runtime step advises and opens the install folder.
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), text + " RandR 1.5를 지원하는 X11 세션에서 호스트를 다시 시작하세요.");
    // A single entry also proves that the two refused requests above launched nothing.
    EXPECT_EQ(h.launcher.launched,
              (std::vector<std::vector<std::string>>{{"xdg-open", "/opt/quorvel/bin"}}));
    // Without xdg-open, the failure text; the assistant stays.
    h.launcher.error = std::make_error_code(std::errc::no_such_file_or_directory);
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), "설치 폴더를 열지 못했습니다.");
}

// A pane opens a settings panel only where one grants it; otherwise the
// pane's instruction shows, and a panel program that cannot start gives the
// failure text. The argv is fixed: nothing of the pane's name reaches it.
TEST(PermissionSetup, PanesOpenOnlyTheDesktopsOwnPanel) {
    // Each row gives the desktop, the pane and whether the program is missing, followed by the
    // expected argv, status and return value.
    struct Case {
        const char* desktop;
        const char* pane;
        bool missingProgram;
        std::vector<std::vector<std::string>> launched;
        const char* status;
        bool opened;
    };
    const char* back =
        "설정 창을 열었습니다. 필요한 항목을 확인한 뒤 돌아오면 상태를 자동으로 다시 확인합니다.";
    const char* sound =
        "컴퓨터 소리를 보내려면 PulseAudio 또는 PipeWire 사운드 서버가 필요합니다. 사운드 설정에서 "
        "출력 장치를 확인하세요.";
    // "ubuntu:GNOME" has to count as GNOME although the name is only one part of the string. In
    // the missing-program row the argv is still expected, since the attempt is recorded, but the
    // result is false. A pane name the setup does not know launches nothing and shows the caller's
    // failure text.
    const Case cases[] = {
        {"ubuntu:GNOME",
         "Privacy_AudioCapture",
         false,
         {{"gnome-control-center", "sound"}},
         back,
         true},
        {"GNOME", "Privacy_AudioCapture", true, {{"gnome-control-center", "sound"}}, "실패", false},
        {"KDE", "Privacy_AudioCapture", false, {}, sound, false},
        {"", "Privacy_AudioCapture", false, {}, sound, false},
        {"GNOME", "Privacy_ScreenCapture", false, {}, kScreenCaptureInstruction, false},
        {"GNOME",
         "Privacy_Accessibility",
         false,
         {},
         "입력을 전달하려면 X 서버의 XTEST 확장이나 /dev/uinput 쓰기 권한이 필요합니다. 준비되면 "
         "자동으로 확인합니다.",
         false},
        {"GNOME",
         "Privacy_LocalNetwork",
         false,
         {},
         "로컬 네트워크를 쓰려면 방화벽에서 mDNS(UDP 5353)와 수신 기기의 연결을 허용하세요. 권한 "
         "상태는 자동으로 다시 확인합니다.",
         false},
        {"GNOME", "; rm -rf ~", false, {}, "실패", false},
    };
    for (const auto& c : cases) {
        PermissionHarness h(DesktopSession{c.desktop, "/opt/quorvel/bin"});
        if (c.missingProgram) {
            h.launcher.error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        // True means that a panel was started; showing an instruction returns false just as a
        // failure does. The short failure text passed in differs from the instructions, so the
        // status tells which of the two happened.
        EXPECT_EQ(h.setup->openPrivacySettings(c.pane, "실패"), c.opened) << c.desktop << c.pane;
        EXPECT_EQ(h.launcher.launched, c.launched) << c.desktop << c.pane;
        EXPECT_EQ(h.status(), c.status) << c.desktop << c.pane;
    }
}

TEST(PermissionSetup, TheApplicationsFolderIsTheInstallFolderOpenedByXdgOpen) {
    {
        // The space and the $() must arrive unchanged inside one argv element, which shows that
        // the path is neither split nor expanded by a shell.
        PermissionHarness h(DesktopSession{"GNOME", "/home/u/my apps/$(quorvel)"});
        // Success leaves the status alone here, unlike opening a pane, so the marker has to
        // survive.
        h.publisher.publish([](HostPublishedState& s) { s.statusMessage = "before"; });
        EXPECT_TRUE(h.setup->openApplicationsFolder());
        EXPECT_EQ(
            h.launcher.launched,
            (std::vector<std::vector<std::string>>{{"xdg-open", "/home/u/my apps/$(quorvel)"}}));
        EXPECT_EQ(h.status(), "before");
    }
    // No folder known, or no xdg-open: the failure text.
    for (bool knownFolder : {false, true}) {
        PermissionHarness h(DesktopSession{"GNOME", knownFolder ? "/opt/quorvel/bin" : ""});
        h.launcher.error = std::make_error_code(std::errc::no_such_file_or_directory);
        EXPECT_FALSE(h.setup->openApplicationsFolder());
        EXPECT_EQ(h.status(), "설치 폴더를 열지 못했습니다.");
        // With an empty folder the launcher is not even called. With a known one the failed
        // attempt is recorded, which makes the count 1.
        EXPECT_EQ(h.launcher.launched.size(), knownFolder ? 1u : 0u);
    }
}

TEST(PermissionSetup, TheAssistantsActionFollowsTheStep) {
    PermissionHarness h;
    // Nothing is granted yet, so the first action is the screen-capture request. Each grant below
    // moves the same call on to the next step, so the order of the grants matters.
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.setup->isPolling());
    EXPECT_TRUE(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey));
    h.probe.set(HostPermission::screenCapture, true);
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.defaults.object(PermissionSetup::kAccessibilityPromptedKey));
    h.probe.set(HostPermission::accessibility, true);
    // With both permissions granted no step is left, and the same call closes the assistant.
    h.setup->continuePermissionSetup();
    EXPECT_FALSE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), "권한 설정을 완료했습니다. 이제 수신 기기를 연결할 수 있습니다.");
    EXPECT_FALSE(h.setup->hasAutomaticallyOpenedLocalNetworkSettings());

    h.setup->refreshPermissionStatus();
    EXPECT_EQ(h.status(), "권한 상태를 확인했습니다. 주변 기기 연결을 사용할 수 있습니다.");
    h.probe.set(HostPermission::screenCapture, false);
    h.setup->refreshPermissionStatus();
    // The expected text is read from the state after the refresh: with a permission missing again,
    // status and guidance must agree.
    EXPECT_EQ(h.status(), h.state().permissionGuidance);
}

// A nearby receiver picked for its display while screen recording is not
// allowed: the pick says why it connected nothing, and the assistant is open
// with its screen-recording step already begun.
TEST(PermissionSetup, APickForADisplayWithoutScreenRecordingSaysWhyAndBeginsTheStep) {
    ModelHarness h;
    // Refused before the model is built, so the model starts without the permission.
    h.permissions.set(HostPermission::screenCapture, false);
    auto model = h.makeModel();
    model->start();
    h.settle();
    DiscoveredReceiver receiver;
    receiver.endpoint = ServiceEndpoint{"거실 iPad", "_quorvel._tcp", "local.", {}};
    receiver.displayName = "거실 iPad";
    receiver.linkKind = LinkKind::wifi;
    model->connectReceiver(receiver, DeviceSessionRoles::display);
    EXPECT_EQ(model->state().statusMessage,
              "처음 설치할 때만 화면 기록 권한을 준비하면 됩니다. 권한 설정 도우미에서 바로 "
              "허용할 수 있습니다.");
    EXPECT_TRUE(model->state().isShowingPermissionSetup);
    // The stored flag is the trace a screen-capture request leaves, which shows that the step was
    // begun and not merely displayed.
    EXPECT_TRUE(h.defaults->object(PermissionSetup::kScreenCapturePromptedKey));
    EXPECT_FALSE(model->hasActivePairing());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
