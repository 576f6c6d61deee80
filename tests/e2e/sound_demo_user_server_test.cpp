// The sound demonstration on the user's own sound server (SOUND=user),
// interrupted as a terminal's Ctrl-C would at each stage: while the speakers
// pair (the first may already play alone), while the tone plays behind the
// isolation (also after the host died there without undoing anything), and
// after the last `sound off`. The user's server is a private
// PulseAudio with programs of the user playing on two outputs; whatever the
// stage, the server must be left as it was: no module of the host's loaded,
// every stream on its own sink, the default sink unchanged.
#include <gtest/gtest.h>

#include "core/support/uuid.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_pulse_server.hpp"
#include "tests/support/private_service.hpp"
#include "tests/support/sound_server_observation.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::SoundServerState;

struct Stage {
    const char* name;
    // The demo's output line the interrupt follows, and how many of it.
    const char* after;
    std::size_t count;
    std::chrono::milliseconds delay;
    // The host dies first, leaving its changes for the demo to undo.
    bool hostCrashes = false;
};

void PrintTo(const Stage& stage, std::ostream* out) {
    *out << stage.name;
}

class SoundDemoOnTheUsersServer : public ::testing::TestWithParam<Stage> {};

TEST_P(SoundDemoOnTheUsersServer, AnInterruptLeavesTheServerAsItWas) {
    const Stage& stage = GetParam();
    test::PrivatePulseServer server;
    if (server.serverAddress().empty()) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("private PulseAudio: " + server.failure());
    }
    ASSERT_TRUE(server.run({"pactl", "load-module", "module-null-sink", "sink_name=headphones",
                            "rate=48000", "channels=2"}));
    auto silence = [](const char* device) {
        return std::vector<std::string>{"pacat",
                                        "--playback",
                                        "--raw",
                                        "--format=s16le",
                                        "--rate=48000",
                                        "--channels=2",
                                        std::string("--device=") + device,
                                        "/dev/zero"};
    };
    ChildProcess onSpeakers(silence("speakers"));
    ChildProcess onHeadphones(silence("headphones"));
    std::optional<SoundServerState> before;
    for (int i = 0; i < 500 && !(before && before->sinkOfStream.size() == 2); ++i) {
        std::this_thread::sleep_for(20ms);
        before = SoundServerState::observe();
    }
    ASSERT_TRUE(before && before->sinkOfStream.size() == 2) << "the user's programs did not play";

    const fs::path output =
        fs::temp_directory_path() / ("qv-sound-user-" + Uuid::random().lowercasedString() + ".out");
    ChildProcess demo({{"bash", QUORVEL_DEMO_SOUND_SCRIPT, QUORVEL_BUILD_DIR},
                       {"SOUND=user", "QUORVEL_DEMO_TONE_SECONDS=2"},
                       {},
                       output,
                       output,
                       true});
    const bool reached = test::waitForLines(output, stage.after, 240s, stage.count - 1);
    const auto early = demo.wait(0ms);
    if (early && WIFEXITED(*early) && WEXITSTATUS(*early) == 77) {
        QUORVEL_SKIP_OR_FAIL_WITHOUT_SERVICE("the demo cannot run here: " + test::readText(output));
    }
    ASSERT_TRUE(reached) << test::readText(output);
    ASSERT_FALSE(early) << "the demo ended before the stage: " << test::readText(output);
    std::this_thread::sleep_for(stage.delay);
    if (stage.hostCrashes) {
        const auto hosts = demo.groupMembers("quorvel-host-headless --headless");
        ASSERT_EQ(hosts.size(), 1u) << test::readText(output);
        ::kill(hosts.front(), SIGKILL);
        std::this_thread::sleep_for(200ms);
    }
    demo.signalGroup(SIGINT);
    // The demo is done once every program it started has ended.
    ASSERT_TRUE(demo.waitForGroup(180s))
        << "the demo did not end after the interrupt: " << test::readText(output);

    const auto after = SoundServerState::observe();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->differencesFrom(*before), std::vector<std::string>{})
        << test::readText(output);
    fs::remove(output);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SoundDemoOnTheUsersServer,
    ::testing::Values(Stage{"pairing", "   -- Right", 1, 0ms},
                      Stage{"playing", "== 3. ", 1, 1500ms},
                      Stage{"afterSoundOff", "$ quorvel-host-headless sound off", 2, 0ms},
                      Stage{"playingAfterTheHostCrashed", "== 3. ", 1, 1500ms, true}),
    [](const ::testing::TestParamInfo<Stage>& info) { return std::string(info.param.name); });

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
