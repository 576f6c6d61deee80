/*
 * Turns the admission policy's decision on one more set of roles into the text shown to the user,
 * or into no value when the session may go ahead.
 */
#include "app/model/connection/receiver_limits.hpp"

#include "core/protocol/device_session_policies.hpp"

namespace quorvel::ReceiverLimits {

std::int64_t primaryRemoteDeviceLimit(bool multiReceiverBetaEnabled) {
    return multiReceiverBetaEnabled ? 4 : 2;
}

std::optional<std::string> refusal(const std::vector<DeviceSessionRoles>& existingSessionRoles,
                                   DeviceSessionRoles requestedRoles,
                                   bool multiReceiverBetaEnabled) {
    const auto decision = DeviceSessionAdmissionPolicy::decide(
        existingSessionRoles, requestedRoles, primaryRemoteDeviceLimit(multiReceiverBetaEnabled));
    const auto rejection = decision.rejection();
    if (!rejection) return std::nullopt;
    switch (*rejection) {
        case DeviceSessionAdmissionRejection::calibrationSensorLimitReached:
            return "전용 iPhone 보정 센서는 한 번에 1대만 연결할 수 있습니다.";
        case DeviceSessionAdmissionRejection::inputControllerLimitReached:
            return "입력 전용 연결 기능은 현재 제품에서 지원하지 않습니다.";
        // The beta flag counts twice: it sets the limit given to the policy and picks the text.
        // With it off the limit is 2 and the text points to the beta setting; with it on the limit
        // is 4 and there is nothing further to offer.
        case DeviceSessionAdmissionRejection::primaryRemoteDeviceLimitReached:
            if (multiReceiverBetaEnabled) {
                return "3·4대 베타 연결을 포함한 화면·오디오 최대 4대 한도에 도달했습니다.";
            }
            return "현재 우선 지원 범위는 화면·오디오 1·2대입니다. 세부 연결 설정에서 3·4대 "
                   "베타를 명시적으로 켤 수 있습니다.";
        // Both break out to the shared text below, so a rejection never returns an empty value,
        // which would read as admitted.
        case DeviceSessionAdmissionRejection::invalidRequestedRoles:
        case DeviceSessionAdmissionRejection::invalidExistingSession:
            break;
    }
    return "안전하지 않은 기기 역할 조합을 차단했습니다.";
}

}  // namespace quorvel::ReceiverLimits
