/*
 * Mirrors the login item's status into three flags and one Korean status line, and registers or
 * unregisters the program on request. Both the constructor and setEnabled() go through refresh(),
 * which asks the service again, so the flags follow what it reports and not the outcome of a
 * change. Listeners hear of new values through onChange, called synchronously.
 */
#include "app/model/shell/host_launch_at_login_controller.hpp"

namespace quorvel {

HostLaunchAtLoginController::HostLaunchAtLoginController(LoginItemService& service)
    : service_(service) {
    // onChange cannot be set yet, so this first publish reaches nobody; an owner reads the getters
    // after construction.
    refresh();
}

void HostLaunchAtLoginController::publish() {
    if (onChange) onChange();
}

void HostLaunchAtLoginController::refresh() {
    const auto status = service_.status();
    switch (status) {
        case LoginItemStatus::notRegistered:
            isRegistered_ = false, isEnabled_ = false, requiresApproval_ = false;
            statusText_ = "로그인 시 자동 실행이 꺼져 있습니다.";
            break;
        case LoginItemStatus::enabled:
            isRegistered_ = true, isEnabled_ = true, requiresApproval_ = false;
            statusText_ = "컴퓨터에 로그인하면 자동으로 실행됩니다.";
            break;
        case LoginItemStatus::requiresApproval:
            isRegistered_ = true, isEnabled_ = false, requiresApproval_ = true;
            statusText_ = "등록은 완료됐지만 설정에서 사용자의 승인이 필요합니다.";
            break;
        case LoginItemStatus::notFound:
            isRegistered_ = false, isEnabled_ = false, requiresApproval_ = false;
            statusText_ =
                "자동 실행 항목이 다른 위치의 실행 파일을 가리킵니다. 다시 켜면 이 실행 파일로 "
                "고칩니다.";
            break;
        case LoginItemStatus::unknown:
            isRegistered_ = false, isEnabled_ = false, requiresApproval_ = false;
            statusText_ = "로그인 항목 상태를 확인할 수 없습니다.";
            break;
    }
    // The entry names the running program; a build folder's copy is gone as
    // soon as the folder is cleaned or moved, so the line says so.
    if (status != LoginItemStatus::unknown && service_.runsFromBuildFolder()) {
        statusText_ +=
            " 설치본이 아닌 빌드 폴더의 실행 파일이라, 그 폴더를 옮기거나 지우면 로그인 시 자동 "
            "실행되지 않습니다.";
    }
    publish();
}

void HostLaunchAtLoginController::setEnabled(bool enabled) {
    // publish() below runs onChange synchronously; a listener that calls back in here is turned
    // away by this flag.
    if (isUpdating_) return;
    isUpdating_ = true;
    publish();

    auto status = service_.status();
    LoginItemChange change;
    if (enabled) {
        // An entry that waits for approval is already registered, so switching on again makes no
        // call for it.
        if (status == LoginItemStatus::notRegistered || status == LoginItemStatus::notFound) {
            change = service_.registerApplication();
        }
    } else if (status != LoginItemStatus::notRegistered) {
        change = service_.unregisterApplication();
    }

    // Cleared before refresh(), whose publish would otherwise still show an update in progress.
    isUpdating_ = false;
    refresh();
    if (!change.succeeded) {
        // Replaces the line refresh() has just written, while the flags keep the service's
        // reported status; the second publish delivers the error text.
        statusText_ = "로그인 항목을 변경하지 못했습니다: " + change.errorDescription;
        publish();
    }
}

}  // namespace quorvel
