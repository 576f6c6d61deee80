/*
 * Checks the two paths that turn captured buffers into stereo 16-bit chunks. The capture path
 * clamps infinities, takes the first two channels of wider sources and names an error case on
 * failure; the isolation path refuses infinities and wider sources and returns an empty optional.
 * Tests build raw bytes from typed values, wrap them in buffer views with a format, convert them
 * and read the samples back. The views point into local byte vectors, which must stay alive until
 * the conversion is done. Telemetry, diagnostic peaks and channel labels are checked alongside.
 */
#include "core/audio/system_audio_sample_conversion.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace quorvel {
namespace QUORVEL_TEST_FILE {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Bytes per frame are counted within one buffer. Planar audio has a single channel in each buffer,
// so the figure is 4 whatever the channel count, while interleaved stereo has 4 * 2 = 8.
AudioStreamFormat floatFormat(std::uint32_t channels, bool nonInterleaved = false) {
    AudioStreamFormat f;
    f.isFloat = true;
    f.isSignedInteger = false;
    f.bitsPerChannel = 32;
    f.channelsPerFrame = channels;
    f.isNonInterleaved = nonInterleaved;
    f.bytesPerFrame = nonInterleaved ? 4 : 4 * channels;
    return f;
}

template <class T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// Dividing by 2 gives the number of 16-bit samples, not frames: a stereo chunk of two frames
// yields four values, ordered left, right, left, right.
std::vector<std::int16_t> samplesOf(const CapturedProgramAudioChunk& chunk) {
    std::vector<std::int16_t> out(chunk.bytes().size() / 2);
    std::memcpy(out.data(), chunk.bytes().data(), chunk.bytes().size());
    return out;
}

TEST(SystemAudioSampleConversion, FloatMappingDiffersBetweenCaptureAndIsolation) {
    // Full scale is 32767 on both sides, so -1.0 gives -32767 and not -32768. Halves round away
    // from zero: 0.5 * 32767 = 16383.5 becomes 16384. Finite values beyond full scale clamp on
    // both paths, infinities clamp only in capture, and NaN gives no sample on either.
    struct Case {
        float x;
        std::optional<std::int16_t> capture;
        std::optional<std::int16_t> isolation;
    } cases[] = {
        {1.0f, 32767, 32767},
        {2.0f, 32767, 32767},
        {inf, 32767, std::nullopt},
        {-1.0f, -32767, -32767},
        {-3.0f, -32767, -32767},
        {-inf, -32767, std::nullopt},
        {0.5f, 16384, 16384},
        {-0.5f, -16384, -16384},
        {nan, std::nullopt, std::nullopt},
        {0.0f, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemAudioSampleConversion::sampleFromFloat(c.x), c.capture) << c.x;
        EXPECT_EQ(IsolationSampleConversion::sampleFromFloat(c.x), c.isolation) << c.x;
    }
}

TEST(SystemAudioSampleConversion, ChunksFromEachLayout) {
    const auto monoFloat = bytesOf<float>({0.5f, -0.5f});
    const auto stereoInt = bytesOf<std::int16_t>({-32768, 7, 32767, -1});
    // Each planar buffer holds one side, and conversion interleaves them frame by frame: (1.0,
    // -1.0) then (0.0, 0.5) becomes 32767, -32767, 0, 16384.
    const auto planarLeft = bytesOf<float>({1.0f, 0.0f});
    const auto planarRight = bytesOf<float>({-1.0f, 0.5f});
    const auto fiveChannels = bytesOf<std::int16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    // The default format already describes interleaved stereo 16-bit audio at an accepted rate, so
    // a test needs to set only the fields that differ.
    AudioStreamFormat int16;
    AudioStreamFormat int16x5 = int16;
    int16x5.channelsPerFrame = 5;
    // Five channels of 2 bytes make a 10-byte frame, and the reader has to step by that whole
    // size: the second frame starts at the sample 6, which gives 1, 2, 6, 7.
    int16x5.bytesPerFrame = 10;

    struct Case {
        const char* what;
        AudioStreamFormat format;
        std::vector<AudioBufferView> buffers;
        std::int64_t frames;
        std::vector<std::int16_t> expected;
    } cases[] = {
        {"mono float doubles into both sides",
         floatFormat(1),
         {{monoFloat.data(), 8, 1}},
         2,
         {16384, 16384, -16384, -16384}},
        {"16-bit samples copied unchanged",
         int16,
         {{stereoInt.data(), 8, 2}},
         2,
         {-32768, 7, 32767, -1}},
        {"non-interleaved float",
         floatFormat(2, true),
         {{planarLeft.data(), 8, 1}, {planarRight.data(), 8, 1}},
         2,
         {32767, -32767, 0, 16384}},
        {"channels beyond the second are not read",
         int16x5,
         {{fiveChannels.data(), 20, 5}},
         2,
         {1, 2, 6, 7}},
    };
    for (const auto& c : cases) {
        CapturedAudioBuffer buffer{c.format, std::nullopt, {}, c.frames, c.buffers};
        auto result = SystemAudioSampleConversion::chunk(buffer, 12'500'000'000);
        // The check must stop the test here, because std::get throws when the result holds the
        // error case instead of a chunk.
        ASSERT_TRUE(std::holds_alternative<CapturedProgramAudioChunk>(result)) << c.what;
        const auto& chunk = std::get<CapturedProgramAudioChunk>(result);
        EXPECT_EQ(samplesOf(chunk), c.expected) << c.what;
        EXPECT_EQ(chunk.frameCount, c.frames) << c.what;
        EXPECT_EQ(chunk.presentationTimeNanoseconds, 12'500'000'000u) << c.what;
    }
}

TEST(SystemAudioSampleConversion, RejectsBadBuffersWithTheirCase) {
    using E = SystemAudioCaptureErrorCase;
    // A single NaN fails the whole buffer, even though the second frame is good.
    const auto stereoFloat = bytesOf<float>({0.1f, nan, 0.2f, 0.3f});
    const auto stereoInt = bytesOf<std::int16_t>({1, 2, 3, 4});
    AudioStreamFormat int16;
    AudioStreamFormat at44k = int16;
    at44k.sampleRate = 44100;
    AudioStreamFormat at47999_5 = int16;
    // The rate need not match exactly: half a hertz below 48,000 is accepted, while 44,100 is
    // refused.
    at47999_5.sampleRate = 47999.5;
    AudioStreamFormat int24 = int16;
    int24.bitsPerChannel = 24;
    AudioStreamFormat bigEndian = int16;
    bigEndian.isBigEndian = true;
    AudioStreamFormat sevenChannels = int16;
    sevenChannels.channelsPerFrame = 7;

    struct Case {
        const char* what;
        AudioStreamFormat format;
        std::vector<AudioBufferView> buffers;
        std::int64_t frames;
        // An empty value means the conversion must succeed. Formats that cannot be converted and
        // buffers that do not fit their format give different errors. For example, 6 bytes hold
        // one and a half 4-byte frames where two are asked for, so that buffer is malformed.
        std::optional<E> expected;
    } cases[] = {
        {"NaN sample", floatFormat(2), {{stereoFloat.data(), 16, 2}}, 2, E::malformedSampleBuffer},
        {"44.1 kHz", at44k, {{stereoInt.data(), 8, 2}}, 2, E::unsupportedAudioFormat},
        {"47,999.5 Hz is close enough", at47999_5, {{stereoInt.data(), 8, 2}}, 2, std::nullopt},
        {"24-bit integer", int24, {{stereoInt.data(), 8, 2}}, 2, E::unsupportedAudioFormat},
        {"big-endian", bigEndian, {{stereoInt.data(), 8, 2}}, 2, E::unsupportedAudioFormat},
        {"seven channels", sevenChannels, {{stereoInt.data(), 8, 2}}, 1, E::unsupportedAudioFormat},
        {"no frames", int16, {{stereoInt.data(), 8, 2}}, 0, E::malformedSampleBuffer},
        {"no buffers", int16, {}, 2, E::malformedSampleBuffer},
        {"a hole", int16, {{nullptr, 8, 2}}, 2, E::malformedSampleBuffer},
        {"fewer bytes than frames", int16, {{stereoInt.data(), 6, 2}}, 2, E::malformedSampleBuffer},
        {"planar with one buffer",
         floatFormat(2, true),
         {{stereoFloat.data(), 8, 1}},
         2,
         E::malformedSampleBuffer},
    };
    for (const auto& c : cases) {
        CapturedAudioBuffer buffer{c.format, std::nullopt, {}, c.frames, c.buffers};
        auto result = SystemAudioSampleConversion::chunk(buffer, 1);
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<E>(result)) << c.what;
            EXPECT_EQ(std::get<E>(result), *c.expected) << c.what;
        } else {
            EXPECT_TRUE(std::holds_alternative<CapturedProgramAudioChunk>(result)) << c.what;
        }
    }
}

TEST(SystemAudioSampleConversion, TelemetryNamesTheSourceOrRefusesIt) {
    using E = SystemAudioCaptureErrorCase;
    AudioStreamFormat five;
    five.channelsPerFrame = 5;
    five.bytesPerFrame = 10;
    AudioStreamFormat at44k;
    at44k.sampleRate = 44100;
    AudioStreamFormat unsignedInt;
    unsignedInt.isSignedInteger = false;

    // The buffer list is empty because telemetry is built from the format and the labels, without
    // sample data.
    CapturedAudioBuffer stereo{floatFormat(2), std::nullopt, {1, 2}, 480, {}};
    auto t =
        std::get<ProgramAudioSourceFormatTelemetry>(SystemAudioSampleConversion::telemetry(stereo));
    EXPECT_EQ(t.sourceMode, SurroundSourceMode::stereoUpmix);
    EXPECT_EQ(t.sampleEncoding, ProgramAudioSourceSampleEncoding::float32);
    EXPECT_EQ(t.channelLabels, (std::vector<std::uint32_t>{1, 2}));
    // A 44.1 kHz source is reported (then every buffer of it fails).
    auto slow = std::get<ProgramAudioSourceFormatTelemetry>(
        SystemAudioSampleConversion::telemetry({at44k, std::nullopt, {}, 1, {}}));
    EXPECT_EQ(slow.sampleRate, 44100);
    // Five channels without labels are refused here, although chunk conversion accepts a
    // five-channel format without labels.
    EXPECT_EQ(std::get<E>(SystemAudioSampleConversion::telemetry({five, std::nullopt, {}, 1, {}})),
              E::unsupportedAudioFormat);
    EXPECT_EQ(
        std::get<E>(SystemAudioSampleConversion::telemetry({unsignedInt, std::nullopt, {}, 1, {}})),
        E::unsupportedAudioFormat);

    // Isolation telemetry is given a format and nothing else, so it has no layout tag or labels to
    // report.
    auto mono = IsolationSampleConversion::telemetry(floatFormat(1));
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->sourceMode, SurroundSourceMode::monoFallback);
    EXPECT_FALSE(mono->channelLayoutTag);
    EXPECT_TRUE(mono->channelLabels.empty());
}

TEST(SystemAudioSampleConversion, DiagnosticPeaksCoverEveryChannel) {
    AudioStreamFormat five;
    five.channelsPerFrame = 5;
    five.bytesPerFrame = 10;
    // Two interleaved frames of five channels: channel 0 holds -32768 and 5, channel 1 holds 100
    // and -200, and channel 4 holds 32767 and 1. Each peak is the largest magnitude in its channel
    // divided by 32767.
    const auto data = bytesOf<std::int16_t>({-32768, 100, 0, 0, 32767, 5, -200, 0, 0, 1});
    const AudioBufferView views[] = {{data.data(), data.size(), 5}};
    CapturedAudioBuffer buffer{five, std::nullopt, {1, 2, 3, 5, 6}, 2, views};
    auto sample = std::get<NativeMultichannelDiagnosticSample>(
        SystemAudioSampleConversion::diagnosticSample(buffer, 5, 9));
    ASSERT_EQ(sample.peakAbsoluteAmplitudeByChannel.size(), 5u);
    // The magnitude 32768 does not fit in a signed 16-bit integer, so it has to be taken in a
    // wider type. The resulting peak lies slightly above 1 and is not clamped.
    EXPECT_FLOAT_EQ(sample.peakAbsoluteAmplitudeByChannel[0], 32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(sample.peakAbsoluteAmplitudeByChannel[1], 200.0f / 32767.0f);
    EXPECT_FLOAT_EQ(sample.peakAbsoluteAmplitudeByChannel[2], 0.0f);
    EXPECT_FLOAT_EQ(sample.peakAbsoluteAmplitudeByChannel[4], 1.0f);
    EXPECT_EQ(sample.channelLabels, (std::vector<std::uint32_t>{1, 2, 3, 5, 6}));
    // The same five-channel buffer still yields a stereo chunk of channels 0 and 1.
    auto chunk = std::get<CapturedProgramAudioChunk>(SystemAudioSampleConversion::chunk(buffer, 9));
    EXPECT_EQ(samplesOf(chunk), (std::vector<std::int16_t>{-32768, 100, 5, -200}));
}

TEST(IsolationSampleConversion, FormatRuleAndBufferChecks) {
    AudioStreamFormat int16;
    AudioStreamFormat at44k = int16;
    at44k.sampleRate = 44100;
    AudioStreamFormat int24 = int16;
    int24.bitsPerChannel = 24;
    // Two channels of 3 bytes make 6, so the frame size agrees with the 24-bit depth and the depth
    // alone makes the format unusable.
    int24.bytesPerFrame = 6;
    AudioStreamFormat unpacked = int16;
    unpacked.isPacked = false;
    AudioStreamFormat wrongFrameSize = int16;
    // Packed stereo 16-bit audio has 4 bytes per frame; a size that disagrees with the channels
    // and depth is refused.
    wrongFrameSize.bytesPerFrame = 8;
    AudioStreamFormat threeChannels = int16;
    threeChannels.channelsPerFrame = 3;
    // The frame size fits three 16-bit channels, so the refusal comes from the channel count.
    threeChannels.bytesPerFrame = 6;
    struct FormatCase {
        const char* what;
        AudioStreamFormat format;
        bool usable;
    } formats[] = {{"stereo 16-bit", int16, true},
                   {"mono float", floatFormat(1), true},
                   {"planar float", floatFormat(2, true), true},
                   {"44.1 kHz", at44k, false},
                   {"24-bit", int24, false},
                   {"unpacked", unpacked, false},
                   {"frame size", wrongFrameSize, false},
                   {"three channels", threeChannels, false}};
    for (const auto& c : formats) {
        EXPECT_EQ(IsolationSampleConversion::isUsableFormat(c.format), c.usable) << c.what;
    }

    const auto withInfinity = bytesOf<float>({0.1f, inf, 0.2f, 0.3f});
    // Isolation gets no frame count and has to derive it from the byte size. All 10 bytes would be
    // two and a half 4-byte frames, which is refused and not cut down to two; the first 8 bytes
    // make two whole frames.
    const auto ints = bytesOf<std::int16_t>({1, 2, 3, 4, 5});
    const auto planar = bytesOf<float>({0.25f, 0.5f});
    struct BufferCase {
        const char* what;
        AudioStreamFormat format;
        std::vector<AudioBufferView> buffers;
        bool converts;
    } buffers[] = {
        {"infinity fails the whole buffer", floatFormat(2), {{withInfinity.data(), 16, 2}}, false},
        {"partial frame", int16, {{ints.data(), 10, 2}}, false},
        {"whole frames", int16, {{ints.data(), 8, 2}}, true},
        {"buffer declares too few channels", int16, {{ints.data(), 8, 1}}, false},
        {"planar list shorter than channels", floatFormat(2, true), {{planar.data(), 8, 1}}, false},
        {"planar list complete",
         floatFormat(2, true),
         {{planar.data(), 8, 1}, {planar.data(), 8, 1}},
         true},
        {"hole", int16, {{nullptr, 8, 2}}, false},
    };
    for (const auto& c : buffers) {
        EXPECT_EQ(IsolationSampleConversion::chunk(c.format, c.buffers, 5).has_value(), c.converts)
            << c.what;
    }
}

TEST(ChannelLabels, PositionsMapToPeerLabels) {
    using P = AudioChannelPosition;
    const P surround51[] = {P::frontLeft,    P::frontRight, P::frontCenter,
                            P::lowFrequency, P::rearLeft,   P::rearRight};
    EXPECT_EQ(channelLabels(surround51), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // Side speakers have labels of their own, 10 and 11, distinct from the 5 and 6 of the rear
    // pair.
    const P sides[] = {P::sideLeft, P::sideRight};
    EXPECT_EQ(channelLabels(sides), (std::vector<std::uint32_t>{10, 11}));
    // One position without a label empties the whole list; leaving out just that entry would shift
    // later labels onto the wrong channels.
    const P partly[] = {P::frontLeft, P::other};
    EXPECT_TRUE(channelLabels(partly).empty());
    AudioStreamFormat int16;
    // At 4 bytes per frame, 1920 bytes are exactly 480 frames. With 1922 bytes 2 are left over, so
    // there is no count at all instead of a rounded one.
    EXPECT_EQ(wholeFrameCount(int16, 1920), 480);
    EXPECT_FALSE(wholeFrameCount(int16, 1922));
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
