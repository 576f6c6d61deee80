/*
 * Drives PulseSoundServer against a real PulseAudio daemon that each test starts for itself.
 * Requests go out at once, but answers and snapshot changes are seen only while pumpUntil runs the
 * ManualTaskRunner, so each step is followed by a wait on its visible result. The daemon is
 * declared before the server object and so outlives it. The tests cover module and default sink
 * changes, recording from a monitor, and losing and regaining the daemon.
 */
#include "hostkit/audio/pulse_sound_server.hpp"

#include <gtest/gtest.h>

#include "tests/hostkit/audio/pulse_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::pumpUntil;

TEST(PulseSoundServer, KeepsASnapshotAndCallsTheServer) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    ManualTaskRunner runner;
    PulseSoundServer server(runner, "quorvel-test");
    int changes = 0;
    server.addChangeHandler([&] { ++changes; });
    ASSERT_TRUE(
        pumpUntil(runner, [&] { return server.snapshot() && server.snapshot()->defaultSink(); }));
    // A copy, so later updates of the server's snapshot do not change what is checked here.
    const auto first = *server.snapshot();
    EXPECT_EQ(first.defaultSinkName, "speakers");
    EXPECT_EQ(first.defaultSink()->sampleRate, 48000);
    EXPECT_EQ(first.defaultSink()->monitorSourceName, "speakers.monitor");
    EXPECT_NE(first.ownClientIndex, kNoSoundServerIndex);

    std::optional<std::uint32_t> module;
    // -1 stands for no answer yet, since 0 means success and cannot serve as the starting value.
    int loadError = -1;
    server.loadModule("module-null-sink", "sink_name=quorvel_probe rate=48000 channels=2",
                      [&](std::optional<std::uint32_t> index, int error) {
                          module = index;
                          loadError = error;
                      });
    ASSERT_TRUE(pumpUntil(runner, [&] { return loadError != -1; }));
    ASSERT_EQ(loadError, 0);
    // The answer to the load and the updated snapshot arrive separately, so the new sink is waited
    // for even after the load succeeded.
    ASSERT_TRUE(pumpUntil(runner, [&] { return server.snapshot()->sinkNamed("quorvel_probe"); }));
    EXPECT_EQ(server.snapshot()->sinkNamed("quorvel_probe")->ownerModule, *module);
    EXPECT_GT(changes, 0);

    int madeDefault = -1;
    server.setDefaultSink("quorvel_probe", [&](int error) { madeDefault = error; });
    ASSERT_TRUE(pumpUntil(runner, [&] {
        return madeDefault == 0 && server.snapshot()->defaultSinkName == "quorvel_probe";
    }));
    // Passes no handler, so the snapshot alone shows when the change has taken effect.
    server.setDefaultSink("speakers", {});
    ASSERT_TRUE(
        pumpUntil(runner, [&] { return server.snapshot()->defaultSinkName == "speakers"; }));

    int refused = -1;
    // A refused load still calls its handler, with no index and a non-zero error.
    server.loadModule("module-that-does-not-exist", "", [&](auto index, int error) {
        EXPECT_FALSE(index);
        refused = error;
    });
    ASSERT_TRUE(pumpUntil(runner, [&] { return refused != -1; }));
    EXPECT_NE(refused, 0);

    int unloaded = -1;
    server.unloadModule(*module, [&](int error) { unloaded = error; });
    ASSERT_TRUE(pumpUntil(
        runner, [&] { return unloaded == 0 && !server.snapshot()->sinkNamed("quorvel_probe"); }));
}

TEST(PulseSoundServer, RecordsTheMonitorInWholeFragments) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    // Twenty seconds of tone, so that the player is still running while the fragments are
    // collected.
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 20);
    test::ForeignPlayer player(daemon, tone, "speakers");
    ManualTaskRunner runner;
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(pumpUntil(runner, [&] { return server.snapshot().has_value(); }));
    std::vector<SoundCaptureFragment> fragments;
    int failure = 0;
    auto stream = server.openRecordStream(
        {"speakers.monitor", "test record", 48000, 2, 480, {}}, runner,
        [&](SoundCaptureFragment f) { fragments.push_back(std::move(f)); },
        [&](int error) { failure = error; });
    ASSERT_TRUE(stream);
    ASSERT_TRUE(pumpUntil(runner, [&] { return fragments.size() >= 100; }));
    EXPECT_EQ(failure, 0);
    EXPECT_TRUE(stream->index().has_value());
    Bytes tail;
    // Looks at the last 50 fragments only, leaving out the start, where the tone may not have
    // reached the monitor yet.
    for (std::size_t i = fragments.size() - 50; i < fragments.size(); ++i) {
        // Two channels of two bytes make four bytes a frame; a remainder would mean a fragment cut
        // inside a frame.
        EXPECT_EQ(fragments[i].data.size() % 4, 0u);
        EXPECT_EQ(fragments[i].format.channelsPerFrame, 2u);
        tail.insert(tail.end(), fragments[i].data.begin(), fragments[i].data.end());
    }
    // A sine's RMS lies about 3 dB below its peak, so -6 gives about -9. Gaps would show: half
    // silence would pull the level down by another 3 dB.
    EXPECT_NEAR(test::rmsDbfs(tail), -9.03, 0.2);
}

TEST(PulseSoundServer, ComesBackWhenTheServerReturns) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    ManualTaskRunner runner;
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(pumpUntil(runner, [&] { return server.snapshot().has_value(); }));
    daemon.stop();
    ASSERT_TRUE(pumpUntil(runner, [&] { return !server.snapshot().has_value(); }));
    int refused = -1;
    // With the daemon gone, the request must still be answered with an error and not be left
    // hanging.
    server.setSinkMute(0, true, [&](int error) { refused = error; });
    ASSERT_TRUE(pumpUntil(runner, [&] { return refused != -1; }));
    EXPECT_NE(refused, 0);
    ASSERT_TRUE(daemon.restart()) << daemon.failure();
    // The same server object has to reconnect by itself and fill its snapshot again; the test
    // makes no new one.
    ASSERT_TRUE(
        pumpUntil(runner, [&] { return server.snapshot() && server.snapshot()->defaultSink(); }));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
