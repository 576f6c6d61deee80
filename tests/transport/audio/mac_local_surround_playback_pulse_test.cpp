// The local channel against a private PulseAudio daemon: a click scheduled
// at t shows in the speakers' monitor near t.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "hostkit/audio/pulse_sound_server.hpp"
#include "tests/hostkit/audio/pulse_test_support.hpp"
#include "transport/audio/mac_local_surround_playback_engine.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// A chunk of silence or of a constant level.
CapturedProgramAudioChunk chunkOf(std::int16_t level) {
    Bytes pcm(480 * 4, 0);
    for (int i = 0; level != 0 && i < 480; ++i) {
        std::memcpy(pcm.data() + i * 4, &level, 2);
        std::memcpy(pcm.data() + i * 4 + 2, &level, 2);
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), 480, 0);
}

TEST(MacLocalSurroundPlaybackOnPulseAudio, AClickScheduledAtTSoundsNearT) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    // A foreign client playing silence keeps the sink running, so its
    // monitor flows from the start.
    {
        std::ofstream silence(daemon.root() / "silence.raw", std::ios::binary);
        const std::vector<char> zeros(48000 * 4 * 10, 0);
        silence.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    const pid_t quiet = daemon.spawn(
        {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
         "--device=speakers", "--latency-msec=10", "--stream-name=silence"},
        (daemon.root() / "silence.raw").string());
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{quiet};
    IoRuntime runtime{2};
    auto serverQueue = runtime.makeQueue("app.quorvel.sound-server");
    PulseSoundServer server(*serverQueue, "quorvel-test");
    ASSERT_TRUE(waitFor([&] {
        const auto snapshot = server.snapshot();
        return snapshot && snapshot->defaultSink() != nullptr;
    }));

    // The speakers' monitor as a count of frames, holes included: the
    // sink renders at a steady 48 kHz, so frame i was rendered at T0 +
    // i / 48 kHz, and no fragment arrives before its last frame was
    // rendered. The earliest arrival over many fragments pins T0. The
    // fragments are posted to the capture queue, where one may still run
    // after the stream is closed: what it writes is shared with it.
    struct Heard {
        std::mutex lock;
        std::vector<std::int16_t> left;  // in order
        std::optional<double> origin0;   // T0, host nanoseconds
        std::uint64_t framesSoFar = 0;
        std::vector<MacLocalSurroundPlaybackErrorCase> errors;
    };
    const auto probe = std::make_shared<Heard>();
    std::mutex& lock = probe->lock;
    std::vector<std::int16_t>& heard = probe->left;
    std::optional<double>& origin0 = probe->origin0;
    auto listenQueue = runtime.makeQueue("app.quorvel.audio.capture");
    auto monitor = server.openRecordStream(
        {"speakers.monitor", "speakers probe", 48000, 2, 480, {}}, *listenQueue,
        [probe](SoundCaptureFragment f) {
            std::lock_guard guard(probe->lock);
            const std::size_t frames = (f.data.empty() ? f.holeBytes : f.data.size()) / 4;
            for (std::size_t i = 0; i < frames; ++i) {
                std::int16_t left = 0;
                if (!f.data.empty()) std::memcpy(&left, f.data.data() + i * 4, 2);
                probe->left.push_back(left);
            }
            probe->framesSoFar += frames;
            // The frames still queued behind this fragment arrived with it.
            const std::uint64_t renderedBy = probe->framesSoFar + f.queuedBytes / 4 - frames;
            const double bound = static_cast<double>(f.readAtNanoseconds) -
                                 static_cast<double>(renderedBy) * 1e9 / 48000.0;
            probe->origin0 = probe->origin0 ? std::min(*probe->origin0, bound) : bound;
        },
        {});
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard guard(lock);
        return heard.size() > 48000;
    })) << "the speakers' monitor does not flow";

    // The first chunk right after the start, and after the stream has
    // waited corked for a while (the program starts playing later): both
    // land on time.
    struct Case {
        const char* what;
        std::uint64_t firstChunkAfter;
    };
    const Case cases[] = {{"first chunk 200 ms after the start", 200'000'000},
                          {"first chunk 1.5 s after the start", 1'500'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = MacLocalSurroundPlaybackEngine::create(
            server, runtime.makeQueue("app.quorvel.mac-local-surround"));
        std::vector<MacLocalSurroundPlaybackErrorCase>& errors = probe->errors;
        {
            std::lock_guard guard(lock);
            errors.clear();
        }
        engine->onError = [probe](const MacLocalSurroundPlaybackError& e) {
            std::lock_guard guard(probe->lock);
            probe->errors.push_back(e.errorCase());
        };
        const auto route = MacLocalOutputRouteInspector(server).currentRoute(serverQueue->now());
        const Uuid session = Uuid::random();
        MacProcessAudioIsolationSnapshot isolation;
        isolation.outputDeviceID = route.deviceID;
        std::size_t heardBefore = 0;
        {
            std::lock_guard guard(lock);
            heardBefore = heard.size();
        }
        engine->start(
            {session, SurroundChannelRole::frontLeft, {1.0, 0.0}, 1, route.deviceID, 48000},
            isolation);

        // One second of chunks, handed over ahead of their time as the
        // fanout does (with room for a loaded machine's scheduling); the
        // click is the 30 ms of chunks 60 to 62, long enough that a
        // re-anchor cutting the start of one chunk or a hole in the monitor
        // cannot hide it.
        constexpr int clickChunk = 60;
        constexpr std::uint64_t lead = 120'000'000;
        const std::uint64_t origin = serverQueue->now() + c.firstChunkAfter;
        const std::uint64_t clickAt = origin + clickChunk * 10'000'000ull;
        for (int k = 0; k < 100; ++k) {
            const std::uint64_t at = origin + static_cast<std::uint64_t>(k) * 10'000'000;
            const auto handOver =
                std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at - lead));
            std::this_thread::sleep_until(handOver);
            engine->schedule(k >= clickChunk && k < clickChunk + 3 ? chunkOf(30000) : chunkOf(0),
                             session, at);
        }
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard guard(lock);
            return origin0 && *origin0 + static_cast<double>(heard.size()) * 1e9 / 48000.0 >
                                  static_cast<double>(clickAt + 300'000'000);
        }));
        const auto diagnostics = engine->clockDiagnostics();
        engine->stopImmediately();

        std::lock_guard guard(lock);
        EXPECT_TRUE(errors.empty()) << "first error " << static_cast<int>(errors.front());
        const auto from = heard.begin() + static_cast<std::ptrdiff_t>(heardBefore);
        const auto click =
            std::find_if(from, heard.end(), [](std::int16_t left) { return left > 15000; });
        ASSERT_NE(click, heard.end()) << "the click never reached the speakers";
        const double clickHeardAt =
            *origin0 + static_cast<double>(click - heard.begin()) * 1e9 / 48000.0;
        const double errorMilliseconds = (clickHeardAt - static_cast<double>(clickAt)) / 1e6;
        std::printf(
            "[ click ] %s: heard %.3f ms after its time (%llu re-anchors, stream at %u Hz)\n",
            c.what, errorMilliseconds, static_cast<unsigned long long>(diagnostics.reanchorCount),
            diagnostics.streamRate);
        // Typically 2 ms early (the monitor is the sink's rendering, a
        // little ahead of its reported play-out); the server's timing
        // reports move in 10 ms steps while the stream settles, so a loaded
        // machine sees more: a starved server's reports jump for several
        // chunks in a row, and each such run re-anchors (10 in 100 chunks
        // seen under ASan with the whole suite running, the click still on
        // time). A channel that lost its place re-anchors on most chunks.
        EXPECT_LT(std::fabs(errorMilliseconds), 25.0);
        EXPECT_LE(diagnostics.reanchorCount, 20u) << "the channel kept losing its place";
    }
    monitor.reset();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
