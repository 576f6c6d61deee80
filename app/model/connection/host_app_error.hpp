/*
 * Ties each failure case to a printable name and a user-facing Korean text, then wraps the enum as
 * an error type. Both lists follow the enumerators' order, so a case added, removed or moved must
 * change in both too.
 */
#pragma once

#include "core/support/case_error.hpp"

namespace quorvel {

// The model's own failures, each with the text the status line shows.
enum class HostAppErrorCase {
    identityUnavailable,
    calibrationPlacementWasNotRetained,
    physicalMirrorSourceUnavailable,
    presentationSurfaceUnavailable,
};
QUORVEL_ENUM_NAMES(HostAppErrorCase, "identityUnavailable", "calibrationPlacementWasNotRetained",
                   "physicalMirrorSourceUnavailable", "presentationSurfaceUnavailable");
QUORVEL_ERROR_TEXTS(HostAppErrorCase, "키링 기기 신원을 사용할 수 없어 연결을 시작할 수 없습니다.",
                    "측정된 화면 위치가 실제 배치에 그대로 유지되지 않았습니다.",
                    "컴퓨터 주 화면을 안전한 미러링 원본으로 선택할 수 없습니다.",
                    "수신 기기의 확장 화면 정보를 다시 만들 수 없습니다.");
using HostAppError = CaseError<HostAppErrorCase>;

}  // namespace quorvel
