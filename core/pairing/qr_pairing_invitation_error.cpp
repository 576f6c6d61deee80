/*
 * Maps each QR invitation error case to the Korean text for the user, which the constructor builds
 * once and stores in the error.
 */
#include "core/pairing/qr_pairing_invitation_error.hpp"

namespace quorvel {
namespace {

std::string describe(QRPairingInvitationErrorCase c, std::int32_t status) {
    // Without a default label, a compiler's switch warning can point to a new case that has no
    // text; the empty string after the switch is for values outside the enumeration.
    switch (c) {
        case QRPairingInvitationErrorCase::randomGenerationFailed:
            // The one text that shows the status: the -1 that make passes appears as "(-1)".
            return "QR 초대 난수를 만들지 못했습니다(" + std::to_string(status) + ").";
        case QRPairingInvitationErrorCase::invalidPayload:
            return "Quorvel QR 초대 형식이 올바르지 않습니다.";
        case QRPairingInvitationErrorCase::protocolVersionMismatch:
            return "QR 초대와 앱의 보안 프로토콜 버전이 다릅니다.";
        case QRPairingInvitationErrorCase::expired:
            return "QR 초대가 만료되었습니다. 컴퓨터에서 새 QR을 만드세요.";
        case QRPairingInvitationErrorCase::lifetimeTooLong:
            return "허용 시간을 초과한 QR 초대를 거부했습니다.";
        case QRPairingInvitationErrorCase::invalidAdvertisement:
            return "QR을 스캔하지 않은 기기의 빠른 연결 요청을 거부했습니다.";
        case QRPairingInvitationErrorCase::unexpectedHostIdentity:
            return "QR을 표시한 컴퓨터와 연결을 시도한 컴퓨터의 보안 키가 다릅니다.";
        case QRPairingInvitationErrorCase::unexpectedReceiverIdentity:
            return "QR을 스캔한 수신기와 실제 인증을 완료한 수신기의 보안 신원이 다릅니다.";
    }
    return {};
}

}  // namespace

QRPairingInvitationError::QRPairingInvitationError(QRPairingInvitationErrorCase c,
                                                   std::int32_t status)
    : case_(c), status_(status), description_(describe(c, status)) {}

}  // namespace quorvel
