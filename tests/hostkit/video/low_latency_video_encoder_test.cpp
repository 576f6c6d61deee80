// The libavcodec encoder at 320 × 240 with libx264 and libx265: the first
// output is a key frame with its parameter sets, a requested key frame comes
// next, the interval is 2 × fps, decoded frames carry the painted counter, the
// gate drops the waiting frame, the lease limits live encoders, and calls after
// shutdown() fail or do nothing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/protocol/protocol_validation_error.hpp"
#include "hostkit/video/asio_dedicated_thread_task_runner.hpp"
#include "hostkit/video/libavcodec_low_latency_video_encoder.hpp"
#include "hostkit/video/libavcodec_video_decoder.hpp"
#include "hostkit/video/test_pattern_painter.hpp"
#include "tests/support/codec_leak_suppressions.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using namespace std::chrono_literals;

// Feeds painted pictures to real encoders and checks what comes out, often by decoding it again.
// Output arrives on the encoder's own thread, so Collector stores it under a mutex and the tests
// block in waitFor() until enough frames are there. The counter painted into a picture also sets
// its presentation time, which lets a test match each output to its input. The usual order is to
// construct, attach the callbacks, encode, wait, and call shutdown() before reading the collected
// results.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Rows are packed, so the stride is width × 4. The painted time is 1000 + counter, a second value
// to check after decoding. The time scale stays 30 whatever rate the encoder is configured for,
// because the tests expect the same MediaTime back unchanged.
VideoSampleBuffer patternFrame(std::uint32_t counter, int width = kWidth, int height = kHeight) {
    auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(width) * height * 4);
    TestPatternPainter::paint(pixels->data(), width, height, width * 4, counter, 1000 + counter);
    VideoSampleBuffer sample;
    sample.pixels = pixels;
    sample.width = width;
    sample.height = height;
    sample.stride = width * 4;
    sample.presentationTime = {static_cast<std::int64_t>(counter), 30, MediaTime::valid};
    return sample;
}

// Collects outputs and errors from the encoder's thread.
struct Collector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EncodedFrame> frames;
    std::vector<std::string> errors;
    std::vector<Failure> failures;
    int drops = 0;

    // The callbacks keep a plain pointer to this Collector, so it has to outlive any callback that
    // can still run. Attach before the first encode(), or early output is lost.
    void attach(VideoEncoding& encoder) {
        encoder.onEncodedFrame = [this](EncodedFrame frame) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
            changed.notify_all();
        };
        encoder.onError = [this](Failure failure) {
            std::lock_guard lock(mutex);
            // The text is copied first because the next statement moves the failure away.
            errors.push_back(failure.userText);
            failures.push_back(std::move(failure));
            changed.notify_all();
        };
        encoder.onInputFrameDropped = [this] {
            std::lock_guard lock(mutex);
            ++drops;
        };
    }
    // count is the total since the start, not the number of new frames. An error wakes the wait
    // but does not end it, as the condition looks at frames alone; an encoder that fails therefore
    // shows up as false after 60 s.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return frames.size() >= count; });
    }
};

// Each encoder's own thread, as the platform makes it.
std::shared_ptr<TaskRunner> encoderQueue() {
    return std::make_shared<AsioDedicatedThreadTaskRunner>("quorvel.encoder");
}

// The software backend is fixed so that results do not depend on the machine's graphics hardware;
// the VAAPI test switches it to automatic.
LowLatencyVideoEncoder::Configuration configuration(VideoCodec codec, int fps = 15) {
    LowLatencyVideoEncoder::Configuration c;
    c.width = kWidth;
    c.height = kHeight;
    c.framesPerSecond = fps;
    c.averageBitrate = 2'000'000;
    c.codec = codec;
    c.backend = LowLatencyVideoEncoder::Backend::software;
    return c;
}

class SoftwareEncoder : public ::testing::TestWithParam<VideoCodec> {};

TEST_P(SoftwareEncoder, KeyFramesSetsIntervalAndDecodedCounter) {
    const VideoCodec codec = GetParam();
    LowLatencyVideoEncoder encoder(configuration(codec), encoderQueue());
    EXPECT_FALSE(encoder.isHardwareAccelerated());
    EXPECT_EQ(encoder.codecName(), codec == VideoCodec::h264 ? "libx264" : "libx265");
    // 2 × 15 frames per second, the default rate of configuration().
    EXPECT_EQ(encoder.keyFrameInterval(), 30);
    Collector out;
    out.attach(encoder);
    // One at a time, so the gate never drops: frame 0 first, 1 forced, then a
    // run past two intervals.
    constexpr std::uint32_t kFrames = 62;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        encoder.encode(patternFrame(i), i == 1);
        ASSERT_TRUE(out.waitFor(i + 1)) << i;
    }
    encoder.shutdown();
    ASSERT_EQ(out.frames.size(), kFrames);
    EXPECT_TRUE(out.errors.empty());
    // H.264 has a sequence and a picture parameter set; HEVC adds a video parameter set.
    const std::size_t sets = codec == VideoCodec::h264 ? 2 : 3;
    LibavcodecVideoDecoder decoder(codec);
    // Each picture goes back to the decoder, and the next is written into
    // its buffers: still the right frame, its colour only when asked.
    const std::uint8_t* handedBack = nullptr;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const EncodedAccessUnit& unit = out.frames[i].accessUnit;
        // The interval counts from the latest key frame, forced or not. The one forced at 1 moves
        // the next to 1 + 30 = 31 and then to 61; without it they would fall on 30 and 60.
        const bool key = i == 0 || i == 1 || i == 31 || i == 61;
        EXPECT_EQ(unit.isKeyFrame, key) << i;
        EXPECT_EQ(unit.parameterSets.size(), key ? sets : 0) << i;
        EXPECT_FALSE(unit.validationError()) << i;
        EXPECT_EQ(out.frames[i].presentationTime,
                  (MediaTime{static_cast<std::int64_t>(i), 30, MediaTime::valid}));
        // Switching colour on and off makes recycled pictures alternate between a filled and an
        // empty bgra buffer, so colour left over from the previous picture would be noticed.
        const bool colour = i % 2 == 0;
        auto decoded = decoder.decode(unit, colour);
        ASSERT_FALSE(decoded.error) << *decoded.error;
        ASSERT_TRUE(decoded.picture) << i;
        auto reading =
            TestPatternPainter::read(decoded.picture->luma.data(), kWidth, kHeight, kWidth);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->frameCounter, i);
        EXPECT_EQ(reading->captureTimeNanoseconds, 1000u + i);
        EXPECT_EQ(decoded.picture->bgra.size(), colour ? std::size_t{kWidth} * kHeight * 4 : 0)
            << i;
        // From the second picture on, the luma must sit at the address just given back, which
        // shows that the decoder reuses the buffer instead of allocating.
        if (handedBack != nullptr) {
            EXPECT_EQ(decoded.picture->luma.data(), handedBack) << i;
        }
        // The address has to be read before the picture is moved into recycle().
        handedBack = decoded.picture->luma.data();
        decoder.recycle(std::move(*decoded.picture));
    }
}

TEST_P(SoftwareEncoder, BitrateAndFrameRateChangesApplyBeforeTheNextFrame) {
    // Starts at 30 frames per second, an interval of 60, so that the later change to 15 is visible
    // as 30.
    LowLatencyVideoEncoder encoder(configuration(GetParam(), 30), encoderQueue());
    Collector out;
    out.attach(encoder);
    encoder.encode(patternFrame(0), false);
    ASSERT_TRUE(out.waitFor(1));
    encoder.updateBitrate(1'000'000);
    encoder.encode(patternFrame(1), false);
    ASSERT_TRUE(out.waitFor(2));
    // 14 and 241 lie just outside the accepted 15 to 240. The refused calls must leave the encoder
    // working, since frame 2 is encoded afterwards.
    EXPECT_THROW(encoder.updateExpectedFrameRate(14), ProtocolValidationError);
    EXPECT_THROW(encoder.updateExpectedFrameRate(241), ProtocolValidationError);
    encoder.updateExpectedFrameRate(15);
    EXPECT_EQ(encoder.keyFrameInterval(), 30);
    encoder.encode(patternFrame(2), false);
    ASSERT_TRUE(out.waitFor(3));
    encoder.shutdown();
    EXPECT_TRUE(out.errors.empty());
    // libx264 takes a bitrate in place; a reopened codec starts with a key frame.
    EXPECT_EQ(out.frames[1].accessUnit.isKeyFrame, GetParam() == VideoCodec::hevc);
    // A new frame rate brings a key frame with both codecs. The interval cannot be the cause, as
    // only three frames have been encoded.
    EXPECT_TRUE(out.frames[2].accessUnit.isKeyFrame);
}

// The stream hands its bitrate over with every statistics sample, and the
// capture tuning its frame rate: a storm at the running values reopens
// nothing, so no key frame appears; a new bitrate reopens libx265 once
// however often it is repeated (libx264 takes it in place), and every frame
// handed over still comes out, in order.
TEST_P(SoftwareEncoder, ASteadyBitrateStormReopensNothingAndAChangeReopensOnce) {
    const VideoCodec codec = GetParam();
    LowLatencyVideoEncoder encoder(configuration(codec, 30), encoderQueue());
    Collector out;
    out.attach(encoder);
    std::uint32_t handed = 0;
    // handed is both the counter painted into the next picture and, once incremented, the number
    // of outputs to wait for. The ASSERT returns from this lambda only, so after a timeout the
    // test carries on with the next round.
    auto encodeOne = [&] {
        encoder.encode(patternFrame(handed), false);
        ASSERT_TRUE(out.waitFor(++handed)) << handed;
    };
    encodeOne();
    // These are the values the encoder was configured with, so frames 1 to 8 must all be ordinary
    // frames.
    for (int sample = 0; sample < 8; ++sample) {
        encoder.updateBitrate(2'000'000);
        encoder.updateExpectedFrameRate(30);
        encodeOne();
    }
    for (int sample = 0; sample < 8; ++sample) {
        // The first pass is a real change and the other seven repeat it.
        encoder.updateBitrate(1'000'000);
        encodeOne();
    }
    encoder.shutdown();
    EXPECT_TRUE(out.errors.empty());
    ASSERT_EQ(out.frames.size(), handed);
    std::vector<std::uint32_t> keyFrames;
    for (std::uint32_t i = 0; i < handed; ++i) {
        if (out.frames[i].accessUnit.isKeyFrame) keyFrames.push_back(i);
        EXPECT_EQ(out.frames[i].presentationTime,
                  (MediaTime{static_cast<std::int64_t>(i), 30, MediaTime::valid}));
    }
    // Frame 0 plus eight steady rounds are frames 0 to 8, so the changed bitrate first applies to
    // frame 9. The 17 frames in all stay below the interval of 60, so no periodic key frame can
    // blur the result.
    const std::vector<std::uint32_t> expected = codec == VideoCodec::hevc
                                                    ? std::vector<std::uint32_t>{0, 9}
                                                    : std::vector<std::uint32_t>{0};
    EXPECT_EQ(keyFrames, expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SoftwareEncoder,
                         ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) {
                             // GoogleTest appends this to the test name, which allows only
                             // letters, digits and underscores and must differ for each codec.
                             return info.param == VideoCodec::h264 ? "libx264" : "libx265";
                         });

TEST(LowLatencyVideoEncoder, OddCapturedSizesAreScaledAndMissingPixelsReported) {
    LowLatencyVideoEncoder encoder(configuration(VideoCodec::h264), encoderQueue());
    Collector out;
    out.attach(encoder);
    encoder.encode(patternFrame(7, 333, 251), false);
    ASSERT_TRUE(out.waitFor(1));
    VideoSampleBuffer empty = patternFrame(8);
    empty.pixels.reset();
    encoder.encode(empty, false);
    VideoSampleBuffer lying = patternFrame(9);
    // The header now claims 4000 × 1280 = 5,120,000 bytes where the buffer holds 307,200. Trusting
    // it would read far past the end, so the size has to be checked before the conversion.
    lying.height = 4000;  // more rows than the pixels hold
    encoder.encode(lying, false);
    // Nothing else waits for the two errors, so both must have been reported by the time
    // shutdown() returns.
    encoder.shutdown();
    EXPECT_EQ(out.errors, (std::vector<std::string>(2, "캡처 영상에 인코딩할 이미지가 없습니다.")));
    ASSERT_EQ(out.failures.size(), 2u);
    for (const Failure& failure : out.failures) {
        EXPECT_TRUE(failure.is(VideoEncoderErrorCase::missingImageBuffer)) << failure.logText();
    }
    // A refused picture has to give back its place in the gate too, or a few bad inputs would
    // block it for good.
    EXPECT_EQ(encoder.inFlightCount(), 0u);
}

// A full-size picture goes through the sliced conversion and libx264's
// slice threads: eight colour patches, each cut by slice borders, must decode
// to their BT.709 limited-range luma everywhere (a band converted twice, left
// out or in the wrong matrix shows), and back to their colours.
TEST(LowLatencyVideoEncoder, AFullSizePictureDecodesToItsColours) {
    constexpr int kFullWidth = 1920;
    constexpr int kFullHeight = 1080;
    struct Colour {
        std::uint8_t r, g, b;
    };
    const Colour patches[8] = {{235, 20, 20}, {20, 235, 20},   {20, 20, 235},  {235, 235, 235},
                               {30, 30, 30},  {128, 128, 128}, {235, 235, 20}, {20, 235, 235}};
    // Four columns of 480 pixels by two rows of 540: the pixel (1000, 600) gives 1 × 4 + 2 = 6,
    // the yellow patch.
    auto patchAt = [&](int x, int y) { return patches[(y / 540) * 4 + x / 480]; };
    auto pixels = std::make_shared<Bytes>(static_cast<std::size_t>(kFullWidth) * kFullHeight * 4);
    for (int y = 0; y < kFullHeight; ++y) {
        for (int x = 0; x < kFullWidth; ++x) {
            const Colour c = patchAt(x, y);
            std::uint8_t* p = pixels->data() + (static_cast<std::size_t>(y) * kFullWidth + x) * 4;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 255;
        }
    }
    VideoSampleBuffer sample{pixels,         PixelFormat::bgra,         kFullWidth, kFullHeight,
                             kFullWidth * 4, {0, 30, MediaTime::valid}, 0};
    auto c = configuration(VideoCodec::h264);
    c.width = kFullWidth;
    c.height = kFullHeight;
    c.averageBitrate = 20'000'000;
    LowLatencyVideoEncoder encoder(c, encoderQueue());
    Collector out;
    out.attach(encoder);
    encoder.encode(sample, false);
    ASSERT_TRUE(out.waitFor(1));
    encoder.shutdown();
    LibavcodecVideoDecoder decoder(VideoCodec::h264);
    auto decoded = decoder.decode(out.frames[0].accessUnit, true);
    ASSERT_FALSE(decoded.error) << *decoded.error;
    ASSERT_TRUE(decoded.picture);
    ASSERT_EQ(decoded.picture->width, kFullWidth);
    ASSERT_EQ(decoded.picture->height, kFullHeight);
    // Away from the patch edges, where the codec smooths the step.
    int worstLuma = 0;
    int worstColour = 0;
    for (int y = 0; y < kFullHeight; ++y) {
        if (y % 540 < 8 || y % 540 > 531) continue;
        for (int x = 0; x < kFullWidth; ++x) {
            if (x % 480 < 8 || x % 480 > 471) continue;
            const Colour want = patchAt(x, y);
            // Limited range puts black at 16 and white at 235. For the grey patch, 16 + 219 × 128
            // / 255 = 125.9, so a luma of 126 is expected.
            const double luma =
                16.0 + 219.0 * (0.2126 * want.r + 0.7152 * want.g + 0.0722 * want.b) / 255.0;
            const std::size_t at = static_cast<std::size_t>(y) * kFullWidth + x;
            worstLuma =
                std::max(worstLuma,
                         static_cast<int>(std::abs(decoded.picture->luma[at] - std::lround(luma))));
            const std::uint8_t* got = decoded.picture->bgra.data() + at * 4;
            worstColour = std::max({worstColour, std::abs(got[0] - want.b),
                                    std::abs(got[1] - want.g), std::abs(got[2] - want.r)});
        }
    }
    // These are the worst single pixels, not averages, so one wrong band is enough to fail. Colour
    // gets more room than luma because it also passes through the conversion back to BGRA.
    EXPECT_LE(worstLuma, 3);
    EXPECT_LE(worstColour, 12);
}

// The captured picture goes back to its pool once converted, before the
// encode: on the largest displays each one held is tens of megabytes.
TEST(LowLatencyVideoEncoder, LetsThePictureGoBeforeItsFrameIsEncoded) {
    VideoSampleBuffer sample = patternFrame(1);
    // A weak pointer watches the buffer without keeping it alive.
    const std::weak_ptr<const Bytes> picture = sample.pixels;
    LowLatencyVideoEncoder encoder(configuration(VideoCodec::h264), encoderQueue());
    std::promise<bool> heldAtOutput;
    // A promise can be fulfilled only once and a second set_value() throws, so the flag lets just
    // the first output answer.
    encoder.onEncodedFrame = [&, once = true](EncodedFrame) mutable {
        if (std::exchange(once, false)) heldAtOutput.set_value(!picture.expired());
    };
    // The sample must be moved in: a copy left in this test would hold the buffer and make the
    // answer true whatever the encoder does.
    encoder.encode(std::move(sample), false);
    auto answer = heldAtOutput.get_future();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    encoder.shutdown();
}

TEST(LowLatencyVideoEncoder, FifthLiveEncoderIsRefusedUntilOneStops) {
    std::vector<std::unique_ptr<LowLatencyVideoEncoder>> encoders;
    // The limit is counted across the whole process, so encoders from earlier tests must have
    // given back their leases before this loop.
    for (int i = 0; i < 4; ++i) {
        encoders.push_back(std::make_unique<LowLatencyVideoEncoder>(configuration(VideoCodec::h264),
                                                                    encoderQueue()));
    }
    try {
        LowLatencyVideoEncoder fifth(configuration(VideoCodec::h264), encoderQueue());
        FAIL() << "a fifth encoder was created";
    } catch (const VideoEncoderError& error) {
        EXPECT_EQ(error.errorCase(), VideoEncoderErrorCase::concurrentSessionLimitReached);
        EXPECT_EQ(error.description(), "동시 영상 인코더 한도(4개)에 도달했습니다.");
    }
    encoders[2]->shutdown();
    // The stopped encoder still exists in the vector, so it is shutdown() that returns the lease,
    // not the destructor.
    EXPECT_EQ(HardwareEncoderResourceLease::liveCount(), 3);
    // The temporary takes the fourth place and frees it again at the end of the expression,
    // leaving the count at 3.
    EXPECT_NO_THROW(LowLatencyVideoEncoder(configuration(VideoCodec::h264), encoderQueue()));
    // A failed creation gives its lease back.
    auto bad = configuration(VideoCodec::h264);
    bad.averageBitrate = -5;
    EXPECT_THROW(LowLatencyVideoEncoder(bad, encoderQueue()), VideoEncoderError);
    EXPECT_EQ(HardwareEncoderResourceLease::liveCount(), 3);
}

TEST(LowLatencyVideoEncoder, CallsAfterShutdown) {
    LowLatencyVideoEncoder encoder(configuration(VideoCodec::h264), encoderQueue());
    Collector out;
    out.attach(encoder);
    encoder.shutdown();
    // A second shutdown() must do nothing.
    encoder.shutdown();
    try {
        encoder.updateBitrate(2'000'000);
        FAIL();
    } catch (const VideoEncoderError& error) {
        EXPECT_EQ(error.errorCase(), VideoEncoderErrorCase::sessionCreationFailed);
        EXPECT_EQ(error.status(), -1);
        // rfind() with position 0 tests for a prefix; the text after the status is left open.
        EXPECT_EQ(error.description().rfind("영상 인코더를 만들지 못했습니다(상태 -1: ", 0), 0u);
    }
    // 30 is a valid rate, so this error comes from the shutdown and not from the range check.
    EXPECT_THROW(encoder.updateExpectedFrameRate(30), VideoEncoderError);
    encoder.encode(patternFrame(0), true);
    // Gives a stray callback time to arrive before the test checks that there was neither a frame
    // nor an error.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(out.frames.empty());
    EXPECT_TRUE(out.errors.empty());
}

TEST(LowLatencyVideoEncoder, ShutdownFromItsOwnCallbackDoesNotWaitForItself) {
    auto encoder =
        std::make_unique<LowLatencyVideoEncoder>(configuration(VideoCodec::h264), encoderQueue());
    std::mutex mutex;
    std::condition_variable done;
    bool stopped = false;
    encoder->onEncodedFrame = [&](EncodedFrame) {
        // This runs on the encoder's own thread. Waiting here for that thread's work to finish
        // would never end, so stopped would stay false and the test would fail after 60 s.
        encoder->shutdown();
        std::lock_guard lock(mutex);
        stopped = true;
        done.notify_all();
    };
    encoder->encode(patternFrame(0), false);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return stopped; }));
}

TEST(LowLatencyVideoEncoder, ReleasedFromItsOwnCallback) {
    auto encoder =
        std::make_shared<LowLatencyVideoEncoder>(configuration(VideoCodec::h264), encoderQueue());
    std::weak_ptr<LowLatencyVideoEncoder> weak = encoder;
    std::mutex mutex;
    std::condition_variable done;
    bool released = false;
    // The callback holds owner and owner holds the encoder, which stores the callback: a cycle
    // that keeps all three alive until the callback breaks it.
    auto owner = std::make_shared<std::shared_ptr<LowLatencyVideoEncoder>>(std::move(encoder));
    (*owner)->onEncodedFrame = [owner, &mutex, &done, &released](EncodedFrame) mutable {
        // Taking the encoder out of owner first makes last the reference that decides when it
        // ends, so owner can be let go without destroying anything yet.
        auto last = std::move(*owner);
        owner.reset();
        last.reset();  // the encoder ends here, on its own thread
        std::lock_guard lock(mutex);
        released = true;
        done.notify_all();
    };
    // The temporary from lock() keeps the encoder alive until encode() has returned.
    weak.lock()->encode(patternFrame(0), false);
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return released; }));
    EXPECT_TRUE(weak.expired());
}

TEST(LatestFrameInputGate, SixInFlightOneWaitingNewestWinsKeepingTheKeyRequest) {
    struct Input {
        int id;
        bool forceKeyFrame;
    };
    LatestFrameInputGate<Input> gate;
    for (int i = 1; i <= 6; ++i) EXPECT_TRUE(gate.submit({i, false}).admitted);
    auto seventh = gate.submit({7, true});
    // Neither admitted nor dropped: the seventh input takes the single waiting place.
    EXPECT_FALSE(seventh.admitted);
    EXPECT_FALSE(seventh.dropped);
    auto eighth = gate.submit({8, false});
    // The eighth takes over that place, and dropped reports the loss of the seventh.
    EXPECT_TRUE(eighth.dropped);
    auto next = gate.finishOne();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, 8);
    // Input 8 did not ask for a key frame; the request comes from the replaced 7 and must not be
    // lost with it.
    EXPECT_TRUE(next->forceKeyFrame);
    // One finished and the waiting one took its place, so 6 − 1 + 1 = 6.
    EXPECT_EQ(gate.inFlightCount(), 6u);
    EXPECT_FALSE(gate.finishOne());
    EXPECT_EQ(gate.inFlightCount(), 5u);
    gate.reset();
    // A completion that arrives after reset() must not take the unsigned count below zero.
    EXPECT_FALSE(gate.finishOne());
    EXPECT_EQ(gate.inFlightCount(), 0u);
}

TEST(VaapiEncoder, EncodesWhereARenderNodeWorks) {
    const auto probe = probeVaapiEncoder(VideoCodec::h264);
    // The skip also returns from the test, so the encoder below is built only where the probe
    // found a render node.
    if (!probe.renderNode) GTEST_SKIP() << "VAAPI: " << probe.reason;
    auto c = configuration(VideoCodec::h264);
    c.backend = LowLatencyVideoEncoder::Backend::automatic;
    LowLatencyVideoEncoder encoder(c, encoderQueue());
    EXPECT_TRUE(encoder.isHardwareAccelerated());
    Collector out;
    out.attach(encoder);
    encoder.encode(patternFrame(0), false);
    ASSERT_TRUE(out.waitFor(1));
    EXPECT_TRUE(out.frames[0].accessUnit.isKeyFrame);
    EXPECT_EQ(out.frames[0].accessUnit.parameterSets.size(), 2u);
}

// Every encode and callback runs on the queue the encoder was given, on its
// named thread; an encoder destroyed with encodes still queued leaves the
// queue usable and none of them reaches it.
TEST(LowLatencyVideoEncoder, RunsOnItsInjectedQueue) {
    const auto queue = std::make_shared<AsioDedicatedThreadTaskRunner>("quorvel.encoder");
    auto encoder = std::make_unique<LowLatencyVideoEncoder>(configuration(VideoCodec::h264), queue);
    Collector out;
    out.attach(*encoder);
    std::vector<bool> onQueue;
    std::vector<std::string> threadNames;
    // Keeps the collector's callback so that the wrapper can pass frames on. The swap comes before
    // the first encode(), while no output can be running it.
    const auto collect = encoder->onEncodedFrame;
    encoder->onEncodedFrame = [&](EncodedFrame frame) {
        // Linux thread names hold 15 characters and a terminator, and "quorvel.encoder" is exactly
        // 15 long.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // Uses the collector's mutex for the two vectors. The block must close before
            // collect() runs, because that locks the same non-recursive mutex and would deadlock.
            std::lock_guard lock(out.mutex);
            onQueue.push_back(queue->runsTasksInCurrentSequence());
            threadNames.push_back(name);
        }
        collect(std::move(frame));
    };
    // Three inputs fit within the six the gate admits, so none is dropped even without waiting in
    // between.
    for (std::uint32_t i = 0; i < 3; ++i) encoder->encode(patternFrame(i), false);
    ASSERT_TRUE(out.waitFor(3));
    {
        std::lock_guard lock(out.mutex);
        EXPECT_EQ(onQueue, std::vector<bool>(onQueue.size(), true));
        EXPECT_EQ(threadNames, std::vector<std::string>(threadNames.size(), "quorvel.encoder"));
    }
    EXPECT_FALSE(queue->runsTasksInCurrentSequence());

    for (std::uint32_t i = 3; i < 9; ++i) encoder->encode(patternFrame(i), false);
    encoder.reset();
    std::promise<void> ran;
    // The task goes in behind whatever the destroyed encoder left queued, so its running shows
    // that the leftovers neither block nor stop the queue.
    queue->post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
