/*
 * Turns a failed window transfer into an exception that carries its case, an optional error code
 * and a ready-made Korean sentence. The sentence is built once, during construction, and stored,
 * so later reads of the description only hand out what is already there.
 */
#include "app/model/windows/focused_window_transfer_error.hpp"

namespace quorvel {
namespace {

// Only the two refusals put the code in their sentence; one built without a code reads as AX 0.
std::string describe(FocusedWindowTransferErrorCase errorCase, std::optional<std::int32_t> code) {
    using Case = FocusedWindowTransferErrorCase;
    switch (errorCase) {
        case Case::resizeFailed:
            return "활성 창 크기 조절이 거부되었습니다(AX " + std::to_string(code.value_or(0)) +
                   ").";
        case Case::moveFailed:
            return "활성 창 위치 변경이 거부되었습니다(AX " + std::to_string(code.value_or(0)) +
                   ").";
        case Case::permissionRequired:
            return "입력 제어 권한이 없어 다른 앱의 창을 이동할 수 없습니다.";
        case Case::noFrontmostApplication:
            return "현재 활성화된 컴퓨터 앱을 찾지 못했습니다.";
        case Case::hostApplicationIsFrontmost:
            return "먼저 옮길 앱의 창을 활성화한 뒤 iPad에서 다시 눌러 주세요.";
        case Case::focusedWindowUnavailable:
            return "현재 앱에 옮길 수 있는 활성 창이 없습니다.";
        case Case::sourceWindowUnavailable:
            return "이 확장 화면에서 컴퓨터 기본 모니터로 옮길 창을 찾지 못했습니다.";
        case Case::invalidWindowGeometry:
            return "활성 창 또는 확장 화면의 크기가 올바르지 않습니다.";
        case Case::moveVerificationFailed:
            return "창 이동 요청 후 확장 화면에서 실제 창 위치를 확인하지 못했습니다.";
    }
    // Reached only by a value outside the enumeration. The switch has no default label, so a
    // compiler can warn when a new case lacks a sentence.
    return {};
}

}  // namespace

FocusedWindowTransferError::FocusedWindowTransferError(FocusedWindowTransferErrorCase errorCase,
                                                       std::optional<std::int32_t> code)
    : case_(errorCase), code_(code), description_(describe(errorCase, code)) {}

}  // namespace quorvel
