#pragma once

#include <functional>
#include <string>

#include "hostkit/login/login_item_service.hpp"

namespace quorvel {

// Publishes whether the host starts at login, with one Korean status line, and
// switches it on or off. Main actor only; the service's calls are synchronous,
// and `isUpdating` keeps a second change from starting inside the first.
class HostLaunchAtLoginController {
public:
    explicit HostLaunchAtLoginController(LoginItemService& service);
    HostLaunchAtLoginController(const HostLaunchAtLoginController&) = delete;
    HostLaunchAtLoginController& operator=(const HostLaunchAtLoginController&) = delete;

    bool isRegistered() const { return isRegistered_; }
    bool isEnabled() const { return isEnabled_; }
    bool requiresApproval() const { return requiresApproval_; }
    bool isUpdating() const { return isUpdating_; }
    const std::string& statusText() const { return statusText_; }

    // Called after every change of the published values.
    std::function<void()> onChange;

    void refresh();
    void setEnabled(bool enabled);

private:
    void publish();

    LoginItemService& service_;
    bool isRegistered_ = false;
    bool isEnabled_ = false;
    bool requiresApproval_ = false;
    bool isUpdating_ = false;
    std::string statusText_ = "로그인 항목 상태를 확인하는 중입니다.";
};

}  // namespace quorvel
