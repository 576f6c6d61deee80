/*
 * Lists what can go wrong when the default output is found, muted and checked, and gives each case
 * a name, a Korean message and a shared error type through CaseError.
 */
#pragma once

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class MacSystemOutputSilencerErrorCase {
    defaultOutputUnavailable,
    muteControlUnavailable,
    muteControlNotSettable,
    muteWriteFailed,
    muteVerificationFailed,
};

QUORVEL_ENUM_NAMES(MacSystemOutputSilencerErrorCase, "defaultOutputUnavailable",
                   "muteControlUnavailable", "muteControlNotSettable", "muteWriteFailed",
                   "muteVerificationFailed");
// The texts stand in the enum's order, like the names above, so a new case needs an entry at the
// same position in both lists.
QUORVEL_ERROR_TEXTS(MacSystemOutputSilencerErrorCase, "컴퓨터 기본 오디오 출력을 찾지 못했습니다.",
                    "현재 컴퓨터 오디오 출력은 안전한 자동 음소거를 지원하지 않습니다.",
                    "현재 컴퓨터 오디오 출력의 음소거 상태를 앱에서 변경할 수 없습니다.",
                    "컴퓨터 원본 스피커를 음소거하지 못했습니다.",
                    "컴퓨터 원본 스피커가 실제로 음소거되었는지 확인하지 못했습니다.");

using MacSystemOutputSilencerError = CaseError<MacSystemOutputSilencerErrorCase>;

}  // namespace quorvel
