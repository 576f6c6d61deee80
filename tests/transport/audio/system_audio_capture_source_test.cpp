/*
 * Drives SystemAudioCaptureSource against an in-process sound server, and in the last test against
 * a private PulseAudio daemon playing a known tone. Hand-built fragments go into the monitor of a
 * sink, cross a manually pumped queue and come back as audio chunks, source formats or failures,
 * which the harness collects. Nothing runs by itself: a callback is seen once the queue has been
 * pumped after a delivery. The source has to be started before a delivery counts, and it can be
 * started again after a stop or a lost server.
 */
#include "transport/audio/system_audio_capture_source.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/runtime/manual_task_runner.hpp"
#include "core/support/user_error_text.hpp"
#include "hostkit/audio/in_process_sound_server.hpp"
#include "hostkit/audio/pulse_sound_server.hpp"
#include "tests/hostkit/audio/pulse_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using E = SystemAudioCaptureErrorCase;

// The result is an optional, so a failure that carries no case of this enum compares unequal to an
// expected one instead of being misread.
std::optional<E> captureCase(const Failure& failure) {
    return failure.caseOf<E>();
}

// Builds a fragment of silent 16-bit audio. With the defaults a frame is 2 channels × 2 bytes = 4
// bytes, so 1920 bytes are 480 frames, or 10 ms at 48 kHz. The size is not checked, which lets a
// test ask for a broken one.
SoundCaptureFragment fragment(std::size_t bytes, std::uint64_t readAt = 2'000'000'000,
                              double rate = 48000, std::uint32_t channels = 2) {
    SoundCaptureFragment f;
    f.format.sampleRate = rate;
    f.format.channelsPerFrame = channels;
    f.format.bytesPerFrame = 2 * channels;
    f.positions.assign(channels, AudioChannelPosition::other);
    // From two channels up, the first two become front left and front right. Further channels stay
    // "other", as in the five-channel case below.
    if (channels >= 2) {
        f.positions[0] = AudioChannelPosition::frontLeft;
        f.positions[1] = AudioChannelPosition::frontRight;
    }
    f.data.assign(bytes, 0);
    f.readAtNanoseconds = readAt;
    f.sourceLatencyNanoseconds = 5'000'000;
    // The whole fragment counts as still queued, so its own duration is part of the age that is
    // taken off the read time.
    f.queuedBytes = bytes;
    return f;
}

// The server is built from runner, so runner has to be declared first. The source gets a separate
// queue. The callbacks capture this, so a Capture must stay where it was built.
struct Capture {
    ManualTaskRunner runner;
    InProcessSoundServer server{runner};
    std::shared_ptr<ManualTaskRunner> queue = std::make_shared<ManualTaskRunner>();
    std::shared_ptr<SystemAudioCaptureSource> source;
    std::vector<CapturedProgramAudioChunk> chunks;
    std::vector<ProgramAudioSourceFormatTelemetry> formats;
    std::vector<Failure> errors;

    explicit Capture(SystemAudioCaptureMode mode = SystemAudioCaptureMode::productionStereo()) {
        server.addSink("speakers");
        source = SystemAudioCaptureSource::create(server, queue, mode);
        source->onAudio = [this](const auto& c) { chunks.push_back(c); };
        source->onSourceFormat = [this](const auto& f) { formats.push_back(f); };
        source->onError = [this](auto e) { errors.push_back(e); };
    }
    // Sends the fragment to the monitor of the sink that the constructor added, then drains the
    // source's queue. On return the callbacks it caused have run, so tests can look at the vectors
    // straight away.
    void deliver(const SoundCaptureFragment& f) {
        server.deliver("speakers.monitor", f);
        queue->runUntilIdle();
    }
};

TEST(SystemAudioCaptureSource, DeliversChunksAndReportsEachFormatOnce) {
    Capture c;
    c.source->start();
    c.deliver(fragment(1920));
    c.deliver(fragment(1920, 2'010'000'000));
    // Two fragments of the same format give two chunks but a single format report.
    ASSERT_EQ(c.chunks.size(), 2u);
    EXPECT_EQ(c.chunks[0].frameCount, 480);
    // read at 2 s, 5 ms of source latency, its own 10 ms still queued
    EXPECT_EQ(c.chunks[0].presentationTimeNanoseconds, 1'985'000'000u);
    ASSERT_EQ(c.formats.size(), 1u);
    EXPECT_EQ(c.formats[0].channelLabels, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_FALSE(c.formats[0].channelLayoutTag);

    c.source->stop();
    // The server still accepts the fragment here; the stopped source is what must keep it from
    // reaching onAudio.
    c.deliver(fragment(1920));
    EXPECT_EQ(c.chunks.size(), 2u) << "nothing after stop";
    c.source->start();
    c.deliver(fragment(1920, 3'000'000'000));
    EXPECT_EQ(c.formats.size(), 2u) << "each start reports its first format";
}

TEST(SystemAudioCaptureSource, BadFragmentsAreCountedAndCaptureGoesOn) {
    Capture c;
    c.source->start();
    // A hole carries no data and states only its missing length: 1920 bytes, the size of one
    // ordinary fragment.
    auto hole = fragment(0);
    hole.holeBytes = 1920;
    // Each row breaks one thing. 1922 bytes are 480.5 stereo frames, while 4800 bytes over five
    // channels are exactly 480 frames, so that row fails for its channel count and not for its
    // size.
    struct Case {
        const char* what;
        SoundCaptureFragment fragment;
        E expected;
    } cases[] = {
        {"a hole", hole, E::malformedSampleBuffer},
        {"partial frames", fragment(1922), E::malformedSampleBuffer},
        {"44.1 kHz", fragment(1920, 2'000'000'000, 44100), E::unsupportedAudioFormat},
        {"five channels", fragment(4800, 2'000'000'000, 48000, 5), E::unsupportedAudioFormat},
    };
    for (const auto& bad : cases) {
        // Clearing first ties the single expected error to this row.
        c.errors.clear();
        c.deliver(bad.fragment);
        ASSERT_EQ(c.errors.size(), 1u) << bad.what;
        EXPECT_EQ(captureCase(c.errors[0]), bad.expected) << bad.what;
    }
    // The hole and the partial frames are counted; the two unsupported formats were reported but
    // leave the counter alone.
    EXPECT_EQ(c.source->malformedFragmentCount(), 2u);
    EXPECT_TRUE(c.chunks.empty());
    // A good fragment gets through without a new start, so none of the four errors ended the
    // capture.
    c.deliver(fragment(1920));
    EXPECT_EQ(c.chunks.size(), 1u);
    EXPECT_TRUE(c.source->isRunning());
}

TEST(SystemAudioCaptureSource, StartRules) {
    {
        Capture c;
        c.source->start();
        try {
            c.source->start();
            ADD_FAILURE() << "second start";
        } catch (const SystemAudioCaptureError& e) {
            EXPECT_EQ(e.errorCase(), E::captureAlreadyRunning);
        }
        // The refused second start neither opened another stream nor closed the first.
        EXPECT_EQ(c.server.openRecordStreamCount(), 1u);
    }
    // Both channel counts are refused when the capture starts, not when the source is created.
    for (std::int64_t channels : {2, 7}) {
        Capture c(SystemAudioCaptureMode::nativeMultichannelDiagnostic(channels));
        EXPECT_THROW(c.source->start(), SystemAudioCaptureError);
        EXPECT_FALSE(c.source->isRunning());
    }
    {
        ManualTaskRunner runner;
        // No sink is added to this server, so there is no monitor to record from.
        InProcessSoundServer empty(runner);
        auto source = SystemAudioCaptureSource::create(empty, std::make_shared<ManualTaskRunner>(),
                                                       SystemAudioCaptureMode::productionStereo());
        try {
            source->start();
            ADD_FAILURE() << "no sink";
        } catch (const SystemAudioCaptureError& e) {
            EXPECT_EQ(e.errorCase(), E::noDisplayAvailable);
        }
        EXPECT_FALSE(source->isRunning());
    }
}

TEST(SystemAudioCaptureSource, StopDuringStartLeavesNothingRecording) {
    Capture c;
    // The hook runs while start() is opening its record stream, which puts the stop in the middle
    // of the start. start() then has to throw and give the stream back.
    c.server.setOpenRecordStreamHook([&] { c.source->stop(); });
    EXPECT_THROW(c.source->start(), OperationCancelledError);
    EXPECT_FALSE(c.source->isRunning());
    EXPECT_EQ(c.server.openRecordStreamCount(), 0u);
    // With the hook left in place, the next start would be stopped in the same way.
    c.server.setOpenRecordStreamHook({});
    c.source->start();
    EXPECT_TRUE(c.source->isRunning());
}

TEST(SystemAudioCaptureSource, ServerGoneStopsAndReports) {
    Capture c;
    c.source->start();
    c.server.disconnect();
    // The loss is reported through the source's queue, so the error shows up only once that is
    // drained.
    c.queue->runUntilIdle();
    EXPECT_FALSE(c.source->isRunning());
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0].domain, "SoundServerError");
    // A result of 0 means that the detail begins with this phrase, not merely that it contains it.
    EXPECT_EQ(c.errors[0].detail.find("sound server error"), 0u)
        << "the server's words stay in the detail";
    EXPECT_TRUE(isTextForAPerson(c.errors[0].userText)) << c.errors[0].userText;
    c.server.reconnect();
    // The same source object is used again after the reconnect; no new one has to be created.
    c.source->start();
    EXPECT_TRUE(c.source->isRunning());
}

TEST(SystemAudioCaptureSource, HearsAForeignToneOnThePrivateServer) {
    test::PrivatePulseServer daemon;
    QUORVEL_REQUIRE_PULSE(daemon);
    const auto tone = test::writeTone(daemon.root() / "tone.raw", 20);
    test::ForeignPlayer player(daemon, tone, "speakers");
    ManualTaskRunner runner;
    PulseSoundServer server(runner, "quorvel-test");
    // Start fails without a sink, so wait until the server's snapshot names a default one.
    ASSERT_TRUE(test::pumpUntil(
        runner, [&] { return server.snapshot() && server.snapshot()->defaultSink(); }));
    // The runner lives on the stack and is shared with the server. The empty deleter lets the
    // source hold it as a shared_ptr without ever freeing it, so it has to outlive the source.
    auto source = SystemAudioCaptureSource::create(
        server, std::shared_ptr<TaskRunner>(&runner, [](TaskRunner*) {}),
        SystemAudioCaptureMode::productionStereo());
    std::vector<CapturedProgramAudioChunk> chunks;
    std::vector<ProgramAudioSourceFormatTelemetry> formats;
    source->onAudio = [&](const auto& chunk) { chunks.push_back(chunk); };
    source->onSourceFormat = [&](const auto& f) { formats.push_back(f); };
    source->start();
    // Waiting for 150 chunks keeps the start of the recording out of the last 50, which are the
    // ones measured. It also makes the look back at chunk i - 1 valid.
    ASSERT_TRUE(test::pumpUntil(runner, [&] { return chunks.size() >= 150; }));
    Bytes tail;
    for (std::size_t i = chunks.size() - 50; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].frameCount % 240, 0) << "whole 5 ms blocks";
        tail.insert(tail.end(), chunks[i].bytes().begin(), chunks[i].bytes().end());
        EXPECT_GT(chunks[i].presentationTimeNanoseconds, chunks[i - 1].presentationTimeNanoseconds);
    }
    // The tolerance accepts levels from -9.23 to -8.83 dBFS.
    EXPECT_NEAR(test::rmsDbfs(tail), -9.03, 0.2);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].sourceMode, SurroundSourceMode::stereoUpmix);
    source->stop();
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
