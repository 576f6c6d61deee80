/*
 * Runs the isolation guard against an in-process sound server, on task runners that move only when
 * a test drains them. A test builds a fresh Isolation, begins, disturbs the server or the guard,
 * and then compares the server's snapshot with the streams, default sink and modules it expects.
 * Server events and the guard's own steps go through one runner and captured audio through
 * another, so a result shows only after the right one has been drained. Guards made within one
 * test share a recovery file, which lets a later start undo what an earlier one left.
 */
#include "transport/audio/mac_process_audio_isolation_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/audio/in_process_sound_server.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = MacProcessAudioIsolationErrorCase;
using Result = MacProcessAudioIsolationGuard::Result;

// Holds the recovery file of one test, so that guards of the same test find each other's record
// and those of other tests do not. The directory goes away with its contents when the fixture
// ends.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array rather
        // than a pointer to a literal.
        char pattern[] = "/tmp/quorvel-isolation-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TemporaryFolder() {
        // The overload taking an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Gives nothing for a successful result, so comparing it with an expected case also fails when the
// start unexpectedly succeeds.
std::optional<Case> isolationCase(const Result& result) {
    const auto* failure = std::get_if<Failure>(&result);
    return failure ? failure->caseOf<Case>() : std::nullopt;
}

// Members are built from top to bottom, and make() uses the folder, runner, server, capture runner
// and clock, so those must stay above the guard. The callbacks that make() installs point back
// into this object, so it must stay where it was built.
struct Isolation {
    TemporaryFolder folder;
    ManualTaskRunner runner;
    InProcessSoundServer server{runner};
    std::shared_ptr<ManualTaskRunner> capture = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    // The tests expect "speakers" to be the default output without ever setting it; "headphones"
    // is there to hold a stream away from the default.
    std::uint32_t speakers = server.addSink("speakers");
    std::uint32_t headphones = server.addSink("headphones");
    std::uint32_t foreign = server.addSinkInput(speakers, 7);
    std::uint32_t elsewhere = server.addSinkInput(headphones, 8);
    // Client 100 stands for the host itself: the snapshot must name it as excluded and this stream
    // must stay put, while those of clients 7 and 8 are moved.
    std::uint32_t own = server.addSinkInput(speakers, 100);
    std::shared_ptr<MacProcessAudioIsolationGuard> guard = make();
    std::vector<ProgramAudioSourceFormatTelemetry> formats;
    std::vector<Failure> errors;

    // Member initialisers run before this body, so the first guard already exists when its clock
    // moves on by three seconds.
    Isolation() { clock.advance(std::chrono::seconds(3)); }
    // Can be called again for a second guard on the same server and recovery file, as a restarted
    // host would have. All guards made here report into the same two vectors.
    std::shared_ptr<MacProcessAudioIsolationGuard> make() {
        // The runner is a member of this fixture, so the shared pointer gets a deleter that does
        // nothing; the default one would delete an object that was not allocated on its own.
        auto g = MacProcessAudioIsolationGuard::create(
            server, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}), capture, clock,
            SoundServerRecoveryStore(folder.path() / "output-isolation.json"));
        g->onSourceFormat = [this](const auto& f) { formats.push_back(f); };
        g->onError = [this](auto e) { errors.push_back(e); };
        return g;
    }
    // Turns the asynchronous start into a plain call by draining the runner until the callback has
    // stored its result. If the start still has no answer, six seconds of runner time let delayed
    // work such as a timeout come due. After that a "NoAnswer" failure is returned, so the test
    // fails on its expectation instead of reading an empty optional.
    Result begin(MacProcessAudioIsolationGuard& g) {
        std::optional<Result> result;
        g.beginAsync([&](Result r) { result = std::move(r); });
        runner.runUntilIdle();
        if (!result) {
            runner.advance(std::chrono::seconds(6));
        }
        return result ? *result : Result{Failure::make("NoAnswer", 0, {})};
    }
    Result begin() { return begin(*guard); }
    // The same "no index" value comes back for a disconnected server and for an unknown stream, so
    // a comparison with a real sink fails in both cases.
    std::uint32_t sinkOf(std::uint32_t input) const {
        const auto snapshot = server.snapshot();
        if (!snapshot) return kNoSoundServerIndex;
        for (const auto& i : snapshot->sinkInputs) {
            if (i.index == input) return i.sink;
        }
        return kNoSoundServerIndex;
    }
    // A sink of ours: the one streams are moved onto, or the one new
    // programs start on.
    std::optional<SoundServerSink> privateSink(bool newPrograms = false) const {
        const auto snapshot = server.snapshot();
        if (!snapshot) return std::nullopt;
        for (const auto& s : snapshot->sinks) {
            // Both of the guard's sinks carry the UUID property, and only the name's ending tells
            // them apart. The first match wins, leftovers of an earlier start included, which is
            // why tests about leftovers count the modules as well.
            const bool isNewPrograms = s.name.ends_with("_new");
            if (s.properties.count(MacProcessAudioIsolationGuard::uuidProperty) &&
                isNewPrograms == newPrograms) {
                return s;
            }
        }
        return std::nullopt;
    }
    std::optional<SoundServerSink> newProgramsSink() const { return privateSink(true); }
    // Needs a connected server, since the snapshot is read directly. An unknown module gives an
    // empty string.
    std::string moduleArgument(std::uint32_t module) const {
        const auto snapshot = server.snapshot();
        for (const auto& m : snapshot->modules) {
            if (m.index == module) return m.argument;
        }
        return {};
    }
    // One fragment of `frames` frames at `level` on both sides.
    static SoundCaptureFragment fragmentAt(std::uint64_t readAt, std::int16_t level = 0) {
        SoundCaptureFragment fragment;
        // The length is fixed at 480 frames of two 16-bit samples, 1920 bytes or 10 ms at 48 kHz.
        // Samples go in low byte first: level 1000, or 0x03E8, is stored as E8 03.
        for (int i = 0; i < 480 * 2; ++i) {
            fragment.data.push_back(static_cast<std::uint8_t>(level & 0xFF));
            fragment.data.push_back(static_cast<std::uint8_t>((level >> 8) & 0xFF));
        }
        fragment.readAtNanoseconds = readAt;
        // The queue holds just this fragment, so its first frame is 480 frames older than the read
        // time: read at 5.000 s, it is stamped 4.990 s.
        fragment.queuedBytes = fragment.data.size();
        return fragment;
    }
    // Both taps hear one fragment each.
    void deliverToBoth(const SoundCaptureFragment& moved, const SoundCaptureFragment& started) {
        // Both sinks must exist, so call this only during an isolation. The chunks come out once
        // the capture runner is drained.
        server.deliver(privateSink()->monitorSourceName, moved);
        server.deliver(newProgramsSink()->monitorSourceName, started);
    }
    bool recordExists() const {
        return std::filesystem::exists(folder.path() / "output-isolation.json");
    }
};

TEST(MacProcessAudioIsolationGuard, IsolatesEveryForeignStreamAndGivesThemBack) {
    Isolation t;
    auto result = t.begin();
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(result));
    const auto snapshot = std::get<MacProcessAudioIsolationSnapshot>(result);
    const auto sink = t.privateSink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->description, "Brelvane Program Audio Capture");
    EXPECT_EQ(sink->properties.at(MacProcessAudioIsolationGuard::uuidProperty),
              snapshot.tapUUID.uuidString());
    EXPECT_EQ(sink->sampleRate, 48000);
    // Device IDs are sink indexes plus one, so index 0 becomes device 1. The same holds for the
    // output device below, while the client index 100 is passed on unshifted.
    EXPECT_EQ(snapshot.aggregateDeviceID, sink->index + 1);
    EXPECT_EQ(snapshot.excludedProcessObjectID, 100u);
    EXPECT_EQ(snapshot.outputDeviceID, t.speakers + 1);
    EXPECT_EQ(t.sinkOf(t.foreign), sink->index);
    EXPECT_EQ(t.sinkOf(t.elsewhere), sink->index) << "streams on any sink move";
    EXPECT_EQ(t.sinkOf(t.own), t.speakers) << "the host's own stream stays audible";
    // The new programs' sink holds the default for the user's output, which
    // stays the output; it alone goes without rewinds.
    const auto newPrograms = t.newProgramsSink();
    ASSERT_TRUE(newPrograms);
    EXPECT_EQ(newPrograms->description, "Brelvane Program Audio Capture");
    EXPECT_EQ(t.server.snapshot()->defaultSinkName, newPrograms->name);
    EXPECT_EQ(newPrograms->properties.at(kSoundServerStandInProperty), "speakers");
    EXPECT_NE(t.moduleArgument(newPrograms->ownerModule).find("norewinds=1"), std::string::npos);
    EXPECT_EQ(t.moduleArgument(sink->ownerModule).find("norewinds"), std::string::npos);
    ASSERT_TRUE(t.server.snapshot()->outputSink());
    EXPECT_EQ(t.server.snapshot()->outputSink()->name, "speakers");
    EXPECT_TRUE(t.guard->verifyIsolation());
    ASSERT_EQ(t.formats.size(), 1u);
    EXPECT_EQ(t.formats[0].sourceMode, SurroundSourceMode::stereoUpmix);
    EXPECT_TRUE(t.recordExists());

    // A stream that starts during the isolation on a sink of its own choosing moves too;
    // one that starts on the default plays on the new programs' sink from its first sample.
    const auto later = t.server.addSinkInput(t.speakers, 9);
    // The guard moves the newcomer in response to a server event, which is handled only when the
    // runner is drained.
    t.runner.runUntilIdle();
    EXPECT_EQ(t.sinkOf(later), sink->index);
    const auto onDefault = t.server.addSinkInput(t.server.snapshot()->defaultSink()->index, 10);
    t.runner.runUntilIdle();
    EXPECT_EQ(t.sinkOf(onDefault), newPrograms->index) << "and stays there";
    EXPECT_TRUE(t.guard->verifyIsolation());

    // A second begin returns the same isolation and makes nothing new.
    EXPECT_EQ(std::get<MacProcessAudioIsolationSnapshot>(t.begin()), snapshot);
    // One module for each of the two sinks; a repeated start that built its own would make it
    // four.
    EXPECT_EQ(t.server.snapshot()->modules.size(), 2u);

    t.guard->stop();
    // Stopping leaves work on the runner, so the server is inspected only after this. Streams go
    // back to where each came from, not all to the default: the one from the headphones returns
    // there.
    t.runner.runUntilIdle();
    EXPECT_EQ(t.sinkOf(t.foreign), t.speakers);
    EXPECT_EQ(t.sinkOf(t.elsewhere), t.headphones);
    EXPECT_EQ(t.sinkOf(later), t.speakers);
    EXPECT_EQ(t.sinkOf(onDefault), t.speakers) << "it follows the default back";
    EXPECT_EQ(t.server.snapshot()->defaultSinkName, "speakers");
    EXPECT_FALSE(t.privateSink());
    EXPECT_FALSE(t.newProgramsSink());
    EXPECT_TRUE(t.server.snapshot()->modules.empty());
    EXPECT_EQ(t.server.openRecordStreamCount(), 0u);
    EXPECT_FALSE(t.recordExists());
    t.guard->stop();  // a second stop finds nothing
}

TEST(MacProcessAudioIsolationGuard, FailuresLeaveNothingBehind) {
    // Each row spoils one thing the start depends on, after the guard is built but before it
    // begins.
    struct FailureCase {
        const char* what;
        std::function<void(Isolation&)> arrange;
        Case expected;
        // The server's error number handed to the expected text, or 0 where the server refused
        // nothing. Only some cases print it: 19 matters for the refused module load, while the 3
        // of the refused default is dropped.
        std::int32_t status;
    } cases[] = {
        {"refused module load", [](Isolation& t) { t.server.refuseModuleLoads(19); },
         Case::aggregateDeviceCreationFailed, 19},
        {"an unmovable stream", [](Isolation& t) { t.server.makeUnmovable(t.elsewhere); },
         Case::tapVerificationFailed, 0},
        {"a refused default", [](Isolation& t) { t.server.refuseDefaultSinkChanges(3); },
         Case::tapVerificationFailed, 3},
        {"no client of our own",
         [](Isolation& t) { t.server.setOwnClientIndex(kNoSoundServerIndex); },
         Case::processObjectUnavailable, 0},
    };
    for (const auto& c : cases) {
        Isolation t;
        c.arrange(t);
        const auto result = t.begin();
        EXPECT_EQ(isolationCase(result), c.expected) << c.what;
        // The text carries the server's status where the case does.
        EXPECT_EQ(std::get_if<Failure>(&result) ? std::get<Failure>(result).userText : "",
                  isolationFailure(c.expected, c.status).userText)
            << c.what;
        // A start can fail with sinks loaded or streams already moved, so the undo is drained
        // first and then looked for in each place it could have left a trace.
        t.runner.runUntilIdle();
        EXPECT_FALSE(t.guard->isActive()) << c.what;
        EXPECT_FALSE(t.privateSink()) << c.what;
        EXPECT_FALSE(t.newProgramsSink()) << c.what;
        EXPECT_TRUE(t.server.snapshot()->modules.empty()) << c.what;
        EXPECT_EQ(t.server.snapshot()->defaultSinkName, "speakers") << c.what;
        EXPECT_EQ(t.sinkOf(t.foreign), t.speakers) << c.what;
        EXPECT_EQ(t.server.openRecordStreamCount(), 0u) << c.what;
        EXPECT_FALSE(t.recordExists()) << c.what;
    }
    // The error's own description and the failure's user text are separate routes to the same
    // sentence, and both must end with the status in brackets.
    EXPECT_EQ(MacProcessAudioIsolationError(Case::aggregateDeviceCreationFailed, -50).description(),
              "컴퓨터 원본 소리를 읽는 전용 오디오 장치를 만들지 못했습니다. (사운드 서버 -50)");
    const Failure failure = isolationFailure(Case::aggregateDeviceCreationFailed, -50);
    EXPECT_EQ(failure.userText,
              "컴퓨터 원본 소리를 읽는 전용 오디오 장치를 만들지 못했습니다. (사운드 서버 -50)");
    EXPECT_TRUE(failure.is(Case::aggregateDeviceCreationFailed));
    EXPECT_EQ(isolationFailure(Case::tapVerificationFailed, 3),
              isolationFailure(Case::tapVerificationFailed))
        << "a case without a status drops it";
}

TEST(MacProcessAudioIsolationGuard, ChangedDefaultOutputFailsTheNextBegin) {
    Isolation t;
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
    // This takes the default away from the new programs' sink, so programs starting on the default
    // would no longer be captured. The next begin must therefore tear the isolation down and fail
    // rather than hand back the existing snapshot.
    t.server.setDefaultSink("headphones");
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.guard->verifyIsolation());
    EXPECT_EQ(isolationCase(t.begin()), Case::tapVerificationFailed);
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.guard->isActive());
    EXPECT_FALSE(t.privateSink());
    EXPECT_EQ(t.server.snapshot()->defaultSinkName, "headphones") << "the user's choice stays";
}

TEST(MacProcessAudioIsolationGuard, StopDuringStartUndoesTheStart) {
    Isolation t;
    // The stop arrives from inside the start, while it is opening a tap and its sinks are already
    // on the server.
    t.server.setOpenRecordStreamHook([&] { t.guard->stop(); });
    const auto result = t.begin();
    ASSERT_TRUE(std::holds_alternative<Failure>(result));
    // The caller waiting on begin still gets an answer, and it is marked as a cancellation so it
    // can be told from a real fault.
    EXPECT_TRUE(isStartCancelled(std::get<Failure>(result)));
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.guard->isActive());
    EXPECT_FALSE(t.privateSink());
    EXPECT_EQ(t.sinkOf(t.foreign), t.speakers);
    EXPECT_EQ(t.server.openRecordStreamCount(), 0u);
}

TEST(MacProcessAudioIsolationGuard, ServerGoneMidIsolationAndTheNextStartRestores) {
    Isolation t;
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
    t.server.disconnect();
    // Work may pass from the server's runner to the capture runner and back, so they are drained
    // in that order before the guard's state is read.
    t.runner.runUntilIdle();
    t.capture->runUntilIdle();
    t.runner.runUntilIdle();
    EXPECT_FALSE(t.guard->isActive());
    ASSERT_FALSE(t.errors.empty());
    EXPECT_TRUE(t.errors[0].is(Case::tapVerificationFailed)) << t.errors[0].logText();
    t.server.reconnect();
    t.runner.runUntilIdle();
    // The old private sink survived on the server; the next start clears it first.
    ASSERT_TRUE(t.privateSink());
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
    // Two modules mean the old pair was unloaded before the new one was made.
    EXPECT_EQ(t.server.snapshot()->modules.size(), 2u);
    t.guard->stop();
    t.runner.runUntilIdle();
    // When the second start began, these streams could still sit on the old private sink. Their
    // true homes have to come from what the first start recorded, or they would be sent back to a
    // sink that is gone.
    EXPECT_EQ(t.sinkOf(t.foreign), t.speakers);
    EXPECT_EQ(t.sinkOf(t.elsewhere), t.headphones);
    EXPECT_EQ(t.server.snapshot()->defaultSinkName, "speakers");
    EXPECT_TRUE(t.server.snapshot()->modules.empty());
}

TEST(MacProcessAudioIsolationGuard, ANewHostMendsWhatACrashedOneLeft) {
    Isolation t;
    // A second guard plays the crashed host. It is not stopped and is kept alive until the checks
    // are done, so nothing its destructor might do can tidy the server early; the fixture's own
    // guard is not started in this test.
    auto crashed = t.make();
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin(*crashed)));
    // The crashed host's objects stay on the server; a new guard starts over them.
    auto next = t.make();
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin(*next)));
    t.runner.runUntilIdle();
    EXPECT_EQ(t.server.snapshot()->modules.size(), 2u);
    // The leftover held the default: the new isolation still stands in for "speakers".
    ASSERT_TRUE(t.privateSink());
    // Taking the current default at face value would name the leftover sink here, and stopping
    // would then restore a default that no longer exists.
    EXPECT_EQ(t.privateSink()->properties.at(kSoundServerStandInProperty), "speakers");
    next->stop();
    t.runner.runUntilIdle();
    EXPECT_EQ(t.server.snapshot()->defaultSinkName, "speakers");
    EXPECT_EQ(t.sinkOf(t.foreign), t.speakers);
    EXPECT_EQ(t.sinkOf(t.elsewhere), t.headphones);
    EXPECT_FALSE(t.privateSink());
    crashed.reset();
}

TEST(MacProcessAudioIsolationGuard, ConvertsTapFragmentsStrictly) {
    Isolation t;
    std::vector<CapturedProgramAudioChunk> chunks;
    t.guard->onAudio = [&](const auto& c) { chunks.push_back(c); };
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
    SoundCaptureFragment good;
    good.data.assign(1920, 0);
    good.readAtNanoseconds = 5'000'000'000;
    good.queuedBytes = 1920;
    SoundCaptureFragment partial = good;
    // At four bytes a frame, 1922 bytes is 480 and a half frames, so the fragment must be refused
    // whole rather than cut down.
    partial.data.resize(1922);
    SoundCaptureFragment at44k = good;
    at44k.format.sampleRate = 44100;
    const std::string monitor = t.privateSink()->monitorSourceName;
    for (const auto* f : {&good, &partial, &at44k}) t.server.deliver(monitor, *f);
    t.server.deliver(t.newProgramsSink()->monitorSourceName, good);
    t.capture->runUntilIdle();
    // Two good fragments, one from each tap, cover the same 10 ms and leave as a single chunk. The
    // two bad ones give an error each and no audio.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].presentationTimeNanoseconds, 4'990'000'000u);
    ASSERT_EQ(t.errors.size(), 2u);
    for (const auto& error : t.errors) {
        EXPECT_EQ(error, isolationFailure(Case::unsupportedCaptureFormat));
    }
    const std::string newProgramsMonitor = t.newProgramsSink()->monitorSourceName;
    t.guard->stop();
    // The runner is not drained after the stop, so audio has to end with the call itself and not
    // with the later undo. The monitor names were saved beforehand because the sinks may be gone
    // by now.
    t.server.deliver(monitor, good);
    t.server.deliver(newProgramsMonitor, good);
    t.capture->runUntilIdle();
    EXPECT_EQ(chunks.size(), 1u) << "nothing after stop";
}

// A fresh null sink renders seconds of silence ahead the moment it loads and
// would take no program sound until that ran out: each start restarts the
// sink's clock once the tap's short latency is in place, and stamps its
// first fragments afresh rather than from the last start's prediction.
TEST(MacProcessAudioIsolationGuard, EachStartRestartsTheSinkClockAndStampsAfresh) {
    Isolation t;
    std::vector<CapturedProgramAudioChunk> chunks;
    t.guard->onAudio = [&](const auto& c) { chunks.push_back(c); };
    // The read times lie 60 seconds apart, so a prediction carried over from the first start would
    // put the second chunk far from its expected 64.990 s.
    for (const std::uint64_t readAt : {5'000'000'000ull, 65'000'000'000ull}) {
        ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
        for (const auto& sink : {t.privateSink(), t.newProgramsSink()}) {
            ASSERT_TRUE(sink);
            // The list has one entry per resume of the sink, holding the number of record streams
            // open at that moment. A single 1 means one restart, made after the tap was in place;
            // a restart before it would show 0.
            EXPECT_EQ(t.server.sinkResumes(sink->index), std::vector<std::size_t>{1})
                << "one restart, with the tap recording";
            EXPECT_FALSE(sink->isSuspended);
        }
        const auto fragment = Isolation::fragmentAt(readAt);
        t.deliverToBoth(fragment, fragment);
        t.capture->runUntilIdle();
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.back().presentationTimeNanoseconds, readAt - 10'000'000);
        t.guard->stop();
        t.runner.runUntilIdle();
    }
    EXPECT_EQ(chunks.size(), 2u);
}

// What the two taps hear goes out as one: the new programs' tap laid onto
// the moved streams' where its stamps place it, the moved streams' stamps
// kept.
TEST(MacProcessAudioIsolationGuard, MixesTheNewProgramsTapIntoTheMovedStreams) {
    Isolation t;
    std::vector<CapturedProgramAudioChunk> chunks;
    t.guard->onAudio = [&](const auto& c) { chunks.push_back(c); };
    ASSERT_TRUE(std::holds_alternative<MacProcessAudioIsolationSnapshot>(t.begin()));
    // Each pair gets a different second level, so a fragment laid onto the wrong chunk shows up:
    // the sums must be 1010, 1020 and 1030, at 4.990, 5.000 and 5.010 s.
    for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t readAt = 5'000'000'000ull + k * 10'000'000ull;
        t.deliverToBoth(Isolation::fragmentAt(readAt, 1000),
                        Isolation::fragmentAt(readAt, static_cast<std::int16_t>(10 * (k + 1))));
    }
    t.capture->runUntilIdle();
    ASSERT_EQ(chunks.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(chunks[k].presentationTimeNanoseconds, 4'990'000'000u + k * 10'000'000u);
        const ByteView pcm = chunks[k].bytes();
        ASSERT_EQ(pcm.size(), 1920u);
        for (std::size_t i = 0; i < pcm.size(); i += 2) {
            // Puts each sample together from its low and high byte and checks all 960 of them, so
            // a mix shifted by even one frame fails at the edge of a chunk.
            ASSERT_EQ(static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8)),
                      static_cast<std::int16_t>(1000 + 10 * (k + 1)))
                << "chunk " << k << " sample " << i / 2;
        }
    }
    t.guard->stop();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
