#include "app/model/readiness/host_permission_readiness.hpp"

#include <string>
#include <utility>

#include "transport/paths/connection_policy.hpp"

namespace quorvel {
namespace {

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
    updatePermissionGuidance();
    if (accessibility != wasAccessibilityAuthorized && accessibilityTrustChanged_) {
        accessibilityTrustChanged_();
    }
    if (screenCapture && !wasScreenCaptureAuthorized && screenCaptureGranted_) {
        screenCaptureGranted_();
    }
}

void HostPermissionReadiness::updatePermissionGuidance() {
    const HostPublishedState& state = publisher_.state();
    std::int32_t code = displays_.runtimeCompatibilityCode();
    std::string guidance;
    if (code != 0) {
        guidance = virtualDisplayCompatibilityMessage(code) +
                   " 화면 기록·입력 권한은 요청하지 않았습니다.";
    } else if (state.localNetworkAccessDenied) {
        guidance =
            "화면 기록·입력 권한은 준비됐지만 macOS가 현재 설치본의 로컬 네트워크를 차단했습니다. "
            "처음 설치·업데이트한 경우 한 번 허용하세요. 이미 허용했다면 반복해서 껐다 켜지 말고 "
            "응용 프로그램 폴더의 Brelvane 단일 설치본인지 확인하세요.";
    } else if (!state.screenCaptureAuthorized) {
        guidance =
            "최초 설치에서 화면 기록을 한 번 허용하면 다음 실행부터 자동으로 인식합니다. 연결할 "
            "때 권한 창을 다시 띄우지 않습니다.";
    } else if ((state.touchInputEnabled || state.accessoryInputEnabled) &&
               !state.accessibilityAuthorized) {
        guidance =
            "화면은 준비됐습니다. 터치·키보드·트랙패드를 쓰려면 손쉬운 사용을 한 번 허용하세요.";
    } else {
        guidance = "필수 권한 준비 완료 · 앱 업데이트와 재실행 후에도 같은 서명으로 유지됩니다.";
    }
    if (guidance == state.permissionGuidance) return;
    publisher_.publish(
        [&](HostPublishedState& published) { published.permissionGuidance = std::move(guidance); });
}

ConnectionReadinessReport HostPermissionReadiness::connectionReadinessReport() const {
    const HostPublishedState& state = publisher_.state();
    LocalNetworkReadiness localNetwork = LocalNetworkReadiness::unknown;
    if (state.localNetworkAccessDenied) {
        localNetwork = LocalNetworkReadiness::denied;
    } else if (state.discoveryState == DiscoveryState::ready() ||
               !state.discoveredReceivers.empty() || !state.connectedDeviceSessions.empty()) {
        localNetwork = LocalNetworkReadiness::allowed;
    }
    auto count = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
    return ConnectionReadinessDiagnostic::evaluate(ConnectionReadinessSnapshot::make(
        ConnectionReadinessTarget::display, displays_.isRuntimeAvailable(),
        state.screenCaptureAuthorized, state.accessibilityAuthorized,
        state.touchInputEnabled || state.accessoryInputEnabled, localNetwork,
        allowsNetworkDiscovery(state.connectionPolicy), allowsUSB(state.connectionPolicy),
        count(state.discoveredReceivers), count(state.usbDevices), count(state.trustedDevices),
        count(state.connectedDeviceSessions)));
}

HostPermissionSetupStep HostPermissionReadiness::currentPermissionSetupStep() const {
    return HostPermissionSetupPlanner::nextStep(
        permissionSnapshot(publisher_.state(), displays_.isRuntimeAvailable()));
}

bool HostPermissionReadiness::isConnectionSetupComplete() const {
    return HostPermissionSetupPlanner::isConnectionSetupComplete(
        permissionSnapshot(publisher_.state(), displays_.isRuntimeAvailable()));
}

}  // namespace quorvel
