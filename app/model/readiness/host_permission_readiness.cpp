/*
 * Copies the platform's answers on screen capture and input into the published host state, then
 * derives the guidance text, the readiness report and the set-up step from that state. Only the
 * two methods that read permissions ask the probe; the others work from the flags published last,
 * so a caller that needs current answers refreshes first.
 */
#include "app/model/readiness/host_permission_readiness.hpp"

#include <string>
#include <utility>

#include "transport/paths/connection_policy.hpp"

namespace quorvel {
namespace {

// Input permission counts as wanted when either touch or accessory input is on. The values go by
// position, so their order has to follow the snapshot's own.
HostPermissionSetupSnapshot permissionSnapshot(const HostPublishedState& state,
                                               bool virtualDisplayAvailable) {
    return HostPermissionSetupSnapshot{virtualDisplayAvailable, state.screenCaptureAuthorized,
                                       state.touchInputEnabled || state.accessoryInputEnabled,
                                       state.accessibilityAuthorized,
                                       state.localNetworkAccessDenied};
}

}  // namespace

HostPermissionReadiness::HostPermissionReadiness(HostPermissionProbe& permissions,
                                                 const VirtualDisplayRuntime& displays,
                                                 HostStatePublisher& publisher,
                                                 std::function<void()> accessibilityTrustChanged,
                                                 std::function<void()> screenCaptureGranted)
    : permissions_(permissions),
      displays_(displays),
      publisher_(publisher),
      accessibilityTrustChanged_(std::move(accessibilityTrustChanged)),
      screenCaptureGranted_(std::move(screenCaptureGranted)) {}

// Read before the first refresh, these flags become its baseline: a permission already held at
// start is then no change and runs no callback.
void HostPermissionReadiness::readInitialPermissions() {
    bool screenCapture = permissions_.isGranted(HostPermission::screenCapture);
    bool accessibility = permissions_.isGranted(HostPermission::accessibility);
    publisher_.publish([&](HostPublishedState& state) {
        state.screenCaptureAuthorized = screenCapture;
        state.accessibilityAuthorized = accessibility;
    });
}

void HostPermissionReadiness::refreshPermissions() {
    const HostPublishedState& state = publisher_.state();
    // Both old values are copied before the publish overwrites the flags, so the checks at the end
    // can still compare old with new.
    bool wasAccessibilityAuthorized = state.accessibilityAuthorized;
    bool wasScreenCaptureAuthorized = state.screenCaptureAuthorized;
    bool screenCapture = permissions_.isGranted(HostPermission::screenCapture);
    bool accessibility = permissions_.isGranted(HostPermission::accessibility);
    if (screenCapture != state.screenCaptureAuthorized ||
        accessibility != state.accessibilityAuthorized) {
        publisher_.publish([&](HostPublishedState& published) {
            published.screenCaptureAuthorized = screenCapture;
            published.accessibilityAuthorized = accessibility;
        });
    }
    // Runs even when neither flag changed, because the text also depends on the display runtime,
    // the local network and the input switches.
    updatePermissionGuidance();
    // The callbacks come last and so find the new flags and guidance in place. Accessibility
    // reports a change in either direction, while screen capture reports only false to true;
    // losing it updates the flag silently. An empty callback is skipped, since calling an empty
    // std::function throws.
    if (accessibility != wasAccessibilityAuthorized && accessibilityTrustChanged_) {
        accessibilityTrustChanged_();
    }
    if (screenCapture && !wasScreenCaptureAuthorized && screenCaptureGranted_) {
        screenCaptureGranted_();
    }
}

// The first condition that holds picks the text, so the order of the branches is the order of
// urgency. With a nonzero runtime code and a blocked network, for example, only the runtime
// message shows until the code returns to 0.
void HostPermissionReadiness::updatePermissionGuidance() {
    const HostPublishedState& state = publisher_.state();
    std::int32_t code = displays_.runtimeCompatibilityCode();
    std::string guidance;
    if (code != 0) {
        guidance = virtualDisplayCompatibilityMessage(code) +
                   " 화면 기록·입력 권한은 요청하지 않았습니다.";
    } else if (state.localNetworkAccessDenied) {
        guidance =
            "화면 기록·입력 권한은 준비됐지만 이 컴퓨터의 방화벽이나 보안 정책이 로컬 네트워크 "
            "연결을 차단했습니다. 수신기로 나가는 연결을 허용한 뒤 다시 시도하세요.";
    } else if (!state.screenCaptureAuthorized) {
        guidance =
            "화면 기록에는 X 서버가 필요합니다. X11 세션에서 호스트를 실행하거나 DISPLAY를 "
            "확인하세요. 그동안은 소프트웨어 화면을 보냅니다.";
    } else if ((state.touchInputEnabled || state.accessoryInputEnabled) &&
               !state.accessibilityAuthorized) {
        guidance =
            "화면은 준비됐습니다. 터치·키보드·트랙패드를 쓰려면 X 서버의 XTEST 확장이나 "
            "/dev/uinput 쓰기 권한이 필요합니다.";
    } else {
        guidance = "필수 권한 준비 완료 · 실행할 때마다 데스크톱에서 다시 확인합니다.";
    }
    // The comparison has to come first: the publish below moves the text out, and `guidance` is
    // not to be read after it.
    if (guidance == state.permissionGuidance) return;
    publisher_.publish(
        [&](HostPublishedState& published) { published.permissionGuidance = std::move(guidance); });
}

ConnectionReadinessReport HostPermissionReadiness::connectionReadinessReport() const {
    const HostPublishedState& state = publisher_.state();
    // A recorded denial outweighs any sign of a working network. Without one, a single sign is
    // enough: discovery still waiting and no receivers found, but one connected session, gives
    // `allowed`. With no sign at all the answer stays `unknown` rather than denied.
    LocalNetworkReadiness localNetwork = LocalNetworkReadiness::unknown;
    if (state.localNetworkAccessDenied) {
        localNetwork = LocalNetworkReadiness::denied;
    } else if (state.discoveryState == DiscoveryState::ready() ||
               !state.discoveredReceivers.empty() || !state.connectedDeviceSessions.empty()) {
        localNetwork = LocalNetworkReadiness::allowed;
    }
    auto count = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
    // The four counts at the end share one type and go by position, so swapping two of them would
    // still compile and skew the report.
    return ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, displays_.isRuntimeAvailable(),
        state.screenCaptureAuthorized, state.accessibilityAuthorized,
        state.touchInputEnabled || state.accessoryInputEnabled, localNetwork,
        allowsNetworkDiscovery(state.connectionPolicy), allowsUSB(state.connectionPolicy),
        count(state.discoveredReceivers), count(state.usbDevices), count(state.trustedDevices),
        count(state.connectedDeviceSessions)));
}

// Builds its snapshot with the same helper as isConnectionSetupComplete(), so the step and the
// completeness answer rest on the same inputs. Neither refreshes the flags.
HostPermissionSetupStep HostPermissionReadiness::currentPermissionSetupStep() const {
    return HostPermissionSetupPlanner::nextStep(
        permissionSnapshot(publisher_.state(), displays_.isRuntimeAvailable()));
}

bool HostPermissionReadiness::isConnectionSetupComplete() const {
    return HostPermissionSetupPlanner::isConnectionSetupComplete(
        permissionSnapshot(publisher_.state(), displays_.isRuntimeAvailable()));
}

}  // namespace quorvel
