// The model hands window transfer what reaches it: a receiver's request
// through the remote-input seam, the recall command, and the window
// manager's activations.
#include <gtest/gtest.h>

#include <memory>

#include "app/model/remote_input/remote_input_controller.hpp"
#include "app/model/windows/window_transfer_controller.hpp"
#include "hostkit/windows/in_process_window_directory.hpp"
#include "tests/app/model/host_app_model_fixture.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// One request is sent twice, and its outcome changes only through the harness: first the
// permission is missing, then the display.
TEST(HostAppModelWindows, RequestsCommandsAndActivationsReachWindowTransfer) {
    testing::ModelHarness harness;
    // The test keeps its own reference to the directory, because it still has to list and activate
    // windows after the services have been moved into the model.
    auto directory = std::make_shared<InProcessWindowDirectory>(&harness.clock);
    HostAppModelServices services{harness.mainActor, harness.clock,        *harness.defaults,
                                  harness.secrets,   harness.displays,     harness.permissions,
                                  harness.discovery, harness.browserQueue, HostBuildInfo{}};
    services.windowDirectory = directory;
    auto model = HostAppModel::create(std::move(services));
    harness.settle();

    const WindowTransferRequest request{Uuid::random(), DeviceID{Uuid::random()},
                                        WindowTransferDestination::receiverDisplay};
    // Neither the permission nor a display is there yet, and the answer names the permission, so
    // that check comes first.
    EXPECT_EQ(model->remoteInput().transferFocusedWindow(request),
              WindowTransferOutcome::accessibilityPermissionRequired);
    EXPECT_EQ(model->state().statusMessage, "창을 옮기려면 컴퓨터의 입력 제어 권한이 필요합니다.");

    // The recall reads the permissions afresh.
    harness.permissions.set(HostPermission::accessibility, true);
    // Keep this recall between the grant and the repeated request: it picks up the new permission,
    // and the request then gets as far as the display check.
    model->recallAllWindowsFromReceiverDisplays();
    EXPECT_EQ(model->state().statusMessage, "창을 회수할 독립 확장 화면이 없습니다.");
    EXPECT_EQ(model->remoteInput().transferFocusedWindow(request),
              WindowTransferOutcome::displayUnavailable);
    EXPECT_EQ(model->state().statusMessage,
              "iPad의 첫 화면 표시가 확인된 뒤 창을 이동할 수 있습니다.");

    // The window id 7 and process 4242 differ, so returning one in place of the other would fail.
    // The window is listed before it is activated by its id.
    InProcessWindowDirectory::Window editor;
    editor.id = 7;
    editor.process = 4242;
    editor.frame = WindowFrame{100, 100, 400, 300};
    directory->windows = {editor};
    directory->userActivates(7);
    harness.settle();
    EXPECT_EQ(model->windowTransfer().lastWindowTransferApplicationProcessIdentifier(), 4242);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
