#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/qr/qr_code_matrix.hpp"

namespace quorvel {

namespace QRInvitationSheetTexts {
inline constexpr std::string_view title = "QR 스캔으로 수신기 찾기";
inline constexpr std::string_view titleSymbol = "qrcode.viewfinder";
inline constexpr std::string_view imageName = "Brelvane 일회용 빠른 연결 QR";
inline constexpr std::string_view placeholder = "QR을 만들지 못했습니다";
inline constexpr std::string_view placeholderSymbol = "qrcode";
inline constexpr std::string_view instruction =
    "iPhone 또는 iPad Receiver의 ‘컴퓨터의 빠른 연결 QR 스캔’을 누르세요.";
inline constexpr std::string_view explanation =
    "QR은 이 컴퓨터의 보안 키에 결속된 1회용 60초 발견 초대입니다. 스캔 뒤에도 수신기에 표시되는 "
    "6자리 번호를 이 컴퓨터에 입력하고 수신기에서 연결을 허용해야 합니다.";
inline constexpr std::string_view cancel = "QR 초대 취소";
inline constexpr int width = 500;
// The code at 300 points inside a 16-point white margin; the placeholder
// takes the same room.
inline constexpr int imageSide = 300;
inline constexpr int imageMargin = 16;
inline constexpr int placeholderSide = 330;
// Each module becomes this many pixels square, around a quiet zone of this
// many modules.
inline constexpr int pixelsPerModule = 12;
inline constexpr int quietZoneModules = 4;
}  // namespace QRInvitationSheetTexts

// The time left of an invitation as minutes and seconds ("0:59"): whole
// seconds, rounded down, never below zero. The payload is the image's
// alone: it carries the invitation's secret, so no text, name or tip
// shows it. Pure.
std::string invitationCountdown(std::chrono::system_clock::time_point expiresAt,
                                std::chrono::system_clock::time_point now);

// The modules of the invitation's code: the payload's UTF-8 bytes at
// error-correction level Q. Absent when the payload cannot be encoded
// (empty, or beyond a symbol's capacity). Pure.
std::optional<QRCodeMatrix> invitationCode(std::string_view payload);

}  // namespace quorvel
