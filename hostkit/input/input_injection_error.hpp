#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// Why the injector refused or could not post a receiver's event. The model
// shows the text after "입력 전달 실패: ".
enum class InputInjectionErrorCase {
    accessibilityPermissionRequired,
    unknownDisplay,
    invalidCoordinate,
    invalidTouchTransition,
    invalidPointerTransition,
    unsupportedKeyUsage,
    unsupportedTextInjection,
    eventCreationFailed,
};
QUORVEL_ENUM_NAMES(InputInjectionErrorCase, "accessibilityPermissionRequired", "unknownDisplay",
                   "invalidCoordinate", "invalidTouchTransition", "invalidPointerTransition",
                   "unsupportedKeyUsage", "unsupportedTextInjection", "eventCreationFailed");
// clang-format off
QUORVEL_ERROR_TEXTS(InputInjectionErrorCase,
    "입력 제어 권한이 없어 입력을 보낼 수 없습니다.",
    "입력을 받을 화면을 찾을 수 없습니다.",
    "입력 위치나 이동 거리가 올바르지 않습니다.",
    "터치 입력의 순서가 올바르지 않습니다.",
    "마우스 버튼 입력의 순서가 올바르지 않습니다.",
    "지원하지 않는 키입니다.",
    "문자열 입력은 지원하지 않습니다.",
    "입력 이벤트를 만들지 못했습니다.");
// clang-format on
using InputInjectionError = CaseError<InputInjectionErrorCase>;

}  // namespace quorvel
