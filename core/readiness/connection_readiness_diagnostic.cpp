/*
 * Turns a snapshot of the host's state into an ordered list of checks, and answers two questions
 * about such a list: whether anything blocks a connection, and which action to offer first.
 * evaluate() reads nothing but the snapshot and appends one check per topic that applies, so equal
 * snapshots give equal reports. The order of the appends is part of the result, because
 * primaryRecoveryAction() takes the first match and not the most severe one.
 */
#include "core/readiness/connection_readiness_diagnostic.hpp"

#include <algorithm>

namespace quorvel {

// The braces fill the snapshot by position, so the list must follow the field order of the struct.
// Swapping two neighbouring bools would still compile and would feed the wrong state to
// evaluate().
ConnectionReadinessSnapshot ConnectionReadinessSnapshot::make(
    ConnectionReadinessTarget target, bool virtualDisplayAvailable, bool screenCaptureAuthorized,
    bool accessibilityAuthorized, bool remoteInputRequested, LocalNetworkReadiness localNetwork,
    bool networkDiscoveryAllowed, bool usbConnectionsAllowed,
    std::int64_t discoveredNetworkDeviceCount, std::int64_t discoveredUSBDeviceCount,
    std::int64_t trustedDeviceCount, std::int64_t connectedDeviceCount) {
    // Clamping keeps a stray negative from hiding a device: evaluate() adds the two discovered
    // counts, and -1 + 1 would read as nothing found. The explicit template argument is needed
    // because the literal 0 is an int and deduction would fail.
    auto atLeastZero = [](std::int64_t count) { return std::max<std::int64_t>(count, 0); };
    return {target,
            virtualDisplayAvailable,
            screenCaptureAuthorized,
            accessibilityAuthorized,
            remoteInputRequested,
            localNetwork,
            networkDiscoveryAllowed,
            usbConnectionsAllowed,
            atLeastZero(discoveredNetworkDeviceCount),
            atLeastZero(discoveredUSBDeviceCount),
            atLeastZero(trustedDeviceCount),
            atLeastZero(connectedDeviceCount)};
}

// A check at attention level does not hold readiness back, so a report can be ready and still name
// a recovery action, for instance while the local-network state is unknown.
bool ConnectionReadinessReport::isReady() const {
    return std::none_of(checks.begin(), checks.end(), [](const ConnectionReadinessCheck& check) {
        return check.level == ConnectionReadinessLevel::blocked;
    });
}

// List order decides, not severity. With remote input requested but not authorised and the local
// network denied, the accessibility action is returned although only the network check is blocked.
ConnectionRecoveryAction ConnectionReadinessReport::primaryRecoveryAction() const {
    for (const auto& check : checks) {
        bool needsAction = check.level == ConnectionReadinessLevel::attention ||
                           check.level == ConnectionReadinessLevel::blocked;
        // Information checks are passed over even when they carry an action, as the
        // discovered-device check does.
        if (needsAction && check.recoveryAction != ConnectionRecoveryAction::none) {
            return check.recoveryAction;
        }
    }
    return ConnectionRecoveryAction::none;
}

namespace ConnectionReadinessDiagnostic {

ConnectionReadinessReport evaluate(const ConnectionReadinessSnapshot& s) {
    using ID = ConnectionReadinessCheckID;
    using Level = ConnectionReadinessLevel;
    using Action = ConnectionRecoveryAction;
    ConnectionReadinessReport report;
    // Title and detail are copied into strings, so the report owns its texts.
    auto add = [&](ID id, Level level, const char* title, const char* detail, Action action) {
        report.checks.push_back({id, level, title, detail, action});
    };

    // Other targets skip both display checks, so a missing virtual display or capture permission
    // cannot block an audio-only session.
    if (s.target == ConnectionReadinessTarget::display) {
        if (s.virtualDisplayAvailable) {
            add(ID::virtualDisplayRuntime, Level::passed, "확장 화면 준비 완료",
                "가상 확장 화면 runtime을 사용할 수 있습니다.", Action::none);
        } else {
            add(ID::virtualDisplayRuntime, Level::blocked, "확장 화면 runtime 확인 필요",
                "현재 실행 위치에서 가상 화면을 생성할 수 없습니다.",
                Action::repairVirtualDisplayRuntime);
        }
        if (s.screenCaptureAuthorized) {
            add(ID::screenCapturePermission, Level::passed, "화면 기록 권한 허용됨",
                "컴퓨터 화면을 수신 기기로 보낼 수 있습니다.", Action::none);
        } else {
            add(ID::screenCapturePermission, Level::blocked, "화면 기록 권한 필요",
                "X11 세션에서 호스트를 실행하거나 DISPLAY를 확인하세요.",
                Action::openScreenCaptureSettings);
        }
    }
    // No check is added when input was not asked for. A missing permission is attention rather
    // than blocked because the screen can still be connected without it.
    if (s.remoteInputRequested) {
        if (s.accessibilityAuthorized) {
            add(ID::accessibilityPermission, Level::passed, "입력 권한 허용됨",
                "터치·트랙패드·키보드 입력을 컴퓨터에 전달할 수 있습니다.", Action::none);
        } else {
            add(ID::accessibilityPermission, Level::attention, "입력 권한 확인 필요",
                "화면은 연결할 수 있지만 원격 입력은 작동하지 않습니다.",
                Action::openAccessibilitySettings);
        }
    }
    // Policy is tested before permission: with discovery switched off, even a denied local network
    // yields only information and blocks nothing.
    if (!s.networkDiscoveryAllowed) {
        add(ID::localNetworkPermission, Level::information, "로컬 네트워크를 사용하지 않음",
            "현재 연결 정책은 케이블 경로만 사용합니다.", Action::none);
    } else if (s.localNetwork == LocalNetworkReadiness::allowed) {
        add(ID::localNetworkPermission, Level::passed, "로컬 네트워크 사용 가능",
            "주변 수신 기기를 발견할 수 있습니다.", Action::none);
    } else if (s.localNetwork == LocalNetworkReadiness::unknown) {
        add(ID::localNetworkPermission, Level::attention, "로컬 네트워크 상태 확인 중",
            "새로 고침하여 주변 기기 응답을 확인하세요.", Action::refreshDiscovery);
    } else {
        // Reached for denied, and only while the policy wants network discovery.
        add(ID::localNetworkPermission, Level::blocked, "로컬 네트워크 권한 필요",
            "무선·유선 LAN 기기 발견을 위해 방화벽에서 로컬 네트워크 연결을 허용하세요.",
            Action::openLocalNetworkSettings);
    }
    // One permitted path is enough. With both off this check blocks, while the local-network check
    // above stays at information.
    if (s.networkDiscoveryAllowed || s.usbConnectionsAllowed) {
        add(ID::transportPolicy, Level::passed, "연결 경로 활성화됨",
            "선택한 보안 정책에서 사용할 수 있는 연결 경로가 있습니다.", Action::none);
    } else {
        add(ID::transportPolicy, Level::blocked, "연결 방식이 모두 꺼짐",
            "네트워크 또는 케이블 연결 중 하나를 켜세요.", Action::enableNetworkDiscovery);
    }
    // A live connection outranks the discovery counts, so the check passes even when both are
    // zero. Without one, 0 network devices and 2 USB devices give information with the connect
    // action.
    if (s.connectedDeviceCount >= 1) {
        add(ID::discovery, Level::passed, "기기 연결됨",
            "현재 인증된 기기 세션을 유지하고 있습니다.", Action::none);
    } else if (s.discoveredNetworkDeviceCount + s.discoveredUSBDeviceCount >= 1) {
        add(ID::discovery, Level::information, "연결 가능한 기기 발견",
            "목록에서 인증할 기기를 선택하세요.", Action::connectDiscoveredDevice);
    } else {
        add(ID::discovery, Level::attention, "주변 기기를 아직 찾지 못함",
            "수신 앱을 열고 새로 고침하거나 케이블을 확인하세요.", Action::refreshDiscovery);
    }
    // Having no trusted device is information, not attention, so a first pairing never changes
    // readiness or the primary action.
    if (s.trustedDeviceCount >= 1) {
        add(ID::trustedDevice, Level::passed, "재연결할 신뢰 기기 있음",
            "이전에 인증한 기기는 정책에 따라 안전하게 재개할 수 있습니다.", Action::none);
    } else {
        add(ID::trustedDevice, Level::information, "첫 연결 인증 필요",
            "연결할 기기에서 6자리 번호를 직접 확인합니다.", Action::none);
    }
    // Tests the same count as the discovery check, so the two pass together or not at all.
    if (s.connectedDeviceCount >= 1) {
        add(ID::activeSession, Level::passed, "활성 세션 있음",
            "연결된 기기의 상태를 계속 감시합니다.", Action::none);
    } else {
        add(ID::activeSession, Level::information, "연결 대기",
            "준비 상태를 확인한 뒤 기기를 선택하세요.", Action::none);
    }
    return report;
}

}  // namespace ConnectionReadinessDiagnostic
}  // namespace quorvel
