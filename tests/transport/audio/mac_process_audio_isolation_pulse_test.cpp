// The isolation against a private PulseAudio daemon: a foreign client's tone
// reaches the tap and leaves the speakers, and every stream comes back.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>

#include "hostkit/audio/pulse_sound_server.hpp"
#include "tests/hostkit/audio/pulse_test_support.hpp"
#include "transport/audio/mac_process_audio_isolation_guard.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Result = MacProcessAudioIsolationGuard::Result;
using test::pumpUntil;

// Wraps a runner that lives on the test's stack in a shared_ptr whose deleter does nothing, so
// dropping the last copy never deletes it. The runner must outlive what holds the pointer; the
// tests ensure this by declaring it before the guard, as locals are destroyed in reverse order.
std::shared_ptr<TaskRunner> borrowed(ManualTaskRunner& runner) {
    return std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {});
}

// Finds by stream name the sink a stream plays on now. The result is empty while there is no
// snapshot, no stream of that name, or no entry for its sink, so callers can poll it before the
// stream exists. If two streams share the name, the first whose sink is known wins.
std::optional<std::string> sinkOfStream(const SoundServer& server, const std::string& name) {
    const auto snapshot = server.snapshot();
    if (!snapshot) return std::nullopt;
    for (const auto& input : snapshot->sinkInputs) {
        if (input.name == name) {
            if (const auto* sink = snapshot->sink(input.sink)) return sink->name;
        }
    }
    return std::nullopt;
}

// Tells the isolation's own sinks by their name prefix. The search position 0 makes rfind test the
// start of the name and nothing further in. An empty optional counts as not private, so a stream
// that is not there yet keeps a poll waiting.
bool isPrivate(const std::optional<std::string>& sink) {
    return sink && sink->rfind("quorvel_isolation_", 0) == 0;
}

// Turns the asynchronous start into a blocking one by pumping the runner until the callback has
// stored its result. The result stays empty if the pump gives up first, which is why callers
// assert it before they look inside.
std::optional<Result> begin(ManualTaskRunner& runner, MacProcessAudioIsolationGuard& guard) {
    std::optional<Result> result;
    guard.beginAsync([&](Result r) { result = std::move(r); });
    pumpUntil(runner, [&] { return result.has_value(); });
    return result;
}

// Follows one isolation from start to stop with two independent ears: the guard's own tap and a
// recording of the speakers' monitor. One player is running before the isolation and one joins
// during it, and both must be back on the speakers afterwards.
TEST(MacProcessAudioIsolationOnPulseAudio, TapHearsTheToneWhileTheSpeakersFallSilent) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 30);
    test::ForeignPlayer first(daemon, tone, "speakers", "first tone");
    ManualTaskRunner runner;
    ManualClock clock;
    clock.advance(std::chrono::seconds(1));
    PulseSoundServer server(runner, "quorvel-test");
    // The player is a separate process, so its stream takes a while to appear. Isolating earlier
    // would test a stream that joins later, not one that is already playing.
    ASSERT_TRUE(pumpUntil(runner, [&] { return sinkOfStream(server, "first tone").has_value(); }));

    std::vector<SoundCaptureFragment> speakers;
    // A sink's monitor source delivers what that sink plays, so this probe hears what a listener
    // at the speakers would, independently of the guard.
    auto monitor = server.openRecordStream(
        {"speakers.monitor", "speakers probe", 48000, 2, 480, {}}, runner,
        [&](SoundCaptureFragment f) { speakers.push_back(std::move(f)); }, {});
    ASSERT_TRUE(monitor);

    auto guard = MacProcessAudioIsolationGuard::create(
        server, borrowed(runner), borrowed(runner), clock,
        SoundServerRecoveryStore(daemon.root() / "output-isolation.json"));
    std::vector<CapturedProgramAudioChunk> tapped;
    guard->onAudio = [&](const auto& chunk) { tapped.push_back(chunk); };
    auto result = begin(runner, *guard);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(*result));
    EXPECT_TRUE(isPrivate(sinkOfStream(server, "first tone")));
    // The default sink and the output sink part ways during the isolation: the default is private
    // so that new programs land there, while outputSink() must go on naming the real speakers.
    EXPECT_TRUE(isPrivate(server.snapshot()->defaultSinkName)) << "new programs start there";
    ASSERT_TRUE(server.snapshot()->outputSink());
    EXPECT_EQ(server.snapshot()->outputSink()->name, "speakers");

    // Of at least 150 chunks just the last 50 are measured, so the first 100 or more, which may
    // hold the silence or the partial tone of the start, do not pull the level down.
    ASSERT_TRUE(pumpUntil(runner, [&] { return tapped.size() >= 150; }));
    Bytes tail;
    for (std::size_t i = tapped.size() - 50; i < tapped.size(); ++i) {
        tail.insert(tail.end(), tapped[i].bytes().begin(), tapped[i].bytes().end());
    }
    // The tolerance is tight enough to catch a wrong mix: the tone tapped twice would read about 6
    // dB higher, and at half amplitude about 6 dB lower.
    EXPECT_NEAR(test::rmsDbfs(tail), -9.03, 0.2);
    // Fragments recorded up to here may still hold the tone. The test waits for 50 more and
    // measures the last 30, so at least 20 fragments after this point are left out as the tail of
    // what the speakers had buffered.
    const std::size_t heard = speakers.size();
    ASSERT_TRUE(pumpUntil(runner, [&] { return speakers.size() >= heard + 50; }));
    Bytes silent;
    for (std::size_t i = speakers.size() - 30; i < speakers.size(); ++i) {
        silent.insert(silent.end(), speakers[i].data.begin(), speakers[i].data.end());
    }
    EXPECT_LT(test::rmsDbfs(silent), -60) << "the speakers' monitor falls silent";

    test::ForeignPlayer second(daemon, tone, "speakers", "second tone");
    EXPECT_TRUE(pumpUntil(runner, [&] { return isPrivate(sinkOfStream(server, "second tone")); }))
        << "a stream started during the isolation moves too";
    // Polled because the second stream has just changed the streams the isolation must cover; the
    // check has to come out true again once that has settled.
    EXPECT_TRUE(pumpUntil(runner, [&] { return guard->verifyIsolation(); }));

    guard->stop();
    // The way back is watched through the server's snapshot and polled, since streams, default and
    // sinks need not change in the same step. The private sinks are checked last: they may go once
    // nothing plays on them.
    EXPECT_TRUE(pumpUntil(runner, [&] {
        return sinkOfStream(server, "first tone") == "speakers" &&
               sinkOfStream(server, "second tone") == "speakers";
    })) << "stop returns both streams to the speakers";
    EXPECT_TRUE(pumpUntil(runner, [&] { return server.snapshot()->defaultSinkName == "speakers"; }))
        << "stop gives the default back";
    EXPECT_TRUE(pumpUntil(runner, [&] {
        const auto snapshot = server.snapshot();
        for (const auto& sink : snapshot->sinks) {
            if (isPrivate(sink.name)) return false;
        }
        return true;
    }));
    monitor.reset();
}

// Reads the monotonic clock as one count of nanoseconds: 12 s and 345 ns become 12,000,000,345.
// The next test subtracts chunk timestamps from it, so both must count from the same origin.
std::uint64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// A fresh null sink renders two seconds ahead while idle; the tap must not
// wait them out. On an idle computer the first chunk comes at once, a program
// that starts later is in the tap at once, and each chunk is stamped close to
// now, where the output fanout (120 ms) still takes it. The bounds are wide
// for a loaded machine; the fault they catch is seconds.
TEST(MacProcessAudioIsolationOnPulseAudio, TheTapHearsAtOnceAndStampsNow) {
    // One second in nanoseconds. That is half of the two seconds an idle null sink renders ahead,
    // so a tap that waits those out fails while ordinary scheduling delays pass.
    constexpr std::uint64_t kBound = 1'000'000'000;
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 30);
    ManualTaskRunner runner;
    // A real clock here, unlike the ManualClock of the other tests, because the chunks' timestamps
    // are compared with the actual time of their arrival.
    SystemClock clock;
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(pumpUntil(runner, [&] { return server.snapshot().has_value(); }));
    auto guard = MacProcessAudioIsolationGuard::create(
        server, borrowed(runner), borrowed(runner), clock,
        SoundServerRecoveryStore(daemon.root() / "output-isolation.json"));
    struct Heard {
        std::uint64_t at = 0;
        CapturedProgramAudioChunk chunk;
    };
    std::vector<Heard> tapped;
    // The arrival time is taken inside the callback, not when the test gets round to looking, so
    // the time spent in pumping does not count as delay of an earlier chunk.
    guard->onAudio = [&](const auto& chunk) { tapped.push_back({monotonicNanoseconds(), chunk}); };

    // The second round uses the same guard after a stop, so a delay that shows up only on a
    // restart is caught as well.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        tapped.clear();
        auto result = begin(runner, *guard);
        ASSERT_TRUE(result);
        ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(*result));
        const std::uint64_t isolated = monotonicNanoseconds();
        ASSERT_TRUE(pumpUntil(runner, [&] { return !tapped.empty(); }));
        EXPECT_LT(tapped.front().at - isolated, kBound) << "the first chunk of an idle computer";

        const std::uint64_t played = monotonicNanoseconds();
        test::ForeignPlayer player(daemon, tone, "speakers", "new program");
        // Finds the first chunk that arrived after the player's start and is louder than -20 dBFS;
        // the silent chunks of the idle sink fall below that. It searches afresh on each call
        // because `tapped` keeps growing, which can invalidate older iterators.
        const auto loud = [&] {
            return std::find_if(tapped.begin(), tapped.end(), [&](const Heard& h) {
                return h.at > played && test::rmsDbfs(h.chunk.bytes()) > -20;
            });
        };
        ASSERT_TRUE(pumpUntil(runner, [&] { return loud() != tapped.end(); }));
        EXPECT_LT(loud()->at - played, kBound) << "a program that starts during the isolation";

        // Skips what has arrived so far and checks at least 50 later chunks, so the timestamps are
        // judged in steady running and not just at the start.
        const std::size_t seen = tapped.size();
        ASSERT_TRUE(pumpUntil(runner, [&] { return tapped.size() >= seen + 50; }));
        for (std::size_t i = seen; i < tapped.size(); ++i) {
            // Both times become double before the subtraction, as a timestamp in the future would
            // wrap around in unsigned arithmetic. Arrival at 5,000,000,000 with a stamp of
            // 5,030,000,000 gives -30 ms, and fabs then holds early and late stamps to the same
            // 120 ms.
            const double age = (static_cast<double>(tapped[i].at) -
                                static_cast<double>(tapped[i].chunk.presentationTimeNanoseconds)) /
                               1e6;
            ASSERT_LT(std::fabs(age), 120) << "chunk " << i << " is stamped too far from now";
        }
        // The guard stops while the player still runs, so its stream is there to be given back.
        // The runner is then drained, so that tasks left from this round do not run into the next
        // one.
        guard->stop();
        player.stop(SIGTERM);
        runner.runUntilIdle();
    }
}

// A program that starts while the isolation holds plays on the new programs'
// sink from its very first frame: the computer's own speakers hear none of it
// (caught by a move instead, its first milliseconds played there), and the
// tap hears every frame of it in order, its first among them: that sink
// never takes back what it rendered ahead to mix a new stream in sooner, and
// so never loses the stream's start.
TEST(MacProcessAudioIsolationOnPulseAudio, ANewProgramIsTappedFromItsFirstFrameAndNowhereElse) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    // Each frame tells its index: frame n holds 1 + n on both sides.
    constexpr int kFrames = 24'000;
    const auto ramp = daemon.root() / "ramp.raw";
    {
        std::ofstream out(ramp, std::ios::binary);
        for (int n = 0; n < kFrames; ++n) {
            // The values run from 1 to 24,000, which fits a signed 16-bit sample, and none is 0.
            // Silence can therefore never be taken for part of the program, and a sample's value
            // alone tells which frame it is.
            const auto v = static_cast<std::int16_t>(1 + n);
            const std::int16_t frame[2] = {v, v};
            out.write(reinterpret_cast<const char*>(frame), sizeof frame);
        }
    }
    ManualTaskRunner runner;
    ManualClock clock;
    clock.advance(std::chrono::seconds(1));
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(pumpUntil(runner, [&] { return server.snapshot().has_value(); }));
    Bytes speakers;
    auto monitor =
        server.openRecordStream({"speakers.monitor", "speakers probe", 48000, 2, 480, {}}, runner,
                                [&](SoundCaptureFragment f) {
                                    speakers.insert(speakers.end(), f.data.begin(), f.data.end());
                                },
                                {});
    ASSERT_TRUE(monitor);
    auto guard = MacProcessAudioIsolationGuard::create(
        server, borrowed(runner), borrowed(runner), clock,
        SoundServerRecoveryStore(daemon.root() / "output-isolation.json"));
    std::vector<std::int16_t> tapped;  // the left side
    guard->onAudio = [&](const CapturedProgramAudioChunk& chunk) {
        const ByteView pcm = chunk.bytes();
        // Walks whole 4-byte stereo frames and drops an incomplete rest. The left sample is put
        // together from little-endian bytes, so 0x34 0x12 becomes 0x1234; the right one holds the
        // same value in the ramp file.
        for (std::size_t i = 0; i + 3 < pcm.size(); i += 4) {
            tapped.push_back(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)));
        }
    };
    auto result = begin(runner, *guard);
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(*result));
    ASSERT_TRUE(pumpUntil(runner, [&] { return !tapped.empty(); }));
    // Forgets what the probe recorded while the isolation was being set up. The silence check at
    // the end then covers the span in which the program plays.
    speakers.clear();

    // No device is named, so pacat plays to the server's default sink, which is the private one
    // during the isolation. That is what lets the stream start there instead of being moved.
    const pid_t player = daemon.spawn({"pacat", "--playback", "--raw", "--format=s16le",
                                       "--rate=48000", "--channels=2", "--stream-name=new program"},
                                      ramp.string());
    const auto first = [&] {
        return std::find_if(tapped.begin(), tapped.end(), [](std::int16_t v) { return v != 0; });
    };
    // Up to the program's last frame, however much of its start was lost.
    ASSERT_TRUE(pumpUntil(runner, [&] {
        // The first non-zero sample v tells that v - 1 frames were lost, so the wait asks just for
        // the rest. A first value of 481 means 480 lost and 23,520 to come; without this a lost
        // start would show up as a mere timeout.
        const auto at = first();
        return at != tapped.end() && tapped.end() - at >= kFrames - (*at - 1);
    })) << "the program never reached the tap whole";
    const std::vector<std::int16_t> heard(first(), tapped.end());
    // Loss at the start and order afterwards are judged apart: the loop counts on from the first
    // value heard, so a late start is reported once with its size, while a gap or a repeated frame
    // fails at its own index.
    const int skipped = heard.front() - 1;
    EXPECT_EQ(skipped, 0) << "the program's first frames were lost";
    for (int n = 0; n + skipped < kFrames; ++n) {
        ASSERT_EQ(heard[static_cast<std::size_t>(n)], 1 + skipped + n) << "frame " << n;
    }
    // 48,000 * 4 / 5 is 38,400 bytes, or 9,600 stereo frames: 0.2 s of recording. The wait matters
    // because all_of over an empty buffer is true and would prove nothing.
    ASSERT_TRUE(pumpUntil(runner, [&] { return speakers.size() >= 48'000 * 4 / 5; }));
    EXPECT_TRUE(std::all_of(speakers.begin(), speakers.end(), [](std::uint8_t b) {
        return b == 0;
    })) << "the speakers played some of the program";
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    guard->stop();
    runner.runUntilIdle();
    monitor.reset();
}

// Runs two hosts one after the other on the same daemon and the same record file. The first is
// killed with its isolation in place, and the second must clear up what it left before its own
// stop can restore the original state.
TEST(MacProcessAudioIsolationOnPulseAudio, NextStartRestoresAfterAHostIsKilled) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 30);
    test::ForeignPlayer player(daemon, tone, "speakers", "foreign tone");
    const auto store = daemon.root() / "output-isolation.json";

    // A host that isolates and is then killed before it can stop: this test
    // binary again, running only the helper below, in a fresh process.
    int ready[2];
    // The pipe is how the helper says that it has isolated. Descriptors made by pipe() stay open
    // across exec, so passing the write end's number in the environment is enough.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        ::close(ready[0]);
        ::setenv("QUORVEL_ISOLATING_HOST_FD", std::to_string(ready[1]).c_str(), 1);
        ::setenv("QUORVEL_ISOLATING_HOST_STORE", store.c_str(), 1);
        ::execl("/proc/self/exe", "isolating-host", "--gtest_also_run_disabled_tests",
                "--gtest_filter=MacProcessAudioIsolationOnPulseAudio.DISABLED_IsolatingHost",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The read blocks until the helper sends its byte. The parent has closed its own write end by
    // now, so a helper that dies early ends the read with 0 bytes and the assertion fails instead
    // of hanging.
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    // Checked after the kill and the wait, so a helper that answered 'n' is not left running when
    // the test ends here.
    ASSERT_EQ(ok, 'y');

    ManualTaskRunner runner;
    ManualClock clock;
    clock.advance(std::chrono::seconds(1));
    PulseSoundServer server(runner, "quorvel-test");
    ASSERT_TRUE(pumpUntil(runner, [&] { return isPrivate(sinkOfStream(server, "foreign tone")); }))
        << "the killed host's private sinks outlive it, holding the stream";
    auto guard = MacProcessAudioIsolationGuard::create(server, borrowed(runner), borrowed(runner),
                                                       clock, SoundServerRecoveryStore(store));
    auto result = begin(runner, *guard);
    ASSERT_TRUE(result && std::holds_alternative<MacProcessAudioIsolationSnapshot>(*result));
    auto privateSinks = [&] {
        int count = 0;
        const auto snapshot = server.snapshot();
        for (const auto& sink : snapshot->sinks) count += isPrivate(sink.name) ? 1 : 0;
        return count;
    };
    // Two is the number of private sinks that one isolation holds. Sinks left by the killed host
    // would come on top, so the exact count shows that they were removed and not merely joined by
    // new ones.
    EXPECT_TRUE(pumpUntil(runner, [&] { return privateSinks() == 2; })) << "the leftovers are gone";
    guard->stop();
    // The second host found the stream on a private sink, so putting it back where it was found
    // would not do. Its return to the speakers shows that the original place survived the first
    // host.
    EXPECT_TRUE(pumpUntil(runner, [&] {
        return privateSinks() == 0 && sinkOfStream(server, "foreign tone") == "speakers";
    }));
}

// Run only as the killed host above: isolates, says so, and waits to die.
TEST(MacProcessAudioIsolationOnPulseAudio, DISABLED_IsolatingHost) {
    // Both variables come from the test above. Without them the helper skips itself, so a plain
    // run that includes disabled tests does not end up in the endless wait below.
    const char* fd = std::getenv("QUORVEL_ISOLATING_HOST_FD");
    const char* store = std::getenv("QUORVEL_ISOLATING_HOST_STORE");
    if (fd == nullptr || store == nullptr) GTEST_SKIP() << "a helper of another test";
    ManualTaskRunner runner;
    ManualClock clock;
    clock.advance(std::chrono::seconds(1));
    PulseSoundServer server(runner, "isolating host");
    pumpUntil(runner, [&] { return sinkOfStream(server, "foreign tone").has_value(); });
    auto guard = MacProcessAudioIsolationGuard::create(server, borrowed(runner), borrowed(runner),
                                                       clock, SoundServerRecoveryStore(store));
    auto result = begin(runner, *guard);
    // A start that gave no result at all counts as 'n' too; the check of `result` comes first, so
    // an empty optional is never dereferenced.
    const char ok =
        result && std::holds_alternative<MacProcessAudioIsolationSnapshot>(*result) ? 'y' : 'n';
    (void)!::write(std::atoi(fd), &ok, 1);
    // Never returning is the point: no destructor runs, so the guard gets no chance to restore
    // anything before SIGKILL arrives.
    for (;;) ::pause();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
