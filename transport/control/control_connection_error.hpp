/*
 * Defines the reasons for which a control connection fails, and binds a name, a text and an
 * exception type to them. The enumerators, the names and the texts are three lists in the same
 * order, so an insertion or move in one has to be made in all.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why a control connection ended (or refused to write a frame). Each case has
// the user-visible Korean text that the host shows for it.
enum class ControlConnectionErrorCase {
    // Numbered from 0 in this order, so protocolDecodeFailed is 6; inserting a case earlier
    // renumbers those after it.
    connectionClosed,
    connectionTimedOut,
    localNetworkPermissionDenied,
    nonLocalNetworkEndpoint,
    invalidFrameLength,
    invalidEncryptionState,
    protocolDecodeFailed,
    outboundQueueOverflow,
    handshakeTimedOut,
    readTimedOut,
    establishedReadIdleTimedOut,
};

QUORVEL_ENUM_NAMES(ControlConnectionErrorCase, "connectionClosed", "connectionTimedOut",
                   "localNetworkPermissionDenied", "nonLocalNetworkEndpoint", "invalidFrameLength",
                   "invalidEncryptionState", "protocolDecodeFailed", "outboundQueueOverflow",
                   "handshakeTimedOut", "readTimedOut", "establishedReadIdleTimedOut");

// Literals with no comma between them join into one text, as in the third and fourth entries.
QUORVEL_ERROR_TEXTS(
    ControlConnectionErrorCase, "제어 연결이 종료되었습니다.",
    "수신기에 도달하지 못해 연결 시도를 종료했습니다.",
    "이 컴퓨터의 방화벽이나 보안 정책이 Quorvel의 로컬 네트워크 연결을 차단했습니다. "
    "수신기로 나가는 연결을 허용한 뒤 다시 시도하세요.",
    "Quorvel는 같은 로컬 네트워크, 기기 간 Wi-Fi 또는 케이블 주소에만 연결할 수 "
    "있습니다.",
    "올바르지 않은 제어 프레임 길이입니다.", "제어 채널 암호화 상태가 올바르지 않습니다.",
    "제어 메시지를 해석할 수 없습니다.",
    "신뢰 제어 입력이 안전 송신 한도를 넘어 연결을 종료했습니다.",
    "제어 채널 인증 시간이 만료되었습니다.", "제어 프레임 수신 시간이 만료되었습니다.",
    "제어 채널 응답 대기 시간이 만료되었습니다.");

using ControlConnectionError = CaseError<ControlConnectionErrorCase>;

}  // namespace quorvel
