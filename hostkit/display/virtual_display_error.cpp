/*
 * Builds the errors of the virtual display manager, each with its finished user text. The
 * constructor is private, so errors start from the named factories: each passes the payload its
 * case has and leaves the rest at 0, empty or absent. The constructor then composes the text from
 * that payload.
 */
#include "hostkit/display/virtual_display_error.hpp"

#include <utility>

#include "hostkit/display/virtual_display_runtime.hpp"

namespace quorvel {

VirtualDisplayError::VirtualDisplayError(VirtualDisplayErrorCase c, std::int32_t value,
                                         std::string operation,
                                         std::optional<std::uint32_t> displayID)
    : case_(c), value_(value), operation_(std::move(operation)), displayID_(displayID) {
    // The text is composed once and stored because what() hands out a pointer into it, which has
    // to stay valid as long as the error does. There is no default branch: a new case without one
    // of its own would leave the text empty.
    switch (case_) {
        case VirtualDisplayErrorCase::incompatibleRuntime:
            text_ = "이 Linux의 가상 화면 런타임이 호환되지 않습니다(진단 " +
                    std::to_string(value_) + ").";
            break;
        case VirtualDisplayErrorCase::creationFailed:
            text_ = "Linux가 가상 화면 생성을 거부했습니다(단계 " + std::to_string(value_) + ").";
            break;
        case VirtualDisplayErrorCase::layoutConfigurationFailed:
            // A status of 2 from "begin", which concerns no single display, reads "begin, 화면 none,
            // 2" inside the parentheses.
            text_ = "Linux 화면 배치를 적용하지 못했습니다(" + operation_ + ", 화면 " +
                    (displayID_ ? std::to_string(*displayID_) : std::string("none")) + ", " +
                    std::to_string(value_) + ").";
            break;
        case VirtualDisplayErrorCase::receiverLimitReached:
            text_ = "가상 확장 화면은 최대 4대까지 만들 수 있습니다.";
            break;
        case VirtualDisplayErrorCase::unknownDisplay:
            text_ = "해제할 가상 화면을 찾지 못했습니다.";
            break;
    }
}

VirtualDisplayError VirtualDisplayError::incompatibleRuntime(std::int32_t code) {
    return {VirtualDisplayErrorCase::incompatibleRuntime, code, {}, std::nullopt};
}
VirtualDisplayError VirtualDisplayError::creationFailed(std::int32_t stage) {
    return {VirtualDisplayErrorCase::creationFailed, stage, {}, std::nullopt};
}
VirtualDisplayError VirtualDisplayError::layoutConfigurationFailed(
    std::string operation, std::optional<std::uint32_t> displayID, std::int32_t status) {
    return {VirtualDisplayErrorCase::layoutConfigurationFailed, status, std::move(operation),
            displayID};
}
VirtualDisplayError VirtualDisplayError::receiverLimitReached() {
    return {VirtualDisplayErrorCase::receiverLimitReached, 0, {}, std::nullopt};
}
VirtualDisplayError VirtualDisplayError::unknownDisplay() {
    return {VirtualDisplayErrorCase::unknownDisplay, 0, {}, std::nullopt};
}

std::string VirtualDisplayCompatibilityReport::message() const {
    return virtualDisplayCompatibilityMessage(code);
}

}  // namespace quorvel
