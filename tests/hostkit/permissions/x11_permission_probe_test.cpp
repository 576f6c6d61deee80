/*
 * Asks the probe about a private X server started for the test, and skips or fails when that
 * server reports no display.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostkit/permissions/host_permission_probe.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::PrivateXServer;

TEST(X11PermissionProbe, AReachableServerGrantsCaptureAndEventPosting) {
    test::PrivateXServer server;
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    PermissionEnvironment environment;
    environment.display = server.display();
    // With no such device, the accessibility grant below can come only from the X server.
    environment.uinputDevice = "/nonexistent/uinput";
    LinuxHostPermissionProbe probe(environment);
    EXPECT_TRUE(probe.isGranted(HostPermission::screenCapture));
    EXPECT_TRUE(probe.isGranted(HostPermission::accessibility));  // Xvfb offers XTEST
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
