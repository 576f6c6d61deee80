/*
 * Leads the user through the permissions the host still lacks: it takes the next step from the
 * readiness object, opens a settings panel or shows an instruction, and reports through the
 * published status text. Asking for screen capture or input permission starts a delayed poll that
 * refreshes the flags until set-up is complete or its passes run out. A blocked local network is
 * handled by clearing the denial and starting discovery again. A generation number ties each poll
 * timer to the run that started it.
 */
#include "app/model/readiness/permission_setup.hpp"

#include <utility>

#include "app/model/readiness/desktop_settings_pane.hpp"
#include "core/runtime/task_runner.hpp"
#include "transport/paths/connection_policy.hpp"

namespace quorvel {

namespace {

constexpr const char* kAssistantOpenedText =
    "최초 설치 권한을 쉽게 준비할 수 있도록 설정 도우미를 열었습니다.";
constexpr const char* kRecheckingLocalNetworkText =
    "로컬 네트워크 권한을 실제 연결로 다시 확인하는 중입니다.";
constexpr const char* kRuntimeAdviceSuffix =
    " RandR 1.5를 지원하는 X11 세션에서 호스트를 다시 시작하세요.";
constexpr const char* kSetupCompleteText =
    "권한 설정을 완료했습니다. 이제 수신 기기를 연결할 수 있습니다.";
constexpr const char* kLocalNetworkPaneFailedText = "로컬 네트워크 설정을 열지 못했습니다.";
constexpr const char* kPermissionsCheckedText =
    "권한 상태를 확인했습니다. 주변 기기 연결을 사용할 수 있습니다.";
constexpr const char* kReturnToHostText =
    "설정 창을 열었습니다. 필요한 항목을 확인한 뒤 돌아오면 상태를 자동으로 다시 확인합니다.";
constexpr const char* kApplicationsFolderFailedText = "설치 폴더를 열지 못했습니다.";
constexpr const char* kPermissionsReadyText =
    "필수 권한 준비가 끝났습니다. 이제 바로 연결할 수 있습니다.";

}  // namespace

// Shared ownership is required: poll() relies on weak_from_this(), which yields an empty pointer
// for an object no shared_ptr owns, and each timer would then return without checking anything.
std::shared_ptr<PermissionSetup> PermissionSetup::create(
    MainActor& mainActor, HostStatePublisher& publisher, UserDefaults& defaults,
    HostPermissionReadiness& readiness, const VirtualDisplayRuntime& displays, Delegate& delegate,
    DesktopLauncher* desktop, DesktopSession session) {
    return std::shared_ptr<PermissionSetup>(new PermissionSetup(mainActor, publisher, defaults,
                                                                readiness, displays, delegate,
                                                                desktop, std::move(session)));
}

PermissionSetup::PermissionSetup(MainActor& mainActor, HostStatePublisher& publisher,
                                 UserDefaults& defaults, HostPermissionReadiness& readiness,
                                 const VirtualDisplayRuntime& displays, Delegate& delegate,
                                 DesktopLauncher* desktop, DesktopSession session)
    : mainActor_(mainActor),
      publisher_(publisher),
      defaults_(defaults),
      readiness_(readiness),
      displays_(displays),
      delegate_(delegate),
      desktop_(desktop),
      session_(std::move(session)) {}

// Pending timers hold only a weak pointer, so they neither keep this object alive nor touch it
// once it is gone.
PermissionSetup::~PermissionSetup() {
    pollTask_.cancel();
}

void PermissionSetup::setStatus(std::string text) {
    publisher_.publish([&](HostPublishedState& s) { s.statusMessage = std::move(text); });
}

void PermissionSetup::showAssistant() {
    publisher_.publish([](HostPublishedState& s) { s.isShowingPermissionSetup = true; });
}

// A null launcher counts as a failed launch, so callers need no check of their own before showing
// their failure text.
bool PermissionSetup::launch(const std::vector<std::string>& argv) {
    return desktop_ != nullptr && !desktop_->launch(argv).error;
}

// Returns true only when a panel was really launched. Each outcome writes the status, replacing
// what a caller set just before: the pane's instruction when there is no panel, `failureText` when
// the launch fails, and the advice to come back when it succeeds.
bool PermissionSetup::openPrivacySettings(std::string_view pane, const std::string& failureText) {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const DesktopSettingsPane target = desktopSettingsPane(pane, session_, failureText);
    if (!target.argv) {
        // Nothing to open here: what the user does instead.
        setStatus(target.instruction);
        return false;
    }
    if (!launch(*target.argv)) {
        setStatus(failureText);
        return false;
    }
    setStatus(kReturnToHostText);
    return true;
}

bool PermissionSetup::openApplicationsFolder() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    // The folder as one argument: whatever its name, it is a path to open.
    if (!session_.installFolder.empty() && launch({"xdg-open", session_.installFolder.string()})) {
        return true;
    }
    // Reached with an empty install folder, without a launcher or after a failed launch. Success
    // leaves the status as it was.
    setStatus(kApplicationsFolderFailedText);
    return false;
}

void PermissionSetup::openLocalNetworkSettingsOnce() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    if (hasAutomaticallyOpenedLocalNetworkSettings_) return;
    // The flag is set only once a panel has opened; a call that merely showed the instruction
    // leaves it clear, and the next call tries again.
    if (openPrivacySettings("Privacy_LocalNetwork", kLocalNetworkPaneFailedText)) {
        hasAutomaticallyOpenedLocalNetworkSettings_ = true;
    }
}

// Refreshes first, so the decision rests on current flags. The assistant is presented at most once
// while the published flag stays set, but a blocked network on a running host is rechecked on each
// call.
void PermissionSetup::presentPermissionSetupIfNeeded() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    readiness_.refreshPermissions();
    const HostPublishedState& s = publisher_.state();
    // Copied before the publishes below set the flag it is read from.
    const bool firstTime = !s.hasPresentedPermissionSetupThisLaunch;
    if (s.localNetworkAccessDenied && s.isRunning) {
        if (firstTime) {
            publisher_.publish([](HostPublishedState& published) {
                published.hasPresentedPermissionSetupThisLaunch = true;
                published.isShowingPermissionSetup = true;
                published.statusMessage = kAssistantOpenedText;
            });
        }
        // The recheck replaces the status text just set, unless one of its early returns applies.
        return recheckLocalNetworkPermission();
    }
    // When nothing is missing the flag stays clear, so a later call can still present the
    // assistant if a permission has been lost by then.
    if (readiness_.currentPermissionSetupStep() != HostPermissionSetupStep::complete && firstTime) {
        publisher_.publish([](HostPublishedState& published) {
            published.hasPresentedPermissionSetupThisLaunch = true;
            published.isShowingPermissionSetup = true;
            published.statusMessage = kAssistantOpenedText;
        });
    }
}

// Drops the recorded denial and lets a new discovery show whether the network works. When the host
// is stopped, limited to USB or busy connecting, it returns early and the denial stays recorded.
void PermissionSetup::recheckLocalNetworkPermission() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    const HostPublishedState& s = publisher_.state();
    if (!s.isRunning || s.connectionPolicy == ConnectionPolicy::usbOnly) return;
    if (delegate_.isConnectionAttemptBusy()) return;
    // Old results are cleared before discovery restarts; clearing them afterwards could wipe out
    // what the new run has already found.
    publisher_.publish([](HostPublishedState& published) {
        published.localNetworkAccessDenied = false;
        published.discoveredReceivers.clear();
        published.discoveryState = DiscoveryState::waiting();
    });
    // Has to follow the publish above: while the denial is still recorded, the guidance would keep
    // describing a blocked network.
    readiness_.updatePermissionGuidance();
    setStatus(kRecheckingLocalNetworkText);
    delegate_.refreshDiscovery();
}

void PermissionSetup::continuePermissionSetup() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    readiness_.refreshPermissions();
    const HostPermissionSetupStep step = readiness_.currentPermissionSetupStep();
    // Shown before the switch, so that the `complete` case can hide it again.
    showAssistant();
    switch (step) {
        case HostPermissionSetupStep::virtualDisplayRuntime:
            setStatus(virtualDisplayCompatibilityMessage(displays_.runtimeCompatibilityCode()) +
                      kRuntimeAdviceSuffix);
            openApplicationsFolder();
            return;
        case HostPermissionSetupStep::screenCapture:
            return requestScreenCapturePermission();
        case HostPermissionSetupStep::accessibility:
            return requestAccessibilityPermission();
        case HostPermissionSetupStep::localNetwork:
            if (openPrivacySettings("Privacy_LocalNetwork", kLocalNetworkPaneFailedText)) {
                hasAutomaticallyOpenedLocalNetworkSettings_ = true;
            }
            return;
        case HostPermissionSetupStep::complete:
            publisher_.publish([](HostPublishedState& published) {
                published.isShowingPermissionSetup = false;
                published.statusMessage = kSetupCompleteText;
            });
            return;
    }
}

// Shared course of both permission requests. An incompatible display runtime or a permission
// already held ends it before the prompted key is stored or a poll starts. Otherwise the key is
// stored, the flags are read once more, and the user gets either the granted text or the way to
// the settings.
void PermissionSetup::request(const Request& request) {
    const std::int32_t code = displays_.runtimeCompatibilityCode();
    if (code != 0) return setStatus(virtualDisplayCompatibilityMessage(code));
    readiness_.refreshPermissions();
    if (request.isAuthorized(publisher_.state())) return setStatus(request.alreadyText);
    defaults_.set(request.promptedKey, true);
    // Linux asks nothing: the request is a fresh look at the desktop.
    readiness_.refreshPermissions();
    if (request.isAuthorized(publisher_.state())) {
        setStatus(request.grantedText);
    } else {
        setStatus(request.guidanceText);
        openPrivacySettings(request.pane, request.paneFailedText);
    }
    // Starts even when the permission was granted just above, because the poll watches the whole
    // set-up and not this one permission.
    restartPoll();
}

void PermissionSetup::requestScreenCapturePermission() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    request(
        Request{[](const HostPublishedState& s) { return s.screenCaptureAuthorized; },
                kScreenCapturePromptedKey, "화면 기록 권한이 이미 준비되어 있습니다.",
                "화면 기록 권한이 준비되었습니다. 이후 실행에서도 유지됩니다.",
                "화면을 보내려면 X 서버가 필요합니다. X11 세션에서 호스트를 실행하거나 DISPLAY를 "
                "확인하세요.",
                "Privacy_ScreenCapture", "화면 기록 설정을 열지 못했습니다."});
}

void PermissionSetup::requestAccessibilityPermission() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    request(Request{[](const HostPublishedState& s) { return s.accessibilityAuthorized; },
                    kAccessibilityPromptedKey, "입력 권한이 이미 준비되어 있습니다.",
                    "입력 권한이 준비되었습니다. 이후 실행에서도 유지됩니다.",
                    "입력을 전달하려면 X 서버의 XTEST 확장이나 /dev/uinput 쓰기 권한이 필요합니다. "
                    "준비되면 자동으로 확인합니다.",
                    "Privacy_Accessibility", "입력 제어 설정을 열지 못했습니다."});
}

void PermissionSetup::refreshPermissionStatus() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    readiness_.refreshPermissions();
    // A denial is handled before completeness is judged, and the recheck then sets its own status
    // or leaves the old one.
    if (publisher_.state().localNetworkAccessDenied) return recheckLocalNetworkPermission();
    if (readiness_.isConnectionSetupComplete()) return setStatus(kPermissionsCheckedText);
    // The refresh above has just recomputed the guidance, so this text matches the flags read in
    // this call.
    setStatus(publisher_.state().permissionGuidance);
}

// Gives the new run its own number, so a timer of the old run that still fires finds a mismatch
// and stops. If run 3 is replaced by run 4, a callback carrying 3 returns without refreshing.
void PermissionSetup::restartPoll() {
    pollTask_.cancel();
    pollGeneration_ = ++lastPollGeneration_;
    poll(pollGeneration_, 1);
}

// Schedules one check and, if set-up is still incomplete, the next one from inside it. The first
// check comes a full interval after the request. Passes count from 1 and the limit is tested after
// the refresh, so a limit of 3 would give checks 1, 2 and 3 and then end without a message.
void PermissionSetup::poll(std::uint64_t generation, int pass) {
    std::weak_ptr<PermissionSetup> weak = weak_from_this();
    pollTask_ = mainActor_.postDelayed(kPollInterval, [weak, generation, pass] {
        auto self = weak.lock();
        if (!self || self->pollGeneration_ != generation) return;
        self->readiness_.refreshPermissions();
        if (self->readiness_.isConnectionSetupComplete()) {
            // Zero stands for no active run; restartPoll() increments before it assigns.
            self->pollGeneration_ = 0;
            return self->setStatus(kPermissionsReadyText);
        }
        if (pass >= kPollPasses) {
            self->pollGeneration_ = 0;
            return;
        }
        self->poll(generation, pass + 1);
    });
}

// Cancels the timer and also clears the generation, so a callback that still runs returns at its
// check. The last number handed out is kept, which lets a later request start a new run without
// reusing an old number.
void PermissionSetup::stop() {
    QUORVEL_ASSERT_ON_QUEUE(mainActor_);
    pollTask_.cancel();
    pollGeneration_ = 0;
}

}  // namespace quorvel
