#include "app/model/readiness/permission_setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host_app_model_fixture.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAssistantOpened =
    "최초 설치 권한을 쉽게 준비할 수 있도록 설정 도우미를 열었습니다.";
constexpr const char* kRechecking = "로컬 네트워크 권한을 실제 연결로 다시 확인하는 중입니다.";
constexpr const char* kPermissionsReady =
    "필수 권한 준비가 끝났습니다. 이제 바로 연결할 수 있습니다.";

// The assistant on virtual time, with the desktop's answers set by the test.
struct PermissionHarness {
    ManualTaskRunner mainActor;
    HostStatePublisher publisher{mainActor};
    InMemoryUserDefaults defaults;
    FakeHostPermissionProbe probe;
    RecordingVirtualDisplayRuntime displays;
    HostPermissionReadiness readiness{probe, displays, publisher, nullptr, nullptr};
    bool busy = false;
    int refreshes = 0;
    std::shared_ptr<PermissionSetup> setup = PermissionSetup::create(
        mainActor, publisher, defaults, readiness, displays,
        PermissionSetup::Hooks{[this] { return busy; }, [this] { ++refreshes; }});

    PermissionHarness() {
        publisher.publish([](HostPublishedState& s) {
            s.isRunning = true;
            s.connectionPolicy = ConnectionPolicy::automatic;
            s.touchInputEnabled = true;
            s.accessoryInputEnabled = false;
        });
    }
    const HostPublishedState& state() const { return publisher.state(); }
    const std::string& status() const { return publisher.state().statusMessage; }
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
    h.publisher.publish([](HostPublishedState& s) {
        s.isShowingPermissionSetup = false;
        s.statusMessage = "closed";
    });
    h.setup->presentPermissionSetupIfNeeded();
    EXPECT_FALSE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), "closed");

    // Everything granted: it never opens by itself.
    PermissionHarness granted;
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
        for (int call = 1; call <= 2; ++call) {
            h.publisher.publish([&](HostPublishedState& s) {
                s.connectionPolicy = c.policy;
                s.localNetworkAccessDenied = true;
                s.discoveredReceivers = {DiscoveredReceiver{}};
                s.isShowingPermissionSetup = false;
            });
            h.setup->presentPermissionSetupIfNeeded();
            EXPECT_EQ(h.state().isShowingPermissionSetup, call == 1) << c.what << call;
            EXPECT_EQ(h.state().localNetworkAccessDenied, !c.rechecked) << c.what << call;
            EXPECT_EQ(h.state().discoveredReceivers.empty(), c.rechecked) << c.what << call;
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
    EXPECT_FALSE(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey));
}

// The guidance stays (no pane opens on Linux); a grant within the 10 s of the
// poll is noticed, a later one is not.
TEST(PermissionSetup, ThePollNoticesAGrantWithinTenSecondsAndOtherwiseEndsSilently) {
    for (const bool granted : {true, false}) {
        PermissionHarness h;
        h.probe.set(HostPermission::accessibility, true);
        h.setup->requestScreenCapturePermission();
        EXPECT_EQ(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey),
                  DefaultsValue(true));
        EXPECT_EQ(h.status(), h.state().permissionGuidance);
        EXPECT_TRUE(h.setup->isPolling());
        h.mainActor.advance(3s);
        if (granted) h.probe.set(HostPermission::screenCapture, true);
        const std::string before = h.status();
        h.mainActor.advance(500ms);
        if (granted) {
            EXPECT_EQ(h.status(), kPermissionsReady);
            EXPECT_FALSE(h.setup->isPolling());
            continue;
        }
        h.mainActor.advance(6499ms);
        EXPECT_TRUE(h.setup->isPolling());
        h.mainActor.advance(1ms);
        EXPECT_FALSE(h.setup->isPolling());
        EXPECT_EQ(h.status(), before);
        h.probe.set(HostPermission::screenCapture, true);
        h.mainActor.advance(10s);
        EXPECT_EQ(h.status(), before);
    }
}

TEST(PermissionSetup, AVirtualDisplayProblemStopsBothRequests) {
    PermissionHarness h;
    h.displays.code = 7;
    const std::string text = virtualDisplayCompatibilityMessage(7);
    h.setup->requestScreenCapturePermission();
    EXPECT_EQ(h.status(), text);
    h.setup->requestAccessibilityPermission();
    EXPECT_EQ(h.status(), text);
    EXPECT_FALSE(h.setup->isPolling());
    EXPECT_FALSE(h.defaults.object(PermissionSetup::kAccessibilityPromptedKey));
    // The assistant's runtime step advises only.
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), text + " RandR 1.5를 지원하는 X11 세션에서 호스트를 다시 시작하세요.");
}

TEST(PermissionSetup, TheAssistantsActionFollowsTheStep) {
    PermissionHarness h;
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.setup->isPolling());
    EXPECT_TRUE(h.defaults.object(PermissionSetup::kScreenCapturePromptedKey));
    h.probe.set(HostPermission::screenCapture, true);
    h.setup->continuePermissionSetup();
    EXPECT_TRUE(h.defaults.object(PermissionSetup::kAccessibilityPromptedKey));
    h.probe.set(HostPermission::accessibility, true);
    h.setup->continuePermissionSetup();
    EXPECT_FALSE(h.state().isShowingPermissionSetup);
    EXPECT_EQ(h.status(), "권한 설정을 완료했습니다. 이제 수신 기기를 연결할 수 있습니다.");
    EXPECT_FALSE(h.setup->hasAutomaticallyOpenedLocalNetworkSettings());

    h.setup->refreshPermissionStatus();
    EXPECT_EQ(h.status(), "권한 상태를 확인했습니다. 주변 기기 연결을 사용할 수 있습니다.");
    h.probe.set(HostPermission::screenCapture, false);
    h.setup->refreshPermissionStatus();
    EXPECT_EQ(h.status(), h.state().permissionGuidance);
}

}  // namespace
}  // namespace quorvel::testing
