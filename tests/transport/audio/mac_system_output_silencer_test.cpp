/*
 * Checks that silencing mutes the current default output, reports when that mute is lost, and on
 * restore gives back the state found before. Most of it runs on an in-process sound server, where
 * a user's actions are simulated calls and a manual runner delivers the events; the last test
 * repeats the main path on a real daemon with pactl as the user. Each silencer is handed a
 * recovery store, and two silencers on one store play a crashed host and its successor.
 */
#include "transport/audio/mac_system_output_silencer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/audio/in_process_sound_server.hpp"
#include "hostkit/audio/pulse_sound_server.hpp"
#include "tests/hostkit/audio/pulse_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using ErrorCase = MacSystemOutputSilencerErrorCase;
using Result = MacSystemOutputSilencer::Result;

// A server with two sinks and a silencer on top of it. The order of the members matters: they are
// initialised as declared, and make() already uses the folder, the runner, the server and the
// clock. "speakers" is the default output until a test changes it.
struct Silencing {
    std::filesystem::path folder = [] {
        char pattern[] = "/tmp/quorvel-silence-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    ManualTaskRunner runner;
    InProcessSoundServer server{runner};
    ManualClock clock;
    std::uint32_t speakers = server.addSink("speakers");
    std::uint32_t headphones = server.addSink("headphones");
    std::shared_ptr<MacSystemOutputSilencer> silencer = make();
    int losses = 0;

    Silencing() {
        clock.advance(std::chrono::seconds(2));
        silencer->setIsolationLossHandler([this] { ++losses; });
    }
    ~Silencing() {
        // The silencer goes before its folder, so nothing it does on destruction meets a missing
        // directory. The error_code form of remove_all keeps a failed cleanup from throwing out of
        // a destructor.
        silencer.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Each call builds another silencer on the same server and the same record file, which is how
    // a test gets a second host.
    std::shared_ptr<MacSystemOutputSilencer> make() {
        return MacSystemOutputSilencer::create(
            server, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}), clock,
            SoundServerRecoveryStore(folder / "output-silence.json"));
    }
    // Runs what is ready first and, without an answer, lets 6 s of manual time pass so that
    // delayed tasks run too. A result must be there by then, since it is dereferenced.
    Result silence(MacSystemOutputSilencer& s) {
        std::optional<Result> result;
        s.silence([&](Result r) { result = std::move(r); });
        runner.runUntilIdle();
        if (!result) runner.advance(std::chrono::seconds(6));
        return *result;
    }
    bool muted(std::uint32_t sink) const { return server.snapshot()->sink(sink)->isMuted; }
};

std::optional<ErrorCase> failure(const Result& r) {
    if (auto* e = std::get_if<MacSystemOutputSilencerError>(&r)) return e->errorCase();
    return std::nullopt;
}

TEST(MacSystemOutputSilencer, MutesReportsOneUserUnmuteAndLeavesItAlone) {
    Silencing t;
    auto result = t.silence(*t.silencer);
    ASSERT_TRUE(std::holds_alternative<MacSystemOutputSilenceSnapshot>(result));
    // The snapshot names the output by its sink index plus one, so index 0 would read 1. Its
    // single control keeps 0 as the original value: the speakers were not muted before.
    EXPECT_EQ(std::get<MacSystemOutputSilenceSnapshot>(result),
              (MacSystemOutputSilenceSnapshot{t.speakers + 1, {{0, 0}}}));
    EXPECT_TRUE(t.muted(t.speakers));
    EXPECT_TRUE(t.silencer->isSilenceIntact());
    t.server.setSinkMutedByUser(t.speakers, false);
    t.runner.runUntilIdle();
    t.server.setSinkMutedByUser(t.headphones, true);
    t.runner.runUntilIdle();
    // The unmute of the silenced sink counts once; muting the headphones, which were never
    // silenced, adds nothing.
    EXPECT_EQ(t.losses, 1);
    EXPECT_FALSE(t.silencer->isSilenceIntact());
    t.silencer->restore();
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.muted(t.speakers));
    t.silencer->restore();  // nothing silenced: nothing happens
}

// The user's own mute comes first here, so the recorded original value is 1 and ending the silence
// must not unmute. The change of the default output counts as a loss in its own right.
TEST(MacSystemOutputSilencer, AlreadyMutedStaysMutedAndAChangedOutputFails) {
    Silencing t;
    t.server.setSinkMutedByUser(t.speakers, true);
    t.runner.runUntilIdle();
    auto result = t.silence(*t.silencer);
    ASSERT_TRUE(std::holds_alternative<MacSystemOutputSilenceSnapshot>(result));
    EXPECT_EQ(std::get<MacSystemOutputSilenceSnapshot>(result).controls[0].originalValue, 1u);
    t.server.setDefaultSink("headphones");
    t.runner.runUntilIdle();
    EXPECT_EQ(t.losses, 1);
    // The silencer still holds its first silence when it is asked again with another default
    // output. It answers with an error and ends up inactive.
    EXPECT_EQ(failure(t.silence(*t.silencer)), ErrorCase::muteVerificationFailed);
    EXPECT_FALSE(t.silencer->isActive());
    EXPECT_TRUE(t.muted(t.speakers)) << "it was muted before";
}

TEST(MacSystemOutputSilencer, NoOutputAndCrashedHostsMute) {
    {
        ManualTaskRunner runner;
        InProcessSoundServer empty(runner);
        ManualClock clock;
        auto silencer = MacSystemOutputSilencer::create(
            empty, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}), clock,
            SoundServerRecoveryStore("/tmp/quorvel-silence-none.json"));
        std::optional<Result> result;
        silencer->silence([&](Result r) { result = r; });
        runner.runUntilIdle();
        ASSERT_TRUE(result);
        EXPECT_EQ(failure(*result), ErrorCase::defaultOutputUnavailable);
    }
    Silencing t;
    // A second silencer on the same record stands for the crashed host. It is kept alive and never
    // restored, so its mute and its record both stay behind.
    auto crashed = t.make();
    ASSERT_TRUE(std::holds_alternative<MacSystemOutputSilenceSnapshot>(t.silence(*crashed)));
    // The crashed host never restores; its record says the mute was its own.
    SoundServerRecoveryRecord left =
        SoundServerRecoveryStore(t.folder / "output-silence.json").load();
    EXPECT_EQ(left.mutedSinks, (std::vector<std::string>{"speakers"}));
    t.silencer->restore();
    // The speakers are already muted at this point, just as in the test of the user's own mute.
    // The record is what tells the two cases apart; without it the mute would be kept as the
    // user's.
    ASSERT_TRUE(std::holds_alternative<MacSystemOutputSilenceSnapshot>(t.silence(*t.silencer)));
    t.silencer->restore();
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.muted(t.speakers)) << "the new host gave the crashed host's mute back";
    // Dropped after the check, so its destruction cannot be what unmuted the speakers.
    crashed.reset();
}

TEST(MacSystemOutputSilencer, MutesTheSpeakersOfAPrivateServer) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    ManualTaskRunner runner;
    ManualClock clock;
    clock.advance(std::chrono::seconds(1));
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(test::pumpUntil(
        runner, [&] { return server.snapshot() && server.snapshot()->defaultSink(); }));
    auto silencer = MacSystemOutputSilencer::create(
        server, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}), clock,
        SoundServerRecoveryStore(daemon.root() / "output-silence.json"));
    int losses = 0;
    silencer->setIsolationLossHandler([&] { ++losses; });
    std::optional<Result> result;
    silencer->silence([&](Result r) { result = r; });
    ASSERT_TRUE(test::pumpUntil(runner, [&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<MacSystemOutputSilenceSnapshot>(*result));
    auto speakersMuted = [&] { return server.snapshot()->sinkNamed("speakers")->isMuted; };
    EXPECT_TRUE(speakersMuted());
    ASSERT_TRUE(daemon.run({"pactl", "set-sink-mute", "speakers", "0"}));
    // pactl is another client, so its change comes back as an event from the daemon and has to be
    // waited for.
    EXPECT_TRUE(test::pumpUntil(runner, [&] { return losses == 1; }))
        << "the user's unmute is reported";
    ASSERT_TRUE(daemon.run({"pactl", "set-sink-mute", "speakers", "1"}));
    ASSERT_TRUE(test::pumpUntil(runner, [&] { return speakersMuted(); }));
    // The mute now in place was set by pactl, yet restore() lifts it: what counts is the state
    // before the silence, which was unmuted. Neither the second mute nor the restore adds to the
    // losses.
    silencer->restore();
    EXPECT_TRUE(test::pumpUntil(runner, [&] { return !speakersMuted(); }));
    EXPECT_EQ(losses, 1);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
