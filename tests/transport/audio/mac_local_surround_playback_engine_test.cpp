// The local channel on the in-process sound server: configuration, the
// fold into one channel, start, depth, timing, volume and ramp, and how it
// follows a sink whose crystal runs off the host clock.

#include "transport/audio/mac_local_surround_playback_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/audio/in_process_sound_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;
using E = MacLocalSurroundPlaybackErrorCase;
using Role = SurroundChannelRole;
namespace Limits = MacLocalSurroundPlaybackLimits;

// The two sessions differ only in their first byte, so a match has to compare that byte too.
const Uuid kSession = Uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
const Uuid kOtherSession = Uuid({9, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});

// The mix is taken from the role, because validation accepts only the pair that belongs to it.
// Device 1 is the first sink added to a server, since device IDs are the sink index plus one.
MacLocalSurroundPlaybackConfiguration configuration(Role role = Role::frontLeft, double volume = 1,
                                                    std::uint32_t device = 1) {
    const auto [left, right] = stereoCoefficients(role);
    return {kSession, role, {left, right}, volume, device, 48000};
}

// Interleaved 16-bit stereo, four bytes per frame: left at byte 4i and right at 4i + 2, both in
// the host's byte order.
Bytes frames(std::int64_t n, std::int16_t left, std::int16_t right) {
    Bytes pcm(static_cast<std::size_t>(n) * 4);
    for (std::int64_t i = 0; i < n; ++i) {
        std::memcpy(pcm.data() + i * 4, &left, 2);
        std::memcpy(pcm.data() + i * 4 + 2, &right, 2);
    }
    return pcm;
}

CapturedProgramAudioChunk chunk(std::int64_t n, std::int16_t left = 1000, std::int16_t right = 0) {
    return CapturedProgramAudioChunk::make(frames(n, left, right), n, 0);
}

// Returns the case of a thrown CaseError of this kind, or nothing if the call returns normally.
// Other exceptions pass through and fail the test.
template <class E2>
std::optional<E2> caseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CaseError<E2>& e) {
        return e.errorCase();
    }
    return std::nullopt;
}

TEST(MacLocalSurroundPlaybackConfiguration, ValidatesEveryFieldAndTheRolesFixedMix) {
    struct Case {
        const char* what;
        std::function<void(MacLocalSurroundPlaybackConfiguration&)> edit;
        bool valid;
    };
    // The rate has to lie less than 1 Hz from 48000: 48000.5 and 47999.01 are 0.5 and 0.99 away
    // and pass, while 48001 is exactly 1 away and fails. The NaN rows matter because every ordered
    // comparison with NaN is false, so a check written as "reject if too large" would let it
    // through.
    const Case cases[] = {
        {"centre 0.5/0.5 at 48000.5 Hz on device 73", [](auto&) {}, true},
        {"48001 Hz", [](auto& c) { c.sampleRate = 48001.0; }, false},
        {"47999.01 Hz", [](auto& c) { c.sampleRate = 47999.01; }, true},
        {"NaN rate", [](auto& c) { c.sampleRate = NAN; }, false},
        {"front left with the centre's mix", [](auto& c) { c.channelRole = Role::frontLeft; },
         false},
        {"volume just above 1", [](auto& c) { c.volume = 1.0000001; }, false},
        {"volume 0", [](auto& c) { c.volume = 0; }, true},
        {"NaN volume", [](auto& c) { c.volume = NAN; }, false},
        {"device 0", [](auto& c) { c.expectedOutputDeviceID = 0; }, false},
        {"zero session", [](auto& c) { c.sessionID = Uuid(); }, false},
        {"surround right 0/0.5",
         [](auto& c) {
             c.channelRole = Role::surroundRight;
             c.channelMix = {0.0, 0.5};
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh valid value, so a refusal can come only from its own edit.
        auto value = configuration(Role::center);
        value.expectedOutputDeviceID = 73;
        value.sampleRate = 48000.5;
        c.edit(value);
        const auto error = caseOf<E>([&] { value.validate(); });
        EXPECT_EQ(!error.has_value(), c.valid) << c.what;
        if (error) {
            EXPECT_EQ(*error, E::invalidConfiguration) << c.what;
        }
    }
}

TEST(MacLocalChannelFold, MixesClampsAndFadesIn) {
    struct Case {
        const char* what;
        Role role;
        std::int16_t left, right;
        float expected;
    };
    // Samples are divided by 32767, not 32768, so the largest positive value maps to exactly 1 and
    // only -32768 goes past the range. The centre adds half of each side: 0.5 + 0.5 gives 1.
    const Case cases[] = {
        {"full scale on the centre", Role::center, 32767, 32767, 1.0f},
        {"most negative on front left clamps from -1.00003", Role::frontLeft, -32768, 0, -1.0f},
        {"full-scale right on surround right", Role::surroundRight, 0, 32767, 0.5f},
        {"left only on front right", Role::frontRight, 32767, 0, 0.0f},
        {"half scale on surround left", Role::surroundLeft, 16384, 0, (16384.0f / 32767.0f) * 0.5f},
    };
    for (const auto& c : cases) {
        const auto [l, r] = stereoCoefficients(c.role);
        const Bytes pcm = frames(1, c.left, c.right);
        std::vector<float> out(2);
        // A remaining fade of zero means full gain from the first frame.
        std::int64_t fade = 0;
        foldIntoLocalChannel(pcm, 1, static_cast<float>(l), static_cast<float>(r), fade, out);
        EXPECT_EQ(out[0], c.expected) << c.what;
        EXPECT_EQ(out[1], c.expected) << c.what << ": both speakers play the channel";
    }

    // The fade counter is passed by reference and counts down across calls. The first call handles
    // 1000 frames and leaves 440 of 1440; the second begins at byte 4000, which is frame 1000, and
    // writes from output index 2000, because each frame yields two floats. Frame n gets the gain n
    // / 1440 until the counter reaches zero.
    const Bytes pcm = frames(1500, 32767, 0);
    std::vector<float> out(3000);
    std::int64_t fade = Limits::startupFadeFrames;
    foldIntoLocalChannel(pcm, 1000, 1.0f, 0.0f, fade, out);
    foldIntoLocalChannel(ByteView(pcm).subspan(4000), 500, 1.0f, 0.0f, fade,
                         std::span(out).subspan(2000));
    EXPECT_EQ(out[0], 0.0f) << "the first frame after start is silent";
    EXPECT_EQ(out[2 * 1439], 1439.0f / 1440.0f) << "the fade runs across chunks";
    EXPECT_EQ(out[2 * 1440], 1.0f) << "the 1,441st frame is the first at full gain";
    EXPECT_EQ(fade, 0);
}

// The synchronous calls wait for the queue, which this thread runs.
template <class Call>
auto onQueue(ManualTaskRunner& runner, Call call) {
    // The launch policy must be async: a deferred call would never become ready, and the loop
    // below would spin for ever. The blocking call runs on its own thread while this one keeps
    // executing the queue it waits for.
    auto result = std::async(std::launch::async, call);
    while (result.wait_for(0s) != std::future_status::ready) {
        runner.runUntilIdle();
        std::this_thread::yield();
    }
    // get() rethrows whatever the call threw, which is how a refused start reaches the caller on
    // this thread.
    return result.get();
}

// The deleter does nothing, so the runner has to outlive everything that holds this pointer.
std::shared_ptr<TaskRunner> borrowed(ManualTaskRunner& runner) {
    return std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {});
}

class LocalEngineTest : public ::testing::Test {
protected:
    // The first sink added serves as the default output, so the tests can start the engine without
    // choosing one.
    void SetUp() override {
        speakers = server.addSink("speakers");
        engine = MacLocalSurroundPlaybackEngine::create(server, borrowed(runner));
        engine->onError = [this](const MacLocalSurroundPlaybackError& e) {
            errors.push_back(e.errorCase());
        };
        engine->onHealth = [this](const MacLocalSurroundPlaybackHealth& h) { health.push_back(h); };
    }

    template <class Call>
    auto sync(Call call) {
        return onQueue(runner, call);
    }

    // The isolation snapshot names the same device as the configuration, so a start made here is
    // not refused for a mismatch between the two.
    MacLocalOutputRouteSnapshot start(const MacLocalSurroundPlaybackConfiguration& c) {
        MacProcessAudioIsolationSnapshot isolation;
        isolation.outputDeviceID = c.expectedOutputDeviceID;
        return sync([&] { return engine->start(c, isolation); });
    }

    // Takes the isolated device separately, so that a test can make it disagree with the
    // configuration. The exception crosses from the worker thread through the future before caseOf
    // sees it.
    std::optional<E> startError(const MacLocalSurroundPlaybackConfiguration& c,
                                std::uint32_t isolatedDevice) {
        MacProcessAudioIsolationSnapshot isolation;
        isolation.outputDeviceID = isolatedDevice;
        return caseOf<E>([&] { sync([&] { return engine->start(c, isolation); }); });
    }

    // Expects exactly one open stream. If there is none, it records the failure and returns a
    // default state, so the caller does not index an empty list.
    InProcessSoundServer::PlaybackStreamState stream() {
        const auto streams = server.playbackStreams();
        EXPECT_EQ(streams.size(), 1u);
        return streams.empty() ? InProcessSoundServer::PlaybackStreamState{} : streams[0];
    }

    // Runs the queue before returning, so errors, health and written frames already reflect the
    // chunk. Virtual time does not move here.
    void schedule(const CapturedProgramAudioChunk& c, std::uint64_t at,
                  const Uuid& session = kSession) {
        engine->schedule(c, session, at);
        runner.runUntilIdle();
    }

    // Started and playing: a first chunk of 480 frames landing without silence.
    void startPlaying() {
        start(configuration());
        // The 5 ms equal the sink's latency, so the chunk is due at the earliest moment it could
        // sound, and only its own 480 frames are written.
        schedule(chunk(480), runner.now() + 5'000'000);
        ASSERT_TRUE(errors.empty());
    }

    ManualTaskRunner runner;
    InProcessSoundServer server{runner};
    std::uint32_t speakers = 0;
    std::shared_ptr<MacLocalSurroundPlaybackEngine> engine;
    std::vector<E> errors;
    std::vector<MacLocalSurroundPlaybackHealth> health;
};

TEST_F(LocalEngineTest, StartOpensACorkedStreamOnTheDefaultSinkAndGuardsTheSession) {
    const auto route = start(configuration(Role::frontLeft, 0.6));
    EXPECT_EQ(route.deviceID, speakers + 1);
    const auto opened = stream();
    EXPECT_EQ(opened.sink, speakers);
    EXPECT_TRUE(opened.corked) << "nothing plays before the first chunk";
    EXPECT_FLOAT_EQ(static_cast<float>(opened.volume), 0.6f);
    ASSERT_EQ(health.size(), 1u);
    EXPECT_EQ(health[0],
              (MacLocalSurroundPlaybackHealth{kSession, route.outputLatencyMilliseconds(), 0, 0}));

    // A repeated start for the running session is answered with the existing route and does not
    // apply the new volume of 0.2. Only a different session is refused.
    auto again = configuration(Role::frontLeft, 0.2);
    EXPECT_EQ(start(again).deviceID, route.deviceID) << "the running session gets its route";
    EXPECT_FLOAT_EQ(static_cast<float>(stream().volume), 0.6f) << "and keeps its volume";
    again.sessionID = kOtherSession;
    EXPECT_EQ(startError(again, again.expectedOutputDeviceID), E::sessionAlreadyRunning);
}

TEST_F(LocalEngineTest, StartRefusals) {
    const std::uint32_t mono = server.addSink("mono", 48000, 1);
    const std::uint32_t fast = server.addSink("fast", 44100, 2);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        MacLocalSurroundPlaybackConfiguration configuration;
        std::uint32_t isolatedDevice;
        E expected;
    };
    // In the second row the isolation names device 9 just as the configuration does, so the
    // refusal comes from the default output alone. The rows for the mono and the 44.1 kHz sink
    // likewise match on every device ID and fail only on format.
    const Case cases[] = {
        {"isolation of another output", [] {}, configuration(), 2, E::outputRouteChanged},
        {"the default output is another device", [] {}, configuration(Role::center, 1, 9), 9,
         E::outputRouteChanged},
        {"a default output with one channel", [&] { server.setDefaultSink("mono"); },
         configuration(Role::center, 1, mono + 1), mono + 1, E::audioEngineUnavailable},
        {"a default output at 44.1 kHz", [&] { server.setDefaultSink("fast"); },
         configuration(Role::center, 1, fast + 1), fast + 1, E::audioEngineUnavailable},
        {"no server", [&] { server.disconnect(); }, configuration(), 1, E::outputRouteChanged},
        {"a mix that is not the role's", [] {},
         [] {
             auto c = configuration();
             c.channelMix = {0.5, 0.5};
             return c;
         }(),
         1, E::invalidConfiguration},
    };
    for (const auto& c : cases) {
        // Undoes what the previous row arranged, a disconnected server or another default sink,
        // before the next one is set up.
        server.reconnect();
        server.setDefaultSink("speakers");
        c.arrange();
        EXPECT_EQ(startError(c.configuration, c.isolatedDevice), c.expected) << c.what;
        EXPECT_TRUE(server.playbackStreams().empty()) << c.what << ": nothing is left open";
    }
}

TEST_F(LocalEngineTest, FirstChunkLandsAtItsTimeAfterSilenceThenUncorks) {
    start(configuration());
    // Due now, but the sink needs 5 ms, so the first chunk cannot be on time. It is refused and
    // the stream stays corked with nothing written, ready for another first chunk.
    schedule(chunk(480), runner.now());
    EXPECT_EQ(errors, std::vector<E>{E::presentationDeadlineMissed});
    EXPECT_TRUE(stream().corked);
    EXPECT_EQ(stream().writtenFrames, 0u);

    const std::uint64_t t = runner.now() + 55'000'000;
    schedule(chunk(480), t);
    EXPECT_EQ(errors.size(), 1u);
    const auto playing = stream();
    EXPECT_FALSE(playing.corked);
    // 55 ms ahead, 5 ms of sink latency: 50 ms of silence first.
    EXPECT_EQ(playing.writtenFrames, 2400u + 480u);
    // Moves the clock to exactly t, so the frame sounding now can be compared with the first frame
    // after the 2400 of silence.
    runner.advance(std::chrono::nanoseconds(t - runner.now()));
    const auto sounding = server.frameSoundingNow(playing.index);
    ASSERT_TRUE(sounding);
    EXPECT_NEAR(*sounding, 2400.0, 0.01) << "the chunk's first frame sounds at t";
    // The refused chunk used up its 480 frames of the fade.
    EXPECT_EQ(server.playbackSample(playing.index, 2400, 0),
              480.0f / 1440.0f * (1000.0f / 32767.0f));
}

TEST_F(LocalEngineTest, DepthLimitAndMalformedChunks) {
    startPlaying();
    // Nothing is consumed while virtual time stands still; each chunk is
    // given the time at which the queue ends, so none is re-anchored.
    const std::uint64_t firstAt = runner.now() + 5'000'000;
    const auto queueEnd = [&] {
        return firstAt + stream().writtenFrames * 1'000'000'000ull / 48'000;
    };
    // The depth adds up to 480 + 98 × 960 + 480 = 95,040 frames, which leaves room for 960 below
    // the limit of 96,000.
    for (int i = 0; i < 98; ++i) schedule(chunk(960), queueEnd());
    schedule(chunk(480), queueEnd());
    ASSERT_EQ(health.back().scheduledFrameDepth, 95'040u);
    struct Case {
        const char* what;
        CapturedProgramAudioChunk chunk;
        std::optional<E> expected;
    };
    // The order of the rows matters. The refused 961 frames must leave the depth untouched, or the
    // 960 after them would not fit; those then fill the queue, so that even a single frame is too
    // many. The short chunk has 38 bytes where ten frames need 40.
    const Case cases[] = {
        {"no frames", chunk(0), E::invalidPCM},
        {"two bytes short", CapturedProgramAudioChunk::make(Bytes(4 * 10 - 2), 10, 0),
         E::invalidPCM},
        {"one frame over the limit", chunk(961), E::outputQueueOverflow},
        {"exactly to the limit", chunk(960), std::nullopt},
        {"anything past it", chunk(1), E::outputQueueOverflow},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so errors[0] belongs to the chunk just scheduled.
        errors.clear();
        schedule(c.chunk, queueEnd());
        EXPECT_EQ(errors.empty() ? std::nullopt : std::optional(errors[0]), c.expected) << c.what;
    }
    EXPECT_EQ(health.back().scheduledFrameDepth, 96'000u);

    // 100 ms at 48 kHz consumes 4800 frames, but the depth in the health report changes only after
    // the server has reported its progress.
    runner.advance(100ms);
    server.reportPlaybackProgress();
    runner.runUntilIdle();
    EXPECT_EQ(health.back().scheduledFrameDepth, 96'000u - 4800u)
        << "the read index brings the depth down";
}

TEST_F(LocalEngineTest, SmallDiscrepanciesPlayBackToBackLargerOnesReanchor) {
    startPlaying();
    runner.advance(400ms);  // past the settling of the start
    const auto written = [&] { return static_cast<std::int64_t>(stream().writtenFrames); };
    // When a frame queued now would sound, as the engine measures it.
    const auto queueEnd = [&] {
        const auto s = stream();
        const double queued = static_cast<double>(s.writtenFrames) - s.consumedFrames;
        return static_cast<std::int64_t>(runner.now()) + 5'000'000 +
               std::llround(queued * 1e9 / s.rate);
    };
    // Each row: three chunks, each `offset` off the end of the queue, as
    // the capture would deliver them after one gap or overlap.
    struct Case {
        const char* what;
        std::int64_t frames;
        std::int64_t offsetNanoseconds;
        std::int64_t expectedAdded;
        std::uint64_t expectedReanchors;
    };
    // One or two chunks out of place are simply appended; the third in a row re-anchors if the
    // offset is large enough. 50 ms becomes 2400 frames of silence. A 20 ms overlap cuts 960 of
    // the third chunk's 1440 frames. A 40 ms overlap is longer than the 10 ms chunk, so none of
    // the third is written, yet the re-anchor still counts.
    const Case cases[] = {
        {"3 ms overlaps", 480, -3'000'000, 3 * 480, 0},
        {"4 ms gaps", 480, 4'000'000, 3 * 480, 0},
        {"a 50 ms gap: silence before the third", 480, 50'000'000, 3 * 480 + 2400, 1},
        {"a 20 ms overlap: the late frames of the third are cut", 1440, -20'000'000, 3 * 1440 - 960,
         2},
        {"a 40 ms overlap: all of the third would sound late", 480, -40'000'000, 2 * 480, 3},
    };
    for (const auto& c : cases) {
        const std::int64_t before = written();
        for (int i = 0; i < 3; ++i) {
            // The end of the queue is measured again before each chunk, so all three miss by the
            // same offset and the misses do not add up.
            schedule(chunk(c.frames), static_cast<std::uint64_t>(queueEnd() + c.offsetNanoseconds));
        }
        EXPECT_TRUE(errors.empty()) << c.what;
        // Within the rounding of a rate the follower has bent by a few hundred ppm.
        EXPECT_NEAR(static_cast<double>(written() - before), static_cast<double>(c.expectedAdded),
                    5)
            << c.what;
        // The count runs over the engine's whole session, so the expected values 0, 0, 1, 2, 3 are
        // totals and the rows depend on their order.
        EXPECT_EQ(sync([&] { return engine->clockDiagnostics(); }).reanchorCount,
                  c.expectedReanchors)
            << c.what;
    }
}

TEST_F(LocalEngineTest, LateChunkIsMeasured) {
    startPlaying();
    runner.advance(40ms);
    // Once playback has begun, a late chunk is no error, unlike a late first chunk. Its lateness
    // of 30 ms goes into the health report as a maximum, so the later chunk that is only 10 ms
    // late does not lower it.
    schedule(chunk(480), runner.now() - 30'000'000);
    EXPECT_TRUE(errors.empty());
    EXPECT_DOUBLE_EQ(health.back().maximumScheduleLatenessMilliseconds, 30.0);
    schedule(chunk(480), runner.now() - 10'000'000);
    EXPECT_DOUBLE_EQ(health.back().maximumScheduleLatenessMilliseconds, 30.0);
}

TEST_F(LocalEngineTest, RefusesChunksOfAnotherSessionOrRoute) {
    startPlaying();
    // This chunk is refused for its session while the route is still right; the next one has the
    // right session but comes after the default output moved. That way each refusal has a single
    // cause.
    schedule(chunk(480), runner.now() + 10'000'000, kOtherSession);
    server.addSink("headphones");
    server.setDefaultSink("headphones");
    runner.runUntilIdle();
    schedule(chunk(480), runner.now() + 10'000'000);
    EXPECT_EQ(errors, (std::vector<E>{E::sessionMismatch, E::outputRouteChanged}));
    // The stream helper expects one open stream, so neither refusal may close it, and the 480
    // frames are those of the first chunk.
    EXPECT_EQ(stream().writtenFrames, 480u) << "nothing of either reached the speakers";
}

TEST_F(LocalEngineTest, VolumeAndTheStopRampAreTheStreamsVolume) {
    startPlaying();
    engine->setVolume(0.8, kSession);
    engine->setVolume(1.5, kSession);
    engine->setVolume(0.3, kOtherSession);
    runner.runUntilIdle();
    ASSERT_EQ(stream().volumeChanges.size(), 1u) << "out-of-range and foreign volumes are ignored";
    const std::uint64_t begun = runner.now();
    engine->stop();
    // The ramp takes a step every 6 ms, and 47 ms includes the seven steps up to 42 ms but not the
    // eighth at 48 ms.
    runner.advance(47ms);
    const auto changes = stream().volumeChanges;
    ASSERT_EQ(changes.size(), 1u + 7u);
    // Entry 0 is the change to 0.8 made above, so ramp step k sits at index k. Step 1 sets 0.8 ×
    // 7/8 = 0.7 and step 7 sets 0.1.
    for (int k = 1; k <= 7; ++k) {
        EXPECT_EQ(changes[k].first - begun, 6'000'000ull * k);
        EXPECT_EQ(static_cast<float>(changes[k].second), 0.8f * static_cast<float>(8 - k) / 8.0f);
    }
    runner.advance(1ms);
    EXPECT_TRUE(server.playbackStreams().empty()) << "the step at 48 ms tears down";

    startPlaying();
    engine->stop();
    // Steps fall at 6, 12 and 18 ms, so the immediate stop interrupts a ramp that still has steps
    // to come.
    runner.advance(20ms);
    EXPECT_EQ(stream().volumeChanges.size(), 3u);
    sync([&] { engine->stopImmediately(); });
    EXPECT_TRUE(server.playbackStreams().empty());
    startPlaying();
    // Long enough for the remaining steps of the interrupted ramp to have fired. The new stream
    // must stay open and see no volume change.
    runner.advance(100ms);
    EXPECT_TRUE(stream().volumeChanges.empty()) << "the cancelled steps never touch a new run";
}

// A source and a sink whose crystals run apart: the capture stamps chunks
// on the host clock at the source's pace, the sink consumes at its own. The
// frame sounding at any moment must be the one whose time it is.
TEST(MacLocalSurroundDrift, StaysWithinAMillisecondOverTenMinutes) {
    struct Case {
        double sourcePpm;
        double sinkPpm;
    };
    // In each pair the two clocks are 100 ppm apart, which would add up to 60 ms over ten minutes
    // if nothing corrected it.
    const Case cases[] = {{0, 100}, {0, -100}, {50, -50}, {-100, 0}};
    for (const auto& c : cases) {
        ManualTaskRunner runner;
        InProcessSoundServer server{runner};
        const auto sink = server.addSink("speakers");
        server.setSinkClockOffset(sink, c.sinkPpm);
        auto engine = MacLocalSurroundPlaybackEngine::create(server, borrowed(runner));
        std::vector<E> errors;
        engine->onError = [&](const MacLocalSurroundPlaybackError& e) {
            errors.push_back(e.errorCase());
        };
        MacProcessAudioIsolationSnapshot isolation;
        isolation.outputDeviceID = sink + 1;
        onQueue(runner, [&] { return engine->start(configuration(), isolation); });

        // Each frame carries its own number, so the ear can tell which one sounds.
        const double framePeriod = 1e9 / 48000.0 / (1.0 + c.sourcePpm * 1e-6);
        const std::uint64_t origin = runner.now() + 1'000'000;
        constexpr std::uint64_t lead = 55'000'000;
        constexpr std::int64_t chunkFrames = 480;
        // Frame numbers repeat every 30,000 frames, 0.625 s, which keeps them within a 16-bit
        // sample.
        constexpr std::int64_t modulus = 30000;
        double worst = 0;
        const std::int64_t chunks = 10 * 60 * 100;
        std::uint32_t streamIndex = 0;
        for (std::int64_t k = 0; k < chunks; ++k) {
            // The capture time is computed from the frame count and not by adding up chunk
            // lengths, so the rounding to whole nanoseconds cannot build up.
            const auto captured = origin + static_cast<std::uint64_t>(std::llround(
                                               static_cast<double>(k * chunkFrames) * framePeriod));
            // Both times are unsigned, so the check keeps the subtraction from wrapping when the
            // capture time is not ahead.
            if (captured > runner.now())
                runner.advance(std::chrono::nanoseconds(captured - runner.now()));
            Bytes pcm(chunkFrames * 4);
            for (std::int64_t i = 0; i < chunkFrames; ++i) {
                const auto value = static_cast<std::int16_t>((k * chunkFrames + i) % modulus);
                // Only the left sample is set. The front-left mix takes it at full weight, so the
                // frame number comes through the fold unscaled.
                std::memcpy(pcm.data() + i * 4, &value, 2);
            }
            engine->schedule(CapturedProgramAudioChunk::make(std::move(pcm), chunkFrames, 0),
                             kSession, captured + lead);
            runner.runUntilIdle();
            if (k == 0) streamIndex = server.playbackStreams().at(0).index;
            // Skips the first two seconds, which include the fade, where scaled samples would not
            // read back as frame numbers, and then measures every tenth chunk, once per 100 ms.
            if (k < 200 || k % 10 != 0) continue;
            const auto sounding = server.frameSoundingNow(streamIndex);
            ASSERT_TRUE(sounding);
            const auto whole = static_cast<std::uint64_t>(*sounding);
            const auto sample = server.playbackSample(streamIndex, whole, 0);
            ASSERT_TRUE(sample);
            // Reverses the division by 32767; rounding brings back the exact frame number, modulo
            // 30,000.
            const auto heard = static_cast<std::int64_t>(std::lround(*sample * 32767.0f));
            // The source frame due now, and the one heard nearest to it.
            const double due = static_cast<double>(runner.now() - origin - lead) / framePeriod;
            const auto dueWhole = static_cast<std::int64_t>(due);
            // Puts the heard number into the same block of 30,000 as the due frame, then moves it
            // by one block if it lies more than half a block away. With frame 30,010 due and
            // 29,990 heard, the first guess is 59,990, which the next line corrects to 29,990.
            std::int64_t frame = dueWhole - (dueWhole % modulus) + heard;
            if (frame - due > modulus / 2) frame -= modulus;
            if (due - frame > modulus / 2) frame += modulus;
            // The fraction of a frame already played is added back, so the error is finer than one
            // frame period. It is in nanoseconds, and positive when the sound runs ahead of its
            // time.
            const double error =
                (static_cast<double>(frame) + (*sounding - static_cast<double>(whole)) - due) *
                framePeriod;
            worst = std::max(worst, std::fabs(error));
        }
        const auto diagnostics = onQueue(runner, [&] { return engine->clockDiagnostics(); });
        EXPECT_TRUE(errors.empty());
        // No re-anchor is allowed, so the engine has to hold the timing by adjusting its rate, not
        // by cutting frames or inserting silence.
        EXPECT_EQ(diagnostics.reanchorCount, 0u);
        EXPECT_LT(worst, 1'000'000.0) << "source " << c.sourcePpm << " ppm, sink " << c.sinkPpm;
        std::printf("[ drift ] source %+.0f ppm, sink %+.0f ppm: worst %.3f ms, rate %u Hz\n",
                    c.sourcePpm, c.sinkPpm, worst / 1e6, diagnostics.streamRate);
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
