// The silent scheduling probe on the in-process sound server, whose sink
// may run off the host clock.

#include "transport/audio/mac_local_surround_output.hpp"

#include <gtest/gtest.h>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/audio/in_process_sound_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using E = MacLocalSurroundFeasibilityErrorCase;

class SchedulingProbeTest : public ::testing::Test {
protected:
    // Lead and duration are in milliseconds. The midway hook runs after the request has been taken
    // up but before virtual time moves, so it can change the server while the probe is waiting.
    // The loop gives up after 400 steps of 10 ms, four virtual seconds, and then returns an empty
    // result.
    std::optional<MacLocalSurroundOutput::Result> probe(double lead, double duration,
                                                        std::function<void()> midway = {}) {
        std::optional<MacLocalSurroundOutput::Result> result;
        output->probeSilentScheduling(lead, duration,
                                      [&](MacLocalSurroundOutput::Result r) { result = r; });
        runner.runUntilIdle();
        if (midway) midway();
        for (int i = 0; i < 400 && !result; ++i) runner.advance(10ms);
        return result;
    }

    // Order matters: the server needs the runner, the sink needs the server, and the output needs
    // both. Destruction runs the other way, so the output goes first.
    ManualTaskRunner runner;
    InProcessSoundServer server{runner};
    std::uint32_t speakers = server.addSink("speakers");
    // The shared pointer gets a deleter that does nothing, because the fixture owns the runner.
    std::shared_ptr<MacLocalSurroundOutput> output =
        MacLocalSurroundOutput::create(server, std::shared_ptr<TaskRunner>(&runner, [](auto*) {}));
};

TEST_F(SchedulingProbeTest, MeasuresTheStartOfASilentBuffer) {
    struct Case {
        double sinkPpm;
        double expectedErrorMilliseconds;  // the silence before the target plays off-speed
    };
    // A sink 2000 ppm fast plays about 100 ms of silence 0.2 ms too quickly, so the buffer starts
    // 0.2 ms early and the error is negative. A slow sink gives the opposite sign.
    for (const Case c : {Case{0, 0}, Case{2000, -0.2}, Case{-2000, 0.2}}) {
        server.setSinkClockOffset(speakers, c.sinkPpm);
        const std::uint64_t asked = runner.now();
        const auto result = probe(100, 5);
        ASSERT_TRUE(result);
        const auto* measured = std::get_if<MacLocalSilentSchedulingProbeResult>(&*result);
        ASSERT_TRUE(measured) << c.sinkPpm;
        EXPECT_EQ(measured->targetStartHostTimeNanoseconds, asked + 100'000'000);
        // 5 ms at 48 kHz is 240 frames.
        EXPECT_EQ(measured->silentFrameCount, 240u);
        EXPECT_EQ(measured->route.deviceID, speakers + 1);
        EXPECT_NEAR(measured->startErrorMilliseconds, c.expectedErrorMilliseconds, 0.05)
            << c.sinkPpm << " ppm";
        EXPECT_TRUE(server.playbackStreams().empty()) << "the probe's stream is closed";
    }
}

TEST_F(SchedulingProbeTest, Refusals) {
    // Gives an empty value both when no answer came and when the probe succeeded, so either one
    // fails the comparison with an expected error.
    const auto caseOf = [](const std::optional<MacLocalSurroundOutput::Result>& r) {
        const auto* error = r ? std::get_if<MacLocalSurroundFeasibilityError>(&*r) : nullptr;
        return error ? std::optional(error->errorCase()) : std::nullopt;
    };
    // A lead of exactly 100 ms is accepted in the test above, so 99.9 falls just short of the
    // minimum.
    EXPECT_EQ(caseOf(probe(99.9, 5)), E::audioEngineUnavailable);
    EXPECT_EQ(caseOf(probe(100, 100.1)), E::audioEngineUnavailable);
    server.addSink("headphones");
    // The default sink changes during the 200 ms wait, after the probe has begun, so the probe has
    // to notice the change before it reports a measurement.
    EXPECT_EQ(caseOf(probe(200, 5, [&] { server.setDefaultSink("headphones"); })),
              E::outputRouteChanged);
    server.disconnect();
    EXPECT_EQ(caseOf(probe(200, 5)), E::defaultOutputUnavailable);
    EXPECT_TRUE(server.playbackStreams().empty());
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
