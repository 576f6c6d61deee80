// The pointer warp on a private X server, judged by xdotool from outside.
#include "hostkit/input/xcb_pointer_warper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

// What `xdotool getmouselocation` says on `display`, or "".
std::string mouseLocation(const std::string& display) {
    const std::string line = "DISPLAY='" + display + "' xdotool getmouselocation 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return "";
    char buffer[256] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? buffer : "";
}

TEST(XcbPointerWarper, ThePointerIsWhereTheWarpPutItOrTheWarpSaysNo) {
    test::PrivateXServer server("1600x900x24");
    if (server.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    XcbPointerWarper warper(server.display());
    ASSERT_TRUE(warper.warp(1234.4, 567.6));
    EXPECT_EQ(warper.pointerState(), (PointerState{1234, 568, false}));
    if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
        EXPECT_EQ(mouseLocation(server.display()).rfind("x:1234 y:568 ", 0), 0u);
    }
    // Off the screen the server clamps the pointer, so the warp did not
    // arrive; the protocol cannot even say a position beyond 16 bits.
    EXPECT_FALSE(warper.warp(5000, 100));
    EXPECT_FALSE(warper.warp(40000, 100));
    EXPECT_FALSE(warper.warp(std::nan(""), 100));

    // The server goes away: nothing moves, and nothing can be read, on the
    // connection that broke or on one the warper tries to open again. Its
    // display stays dead meanwhile; a freed number would go to the next
    // server started, whose pointer the warper would then read.
    if (!server.terminateHoldingDisplay()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the ended server's display could not be held");
    }
    EXPECT_FALSE(warper.warp(10, 10));
    EXPECT_EQ(warper.pointerState(), std::nullopt);
    EXPECT_FALSE(warper.warp(10, 10));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
