/*
 * Runs the launch-at-login controller against a scripted login-item service and checks its flags,
 * its status text and the calls it makes. The service's status is set before the controller is
 * constructed, because the controller reads it at that point. A successful register or unregister
 * changes the scripted status, and a failed one leaves it alone, so what the controller shows
 * afterwards follows from the result the test chose. The same service can also call back into the
 * controller in the middle of a registration.
 */
#include "app/model/shell/host_launch_at_login_controller.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// The login-item states that no Linux desktop produces (waiting for approval,
// a failing call, an unknown state) need a scripted service.
class ScriptedLoginItemService final : public LoginItemService {
public:
    LoginItemStatus current = LoginItemStatus::notRegistered;
    bool fromBuildFolder = false;
    // Returned by both register and unregister. Tests that leave it untouched rely on its default
    // meaning success.
    LoginItemChange nextResult;
    std::vector<std::string> calls;
    // Runs inside registerApplication() only; unregisterApplication() does not call it.
    std::function<void()> duringCall;

    LoginItemStatus status() const override { return current; }
    bool runsFromBuildFolder() const override { return fromBuildFolder; }
    LoginItemChange registerApplication() override {
        calls.push_back("register");
        // The hook runs after the call is logged but before the status moves, so the controller is
        // still in the middle of its change and the service still reports the old state.
        if (duringCall) duringCall();
        if (nextResult.succeeded) current = LoginItemStatus::enabled;
        return nextResult;
    }
    LoginItemChange unregisterApplication() override {
        calls.push_back("unregister");
        if (nextResult.succeeded) current = LoginItemStatus::notRegistered;
        return nextResult;
    }
};

TEST(HostLaunchAtLoginController, RefreshMapsEveryStatus) {
    struct Case {
        LoginItemStatus status;
        bool registered, enabled, approval;
        const char* text;
    };
    // Registered and enabled are separate answers: an entry waiting for approval is registered but
    // not enabled, while one that points at another program counts as neither.
    const Case cases[] = {
        {LoginItemStatus::notRegistered, false, false, false,
         "로그인 시 자동 실행이 꺼져 있습니다."},
        {LoginItemStatus::enabled, true, true, false, "컴퓨터에 로그인하면 자동으로 실행됩니다."},
        {LoginItemStatus::requiresApproval, true, false, true,
         "등록은 완료됐지만 설정에서 사용자의 승인이 필요합니다."},
        {LoginItemStatus::notFound, false, false, false,
         "자동 실행 항목이 다른 위치의 실행 파일을 가리킵니다. 다시 켜면 이 실행 파일로 고칩니다."},
        {LoginItemStatus::unknown, false, false, false, "로그인 항목 상태를 확인할 수 없습니다."},
    };
    for (const auto& c : cases) {
        ScriptedLoginItemService service;
        service.current = c.status;
        HostLaunchAtLoginController controller(service);  // a new controller already shows it
        EXPECT_EQ(controller.isRegistered(), c.registered) << c.text;
        EXPECT_EQ(controller.isEnabled(), c.enabled) << c.text;
        EXPECT_EQ(controller.requiresApproval(), c.approval) << c.text;
        EXPECT_EQ(controller.statusText(), c.text);
    }
}

TEST(HostLaunchAtLoginController, SaysSoWhenTheEntryWouldStartABuildFoldersProgram) {
    const std::string note =
        " 설치본이 아닌 빌드 폴더의 실행 파일이라, 그 폴더를 옮기거나 지우면 로그인 시 자동 "
        "실행되지 "
        "않습니다.";
    struct Case {
        LoginItemStatus status;
        std::string text;
    };
    // The note is appended to the ordinary status line, except for the unknown state, where the
    // text must stay exactly as it is without a build folder.
    const Case cases[] = {
        {LoginItemStatus::notRegistered, "로그인 시 자동 실행이 꺼져 있습니다." + note},
        {LoginItemStatus::enabled, "컴퓨터에 로그인하면 자동으로 실행됩니다." + note},
        {LoginItemStatus::notFound,
         "자동 실행 항목이 다른 위치의 실행 파일을 가리킵니다. 다시 켜면 이 실행 파일로 고칩니다." +
             note},
        // Nothing is known of the entry, so nothing is said of its program.
        {LoginItemStatus::unknown, "로그인 항목 상태를 확인할 수 없습니다."},
    };
    for (const auto& c : cases) {
        ScriptedLoginItemService service;
        service.current = c.status;
        service.fromBuildFolder = true;
        HostLaunchAtLoginController controller(service);
        EXPECT_EQ(controller.statusText(), c.text);
    }

    // Switching on from a build folder registers it and keeps saying so; a
    // failure's own line replaces it.
    ScriptedLoginItemService service;
    service.fromBuildFolder = true;
    HostLaunchAtLoginController controller(service);
    controller.setEnabled(true);
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_EQ(controller.statusText(), "컴퓨터에 로그인하면 자동으로 실행됩니다." + note);
    // The entry is enabled at this point, so switching off does call the service. The failure text
    // then stands alone, with neither the status line nor the build-folder note.
    service.nextResult = {false, "read-only file system"};
    controller.setEnabled(false);
    EXPECT_EQ(controller.statusText(), "로그인 항목을 변경하지 못했습니다: read-only file system");
}

TEST(HostLaunchAtLoginController, SetEnabledCallsTheServiceOnlyWhenNeeded) {
    struct Case {
        LoginItemStatus before;
        bool enable;
        std::vector<std::string> calls;
    };
    // Switching on registers only from notRegistered or notFound; an entry awaiting approval
    // already exists, and an unknown state is left alone. Switching off also unregisters a
    // notFound entry, although isRegistered() is false for it, so that flag alone cannot decide
    // whether a call is needed.
    const Case cases[] = {
        {LoginItemStatus::notRegistered, true, {"register"}},
        {LoginItemStatus::notFound, true, {"register"}},
        {LoginItemStatus::requiresApproval, true, {}},
        {LoginItemStatus::enabled, true, {}},
        {LoginItemStatus::unknown, true, {}},
        {LoginItemStatus::requiresApproval, false, {"unregister"}},
        {LoginItemStatus::notFound, false, {"unregister"}},
        {LoginItemStatus::notRegistered, false, {}},
    };
    for (const auto& c : cases) {
        ScriptedLoginItemService service;
        service.current = c.before;
        HostLaunchAtLoginController controller(service);
        controller.setEnabled(c.enable);
        // The cast is needed because a scoped enum has no stream output of its own.
        EXPECT_EQ(service.calls, c.calls) << static_cast<int>(c.before) << " " << c.enable;
        EXPECT_FALSE(controller.isUpdating());
    }
}

TEST(HostLaunchAtLoginController, AFailedChangeShowsTheSystemMessage) {
    ScriptedLoginItemService service;
    // The failed registration leaves the scripted status at notRegistered, which is why
    // isRegistered() must still be false even though the call was made.
    service.nextResult = {false, "permission denied"};
    HostLaunchAtLoginController controller(service);
    controller.setEnabled(true);
    EXPECT_EQ(controller.statusText(), "로그인 항목을 변경하지 못했습니다: permission denied");
    EXPECT_FALSE(controller.isUpdating());
    EXPECT_FALSE(controller.isRegistered());
}

TEST(HostLaunchAtLoginController, AChangeDuringAChangeIsIgnored) {
    ScriptedLoginItemService service;
    HostLaunchAtLoginController controller(service);
    // The nested setEnabled(false) arrives while the registration is still running. It must
    // neither add a call nor undo the outer change, which ends enabled with "register" as its only
    // call.
    service.duringCall = [&] {
        EXPECT_TRUE(controller.isUpdating());
        controller.setEnabled(false);
    };
    controller.setEnabled(true);
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register"}));
    EXPECT_TRUE(controller.isEnabled());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
