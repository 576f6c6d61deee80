// The shipped programs on loopback: the display demonstration runs the
// headless host without an X server and the simulated receiver binary, pairs
// them with the code verb and streams for a few seconds. The host's row must
// go through its three stages and print its quality line, the receiver must
// report its stream each second, and the receiver's latest picture must be
// the receiver's own software display (its serial, from the receiver's id)
// showing a frame the painter drew after the first.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/uuid.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "hostkit/video/libavcodec_png.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/private_x_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;

bool installed(const char* program) {
    const std::string check = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(check.c_str()) == 0;
}

struct DemoRun {
    std::string output;
    int status = -1;
};

// Without a display server, or with X11 displays on `xDisplay`.
DemoRun runDemo(const fs::path& frames, int seconds, const std::string& xDisplay = {}) {
    DemoRun run;
    std::string environment =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u QUORVEL_DISPLAY_BACKEND ";
    // The demo's own private Xorg is for a run without a backend named.
    environment += xDisplay.empty() ? std::string("QUORVEL_DISPLAY_BACKEND=software ")
                                    : "DISPLAY='" + xDisplay + "' QUORVEL_DISPLAY_BACKEND=x11 ";
    const std::string line =
        environment + "QUORVEL_DEMO_SECONDS=" + std::to_string(seconds) + " QUORVEL_DEMO_FRAMES='" +
        frames.string() + "' bash '" QUORVEL_DEMO_DISPLAY_SCRIPT "' '" QUORVEL_BUILD_DIR "' 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The output's lines that hold every one of `parts`.
std::vector<std::string> linesWith(const std::string& output,
                                   std::initializer_list<std::string_view> parts) {
    std::vector<std::string> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (std::string_view part : parts) all = all && line.find(part) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

// Where each stage first appears in the host's display lines.
std::size_t positionOf(const std::string& output, const std::string& status) {
    return output.find(": " + status + "\n");
}

TEST(HeadlessDisplayRoad, TheSoftwareDisplaysPatternReachesTheReceiverBinary) {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (!installed(program))
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(std::string(program) + " is not installed");
    }
    const fs::path frames =
        fs::temp_directory_path() / ("qv-display-road-" + Uuid::random().lowercasedString());
    fs::create_directories(frames);
    const DemoRun run = runDemo(frames, 4);
    ASSERT_EQ(run.status, 0) << run.output;

    const std::size_t connecting = positionOf(run.output, "연결 중");
    const std::size_t checking = positionOf(run.output, "첫 화면 확인 중");
    ASSERT_NE(connecting, std::string::npos) << run.output;
    ASSERT_NE(checking, std::string::npos) << run.output;
    EXPECT_LT(connecting, checking);
    // The host prints the rows as they stand once per turn of its main loop,
    // as a window would draw them: when statistics arrive in the same turn as
    // the confirmation, a quality line replaces the confirmed stage before it
    // is printed. Quality lines may come before the check too (statistics
    // flow from the first frame), so only one after it stands for the stage.
    const auto quality = linesWith(run.output, {"display: ", " Mbps · ", " fps · "});
    ASSERT_FALSE(quality.empty()) << run.output;
    std::size_t extended = positionOf(run.output, "확장 화면 사용 중");
    if (extended == std::string::npos) {
        for (const std::string& line : quality) {
            const std::size_t at = run.output.find(line + "\n", checking);
            if (at != std::string::npos) {
                extended = at;
                break;
            }
        }
    }
    EXPECT_NE(extended, std::string::npos) << run.output;
    EXPECT_LT(checking, extended);
    // The receiver's own line each second: its mode, codec and a decoded
    // frame rate above nothing.
    bool streaming = false;
    for (const std::string& line : linesWith(run.output, {"video: ", "@60 ", " fps · "})) {
        constexpr std::string_view separator = " · ";
        const std::size_t rate = line.find(separator) + separator.size();
        streaming = streaming || std::strtod(line.c_str() + rate, nullptr) > 0;
    }
    EXPECT_TRUE(streaming) << run.output;

    const auto disconnected = linesWith(run.output, {"host: disconnect "});
    ASSERT_EQ(disconnected.size(), 1u) << run.output;
    const std::string& line = disconnected.front();
    const auto receiver = Uuid::parse(line.substr(line.find("disconnect ") + 11, 36));
    ASSERT_TRUE(receiver) << line;

    std::ifstream in(frames / "latest.png", std::ios::binary);
    const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto picture = LibavcodecPng::decode(png);
    ASSERT_TRUE(picture);
    Bytes bgrx(static_cast<std::size_t>(picture->width) * picture->height * 4);
    for (std::size_t i = 0, o = 0; i + 2 < picture->rgb.size(); i += 3, o += 4) {
        bgrx[o] = picture->rgb[i + 2];
        bgrx[o + 1] = picture->rgb[i + 1];
        bgrx[o + 2] = picture->rgb[i];
    }
    const auto reading =
        SoftwareDisplayPattern::read(bgrx, static_cast<std::uint32_t>(picture->width),
                                     static_cast<std::uint32_t>(picture->height),
                                     static_cast<std::uint32_t>(picture->width) * 4);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->serialNumber, VirtualDisplayManager::serialNumber(DeviceID{*receiver}));
    EXPECT_GT(reading->frameIndex, 0u);
    fs::remove_all(frames);
}

// Asked for X11 displays on a plain Xvfb, whose screen cannot grow, the demo
// fails at once with the host's reason instead of waiting for a display.
TEST(HeadlessDisplayRoad, AnXScreenThatCannotGrowFailsTheX11DemoAtOnceWithTheReason) {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (!installed(program))
            QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE(std::string(program) + " is not installed");
    }
    test::PrivateXServer plain("640x480x24");
    if (plain.display().empty()) QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("Xvfb did not start");
    const fs::path frames =
        fs::temp_directory_path() / ("qv-display-road-" + Uuid::random().lowercasedString());
    fs::create_directories(frames);
    const DemoRun run = runDemo(frames, 4, plain.display());
    fs::remove_all(frames);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("demo-display: X 서버 화면이 최대 640×480보다 넓어지지 않아 확장 "
                              "화면을 놓을 수 없습니다."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("timed out"), std::string::npos) << run.output;
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
