/*
 * Picks the Korean sentence for a check code: 0 means success, 10 to 13 and 20 to 23 have their
 * own texts, others, negatives included, get the general one.
 */
#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

std::string virtualDisplayCompatibilityMessage(std::int32_t code) {
    if (code == 0) return "가상 확장 화면 런타임 확인 완료";
    std::string number = std::to_string(code);
    if (code >= 10 && code <= 13) {
        return "이 Linux에는 필요한 가상 화면 구성요소가 없습니다(진단 " + number + ").";
    }
    if (code >= 20 && code <= 23) {
        return "Linux 업데이트로 가상 화면 인터페이스가 변경됐습니다(진단 " + number + ").";
    }
    return "가상 화면 호환성을 확인할 수 없습니다(진단 " + number + ").";
}

}  // namespace quorvel
