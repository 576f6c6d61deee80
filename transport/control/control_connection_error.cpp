/*
 * Maps the case held by a control connection error to the Korean sentence a person reads.
 * description() picks a string literal by case and what() hands out the same characters as a C
 * string, so the text stays valid after the error object is gone.
 */
#include "transport/control/control_connection_error.hpp"

namespace quorvel {

std::string_view ControlConnectionError::description() const {
    // No default label, so a compiler that checks enum switches can point out a new enumerator
    // that has no text here.
    switch (case_) {
        case ControlConnectionErrorCase::connectionClosed:
            return "제어 연결이 종료되었습니다.";
        case ControlConnectionErrorCase::connectionTimedOut:
            return "수신기에 도달하지 못해 연결 시도를 종료했습니다.";
        case ControlConnectionErrorCase::localNetworkPermissionDenied:
            return "macOS가 현재 Quorvel 설치본의 로컬 네트워크 접근을 차단했습니다. 처음 "
                   "설치하거나 "
                   "업데이트한 경우 한 번 허용하세요. 이미 허용했다면 스위치를 반복하지 말고 응용 "
                   "프로그램 폴더의 단일 설치본인지 확인하세요.";
        case ControlConnectionErrorCase::nonLocalNetworkEndpoint:
            return "Quorvel는 같은 로컬 네트워크, 기기 간 Wi-Fi 또는 케이블 주소에만 연결할 수 "
                   "있습니다.";
        case ControlConnectionErrorCase::invalidFrameLength:
            return "올바르지 않은 제어 프레임 길이입니다.";
        case ControlConnectionErrorCase::invalidEncryptionState:
            return "제어 채널 암호화 상태가 올바르지 않습니다.";
        case ControlConnectionErrorCase::protocolDecodeFailed:
            return "제어 메시지를 해석할 수 없습니다.";
        case ControlConnectionErrorCase::outboundQueueOverflow:
            return "신뢰 제어 입력이 안전 송신 한도를 넘어 연결을 종료했습니다.";
        case ControlConnectionErrorCase::handshakeTimedOut:
            return "제어 채널 인증 시간이 만료되었습니다.";
        case ControlConnectionErrorCase::readTimedOut:
            return "제어 프레임 수신 시간이 만료되었습니다.";
        case ControlConnectionErrorCase::establishedReadIdleTimedOut:
            return "제어 채널 응답 대기 시간이 만료되었습니다.";
    }
    return {};
}

const char* ControlConnectionError::what() const noexcept {
    // A string_view need not end in a null character; this works because each case returns a whole
    // literal, terminator included. A substring would run past its end.
    return description().data();
}

}  // namespace quorvel
