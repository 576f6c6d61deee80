/*
 * Gives the control-payload checks a shared error type: an enum of cases, a name for each case and
 * a user-facing text for each case, tied together by the ProtocolValidationError alias. A check
 * such as ReceiverDescriptor::validate throws it with one case, and a handler tells failures apart
 * by that case. The enumerators, the name list and the text list run in the same order, so a case
 * added or moved in one has to be added or moved in all three.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// The one error of every control-payload check. A check throws exactly one
// case whatever the reason; the reason itself is not reported.
enum class ProtocolValidationErrorCase {
    // Covers a name that is empty after trimming, one longer than 128 UTF-8 bytes, and one that
    // contains a control character.
    invalidDeviceName,
    // Also thrown for a stream limit that is out of range or above the panel's longest side, not
    // just for the panel size itself.
    invalidNativeDimensions,
    invalidDisplayMode,
    invalidRefreshRate,
    invalidBitrate,
    invalidVideoPort,
    invalidVideoSessionToken,
    invalidCursorOverlay,
    unsupportedReceiverConfiguration,
    invalidStatistics,
    // A receiver descriptor raises this too, for instance when it declares touch input without
    // touch support.
    invalidInputCapabilities,
    invalidInputGrant,
    invalidInputEvent,
    invalidWindowTransfer,
    invalidDisplayAppearance,
    invalidSpeakerTest,
    invalidCalibrationSession,
    invalidCalibrationCommand,
    invalidCalibrationRound,
    invalidCalibrationImageSize,
    invalidCalibrationObservation,
    invalidCalibrationSurface,
    invalidCalibrationSensor,
    // Thrown when a descriptor states a protocol version on a platform other than iOS, or a
    // version other than 1.
    invalidRoomAcousticMeasurement,
    invalidDisconnectReason,
};

QUORVEL_ENUM_NAMES(ProtocolValidationErrorCase, "invalidDeviceName", "invalidNativeDimensions",
                   "invalidDisplayMode", "invalidRefreshRate", "invalidBitrate", "invalidVideoPort",
                   "invalidVideoSessionToken", "invalidCursorOverlay",
                   "unsupportedReceiverConfiguration", "invalidStatistics",
                   "invalidInputCapabilities", "invalidInputGrant", "invalidInputEvent",
                   "invalidWindowTransfer", "invalidDisplayAppearance", "invalidSpeakerTest",
                   "invalidCalibrationSession", "invalidCalibrationCommand",
                   "invalidCalibrationRound", "invalidCalibrationImageSize",
                   "invalidCalibrationObservation", "invalidCalibrationSurface",
                   "invalidCalibrationSensor", "invalidRoomAcousticMeasurement",
                   "invalidDisconnectReason");

// The Korean text shown to the user, verbatim, one per case. Header-only so
// that every payload area can throw it without linking this one.
// clang-format off
QUORVEL_ERROR_TEXTS(ProtocolValidationErrorCase,
    "기기 이름이 허용 범위를 벗어났습니다.",
    "수신 기기의 화면 크기가 허용 범위를 벗어났습니다.",
    "화면 모드가 허용 범위를 벗어났습니다.",
    "화면 주사율이 허용 범위를 벗어났습니다.",
    "영상 비트레이트가 허용 범위를 벗어났습니다.",
    "영상 포트가 올바르지 않습니다.",
    "영상 세션 인증 토큰이 올바르지 않습니다.",
    "커서 오버레이 설정이 올바르지 않습니다.",
    "영상 설정이 이 수신 기기의 화면 또는 디코더 성능을 벗어났습니다.",
    "수신 통계에 올바르지 않은 값이 포함되어 있습니다.",
    "입력 기능 요청이 허용 범위를 벗어났습니다.",
    "입력 권한 정보가 올바르지 않습니다.",
    "원격 입력 이벤트가 허용 범위를 벗어났습니다.",
    "창 이동 요청이 현재 인증 세션과 일치하지 않습니다.",
    "화면 색상 보정값이 허용 범위를 벗어났습니다.",
    "스피커 시험 정보가 허용 범위를 벗어났습니다.",
    "화면 보정 세션 정보가 허용 범위를 벗어났습니다.",
    "화면 보정 명령이 올바르지 않습니다.",
    "화면 보정 라운드 정보가 허용 범위를 벗어났습니다.",
    "화면 보정 이미지 크기가 허용 범위를 벗어났습니다.",
    "화면 보정 관측값이 올바르지 않습니다.",
    "화면 보정 적용 전 상태 확인 정보가 올바르지 않습니다.",
    "전용 iPhone 보정 센서 정보가 올바르지 않습니다.",
    "룸 음향 측정 기능 정보가 올바르지 않습니다.",
    "연결 종료 사유가 허용 범위를 벗어났습니다.");
// clang-format on

using ProtocolValidationError = CaseError<ProtocolValidationErrorCase>;

}  // namespace quorvel
