/*
 * Checks how a probe that wraps another one combines the two sources of permission. Screen capture
 * and accessibility are granted when either the wrapped probe or the matching callback says yes,
 * and neither callback may affect the other permission. Each row sets the fake desktop's answers
 * and the callbacks, then compares the results.
 */
#include "hostkit/permissions/own_means_permission_probe.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

TEST(OwnMeansPermissionProbe, TheHostsOwnMeansGrantOnlyTheirPermission) {
    struct Row {
        const char* what;
        bool desktopCapture, desktopInput, capturesItself, postsInputItself;
        bool capture, input;
    };
    const Row rows[] = {
        {"the desktop's answers alone", true, false, false, false, true, false},
        {"sway's screencopy", false, false, true, false, true, false},
        {"sway's virtual devices", false, false, false, true, false, true},
        {"both of the host's", false, false, true, true, true, true},
        {"the desktop grants what the host lacks", false, true, true, false, true, true},
    };
    for (const Row& row : rows) {
        FakeHostPermissionProbe desktop;
        desktop.set(HostPermission::screenCapture, row.desktopCapture);
        desktop.set(HostPermission::accessibility, row.desktopInput);
        desktop.set(HostPermission::audioCapture, true);
        OwnMeansPermissionProbe probe(desktop);
        // The callbacks hold a reference to the row, which outlives the probe made in the same
        // pass.
        probe.capturesItself = [&] { return row.capturesItself; };
        probe.postsInputItself = [&] { return row.postsInputItself; };
        EXPECT_EQ(probe.isGranted(HostPermission::screenCapture), row.capture) << row.what;
        EXPECT_EQ(probe.isGranted(HostPermission::accessibility), row.input) << row.what;
        EXPECT_TRUE(probe.isGranted(HostPermission::audioCapture)) << row.what;
        EXPECT_TRUE(probe.isGranted(HostPermission::localNetwork)) << row.what;
    }
    // Neither the fake's answers nor the callbacks are set here, so an empty callback has to count
    // as a no instead of being called.
    FakeHostPermissionProbe none;
    OwnMeansPermissionProbe unset(none);
    EXPECT_FALSE(unset.isGranted(HostPermission::screenCapture))
        << "nothing asked, nothing granted";
    EXPECT_FALSE(unset.isGranted(HostPermission::accessibility));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
