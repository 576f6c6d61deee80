#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/audio/captured_program_audio_chunk.hpp"
#include "core/audio/program_audio_source_format_telemetry.hpp"

namespace quorvel {

// The format of a captured buffer, as the platform's capture layer describes
// it: a stream description without any platform type in it.
struct AudioStreamFormat {
    double sampleRate = 48000;
    bool isLinearPCM = true;
    bool isFloat = false;
    bool isSignedInteger = true;
    bool isBigEndian = false;
    bool isNonInterleaved = false;
    bool isPacked = true;
    std::uint32_t bitsPerChannel = 16;
    std::uint32_t bytesPerFrame = 4;
    std::uint32_t channelsPerFrame = 2;

    bool operator==(const AudioStreamFormat&) const = default;
};

// One buffer of a captured buffer list. `data` null means a hole: the
// server lost that much audio and handed us no bytes for it.
struct AudioBufferView {
    const std::uint8_t* data = nullptr;
    std::size_t byteSize = 0;
    std::uint32_t channels = 0;
};

// One captured buffer with its description, as the capture source sees it.
struct CapturedAudioBuffer {
    AudioStreamFormat format;
    std::optional<std::uint32_t> channelLayoutTag;
    std::vector<std::uint32_t> channelLabels;
    std::int64_t frameCount = 0;
    std::span<const AudioBufferView> buffers;
};

// The speaker position of one channel, as a capture layer names it.
enum class AudioChannelPosition {
    frontLeft,
    frontRight,
    frontCenter,
    lowFrequency,
    rearLeft,
    rearRight,
    sideLeft,
    sideRight,
    other,
};

// The channel label peers and the evidence gate speak (1 left, 2 right,
// 3 centre, 4 LFE, 5/6 rear, 10/11 side); none for any other position.
std::optional<std::uint32_t> channelLabel(AudioChannelPosition position);
// Labels for a whole channel map; empty when any position has no label, so a
// partly known layout never passes as a known one.
std::vector<std::uint32_t> channelLabels(std::span<const AudioChannelPosition> positions);

// A frame count from a sample rate and a byte size, or none when the bytes
// are not whole frames of `format`.
std::optional<std::int64_t> wholeFrameCount(const AudioStreamFormat& format, std::size_t byteSize);

// The system-sound capture's sample rules (buffers of the live system mix).
namespace SystemAudioSampleConversion {

using ErrorCase = SystemAudioCaptureErrorCase;

// A float sample as the system capture maps it: ±infinity clamp to ±32767,
// NaN is no sample at all.
std::optional<std::int16_t> sampleFromFloat(float x);

// The source's real format; `unsupportedAudioFormat` when the capture
// cannot use it.
std::variant<ProgramAudioSourceFormatTelemetry, ErrorCase> telemetry(
    const CapturedAudioBuffer& buffer);

// The stereo chunk of a buffer. Every buffer is checked to hold `frameCount`
// frames of its channels before a byte is read; a hole or a short buffer is
// `malformedSampleBuffer`.
std::variant<CapturedProgramAudioChunk, ErrorCase> chunk(const CapturedAudioBuffer& buffer,
                                                         std::uint64_t presentationTimeNanoseconds);

}  // namespace SystemAudioSampleConversion

// The per-buffer report of the native multichannel diagnostic capture.
struct NativeMultichannelDiagnosticSample {
    std::int64_t requestedChannelCount = 0;
    double sampleRate = 0;
    std::int64_t observedChannelCount = 0;
    ProgramAudioSourceSampleEncoding sampleEncoding = ProgramAudioSourceSampleEncoding::float32;
    bool isInterleaved = true;
    std::optional<std::uint32_t> channelLayoutTag;
    std::vector<std::uint32_t> channelLabels;
    std::vector<float> peakAbsoluteAmplitudeByChannel;
    std::uint64_t presentationTimeNanoseconds = 0;

    bool operator==(const NativeMultichannelDiagnosticSample&) const = default;
};

namespace SystemAudioSampleConversion {
std::variant<NativeMultichannelDiagnosticSample, ErrorCase> diagnosticSample(
    const CapturedAudioBuffer& buffer, std::int64_t requestedChannelCount,
    std::uint64_t presentationTimeNanoseconds);
}

// The isolation tap's sample rules: stricter than the live capture's, so a
// float that is not finite (infinity included) fails the whole buffer.
namespace IsolationSampleConversion {

// Whether a tap format can be read at all: 48 kHz (±1 Hz), 1 or 2 channels,
// packed 32-bit float or 16-bit signed integer, little-endian.
bool isUsableFormat(const AudioStreamFormat& format);

std::optional<std::int16_t> sampleFromFloat(float x);

// The stereo chunk of one buffer list, or none (`unsupportedCaptureFormat`).
std::optional<CapturedProgramAudioChunk> chunk(const AudioStreamFormat& format,
                                               std::span<const AudioBufferView> buffers,
                                               std::uint64_t presentationTimeNanoseconds);

// The one format report of an isolation: no layout tag, no labels.
std::optional<ProgramAudioSourceFormatTelemetry> telemetry(const AudioStreamFormat& format);

}  // namespace IsolationSampleConversion

}  // namespace quorvel
