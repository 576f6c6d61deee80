/*
 * Turns captured PCM, 32-bit float or 16-bit integer, into 16-bit stereo chunks, and also derives
 * format telemetry and per-channel peaks. Both public namespaces check the format first, then have
 * `stereoSource` check the buffers and locate left and right, then convert by a block path for
 * interleaved stereo or sample by sample for other layouts. They differ in strictness: the system
 * path takes up to six channels and clamps infinity, while the isolation path takes one or two
 * packed channels and refuses it. A refused sample fails its whole chunk.
 */
#include "core/audio/system_audio_sample_conversion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel {
namespace {

static_assert(std::endian::native == std::endian::little,
              "captured samples are read in the machine's own byte order");

bool isFloat32(const AudioStreamFormat& f) {
    return f.isFloat && f.bitsPerChannel == 32;
}
bool isInt16(const AudioStreamFormat& f) {
    return f.isSignedInteger && f.bitsPerChannel == 16;
}

// Callers also use this as a guard: once it yields a value, a sample is 2 or 4 bytes wide, so
// later divisions by the sample size cannot divide by zero.
std::optional<ProgramAudioSourceSampleEncoding> encodingOf(const AudioStreamFormat& f) {
    if (isFloat32(f)) return ProgramAudioSourceSampleEncoding::float32;
    if (isInt16(f)) return ProgramAudioSourceSampleEncoding::signedInt16;
    return std::nullopt;
}

// Nothing here resamples, so other rates have to be refused. The 1 Hz tolerance is inclusive, and
// a NaN rate fails the comparison.
bool within48k(double rate) {
    return std::fabs(rate - 48000.0) <= 1.0;
}

// The index counts samples, not bytes. Copying with memcpy allows data that is not aligned for its
// type. Integer samples pass through unchanged and cannot fail; only floats go through
// `fromFloat`.
template <class FromFloat>
std::optional<std::int16_t> readSample(const std::uint8_t* data, std::size_t index, bool isFloat,
                                       FromFloat fromFloat) {
    if (isFloat) {
        float x;
        std::memcpy(&x, data + index * 4, 4);
        return fromFloat(x);
    }
    std::int16_t v;
    std::memcpy(&v, data + index * 2, 2);
    return v;
}

// Low byte first: -2 is 0xFFFE and is written as FE FF.
void putSample(std::uint8_t* out, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    out[0] = static_cast<std::uint8_t>(u & 0xFF);
    out[1] = static_cast<std::uint8_t>(u >> 8);
}

// NaN must be filtered out by the caller, since it passes both comparisons and has no valid
// integer conversion. Halves round away from zero: 0.5 gives 16383.5 and so 16384, and -0.5 gives
// -16384. Full scale is ±32767, so -32768 is not produced.
std::int16_t symmetricScale(float x) {
    if (x <= -1.0f) return -32767;
    if (x >= 1.0f) return 32767;
    const double scaled = std::round(static_cast<double>(x) * 32767.0);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Float samples convert in blocks of this many, so the inner loop has a
// fixed trip count (GCC's -O2 vectorizer takes no loop that needs a tail).
constexpr std::size_t kScaleBlock = 32;

// One block of x × 32767 rounded, without a branch, so it vectorizes.
// Adding 1.5 × 2^23 to a float below 2^22 leaves the nearest integer in its
// low mantissa bits. That matches the exact rounding (half away from zero,
// of the exact product) everywhere except where the float product landed
// exactly on a half, where it alone cannot tell which way the exact one
// goes; such a block, and one holding a magnitude above 1 (to clamp, or
// NaN and infinity to judge), returns true and is redone one sample at a
// time by the caller.
bool scaleBlock(const std::uint8_t* __restrict in, std::uint8_t* __restrict out) {
    constexpr float magic = 12582912.0f;
    constexpr std::int32_t magicBits = 0x4B400000;
    constexpr std::int32_t half = 0x3F000000;  // 0.5f
    constexpr std::int32_t one = 0x3F800000;   // 1.0f
    std::int32_t exceptional = 0;
    for (std::size_t i = 0; i < kScaleBlock; ++i) {
        float x;
        std::memcpy(&x, in + i * 4, 4);
        const float p = x * 32767.0f;
        const float rounded = p + magic;
        // Between 2^23 and 2^24 neighbouring floats are 1 apart, so the difference in bits is the
        // integer itself. For x = 0.25 the product 8191.75 rounds to 8192, and the bits differ by
        // 8192.
        const std::int32_t r = std::bit_cast<std::int32_t>(rounded) - magicBits;
        // Algebraically this is zero; what remains is the rounding done by the addition, -0.25 in
        // the same example. Floating-point settings that let the compiler reorder the terms would
        // break the test for halves.
        const float fraction = p - (rounded - magic);
        // Masking off the sign bit lets one integer comparison serve both signs. Infinity and NaN
        // have larger bit patterns than 1.0 and are caught as well, while exactly ±1 passes and
        // gives ±32767.
        exceptional |=
            static_cast<std::int32_t>((std::bit_cast<std::int32_t>(fraction) & 0x7FFFFFFF) ==
                                      half) |
            static_cast<std::int32_t>((std::bit_cast<std::int32_t>(x) & 0x7FFFFFFF) > one);
        const auto v = static_cast<std::int16_t>(r);
        std::memcpy(out + i * 2, &v, 2);
    }
    return exceptional != 0;
}

// The common case, interleaved stereo: 16-bit samples are the chunk's bytes
// already, float samples convert in vectorized blocks. `rejectInfinity` is
// the isolation tap's stricter rule; NaN always fails.
std::optional<CapturedProgramAudioChunk> interleavedStereo(const AudioStreamFormat& f,
                                                           const std::uint8_t* data,
                                                           std::int64_t frames,
                                                           std::uint64_t presentation,
                                                           bool rejectInfinity) {
    // The caller has already checked that `data` holds this many samples and that the format is
    // one of the two supported encodings.
    const auto samples = static_cast<std::size_t>(frames) * 2;
    Bytes pcm(samples * 2);
    if (isInt16(f)) {
        std::memcpy(pcm.data(), data, samples * 2);
        return CapturedProgramAudioChunk::make(std::move(pcm), frames, presentation);
    }
    for (std::size_t done = 0; done < samples; done += kScaleBlock) {
        // 100 frames are 200 samples: six full blocks and a last one of 8.
        const std::size_t n = std::min(kScaleBlock, samples - done);
        const std::uint8_t* in = data + done * 4;
        std::uint8_t* out = pcm.data() + done * 2;
        bool exceptional;
        if (n == kScaleBlock) {
            exceptional = scaleBlock(in, out);
        } else {
            // The short last block goes through full-size buffers, so that `scaleBlock` neither
            // reads past the input nor writes past the chunk. The zero padding scales to 0 and
            // cannot mark the block as exceptional.
            std::uint8_t padded[kScaleBlock * 4] = {};
            std::uint8_t scaled[kScaleBlock * 2];
            std::memcpy(padded, in, n * 4);
            exceptional = scaleBlock(padded, scaled);
            std::memcpy(out, scaled, n * 2);
        }
        if (!exceptional) continue;
        // Exact redo of the flagged block. Since a NaN always flags its block, testing for it only
        // here is enough. An infinity that is not rejected becomes ±32767.
        for (std::size_t i = 0; i < n; ++i) {
            float x;
            std::memcpy(&x, in + i * 4, 4);
            if (std::isnan(x) || (rejectInfinity && std::isinf(x))) return std::nullopt;
            const std::int16_t v = symmetricScale(x);
            std::memcpy(out + i * 2, &v, 2);
        }
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), frames, presentation);
}

// Where left and right of frame `frame` live: buffer and sample index. The
// caller has checked that the buffers hold every frame.
struct StereoSource {
    const std::uint8_t* left;
    const std::uint8_t* right;
    std::size_t leftStride;
    std::size_t leftOffset;
    std::size_t rightOffset;
};

template <class FromFloat>
std::optional<CapturedProgramAudioChunk> fillStereo(const AudioStreamFormat& f,
                                                    const StereoSource& s, std::int64_t frames,
                                                    std::uint64_t presentation,
                                                    FromFloat fromFloat) {
    Bytes pcm(static_cast<std::size_t>(frames) * 4);
    const bool isFloat = isFloat32(f);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(frames); ++frame) {
        const std::size_t base = frame * s.leftStride;
        auto l = readSample(s.left, base + s.leftOffset, isFloat, fromFloat);
        auto r = readSample(s.right, base + s.rightOffset, isFloat, fromFloat);
        // One refused sample gives up the whole chunk; no partial audio is returned.
        if (!l || !r) return std::nullopt;
        putSample(&pcm[frame * 4], *l);
        putSample(&pcm[frame * 4 + 2], *r);
    }
    return CapturedProgramAudioChunk::make(std::move(pcm), frames, presentation);
}

// Checks that the buffers a stereo read touches hold `frames` frames, and says
// where the two channels come from.
std::optional<StereoSource> stereoSource(const AudioStreamFormat& f,
                                         std::span<const AudioBufferView> buffers,
                                         std::int64_t frames) {
    // Callers must have checked the encoding, a channel count above zero and at least one frame:
    // the first two are divisors below, and a negative frame count would turn into a huge unsigned
    // one.
    const std::size_t bytesPerSample = f.bitsPerChannel / 8;
    const std::size_t channels = f.channelsPerFrame;
    const auto n = static_cast<std::size_t>(frames);
    if (!f.isNonInterleaved) {
        if (buffers.empty() || buffers[0].data == nullptr) return std::nullopt;
        // Dividing the size avoids the overflow that multiplying up the frame count could cause.
        // For six float channels, 11520 bytes / 6 / 4 is 480 frames.
        if (buffers[0].byteSize / channels / bytesPerSample < n) return std::nullopt;
        // Mono reads offset 0 for both sides, which doubles the one channel. With more than two
        // channels the first two are taken and the rest skipped.
        return StereoSource{buffers[0].data, buffers[0].data, channels, 0,
                            channels == 1 ? std::size_t{0} : std::size_t{1}};
    }
    // Planar buffers past the second are not read, so they are not checked either. For mono, `used
    // - 1` points the right side at buffer 0 again.
    const std::size_t used = channels == 1 ? 1 : 2;
    if (buffers.size() < used) return std::nullopt;
    for (std::size_t b = 0; b < used; ++b) {
        if (buffers[b].data == nullptr || buffers[b].byteSize / bytesPerSample < n) {
            return std::nullopt;
        }
    }
    return StereoSource{buffers[0].data, buffers[used - 1].data, 1, 0, 0};
}

}  // namespace

// Positions without a number give nullopt; the return after the switch covers values outside the
// enumerators.
std::optional<std::uint32_t> channelLabel(AudioChannelPosition position) {
    switch (position) {
        case AudioChannelPosition::frontLeft:
            return 1;
        case AudioChannelPosition::frontRight:
            return 2;
        case AudioChannelPosition::frontCenter:
            return 3;
        case AudioChannelPosition::lowFrequency:
            return 4;
        case AudioChannelPosition::rearLeft:
            return 5;
        case AudioChannelPosition::rearRight:
            return 6;
        case AudioChannelPosition::sideLeft:
            return 10;
        case AudioChannelPosition::sideRight:
            return 11;
        case AudioChannelPosition::other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> channelLabels(std::span<const AudioChannelPosition> positions) {
    std::vector<std::uint32_t> labels;
    labels.reserve(positions.size());
    for (auto position : positions) {
        auto label = channelLabel(position);
        // All or nothing, because skipping one position would shift the later labels onto the
        // wrong channels. Front left, other, front right gives an empty list, not {1, 2}.
        if (!label) return {};
        labels.push_back(*label);
    }
    return labels;
}

// With 4-byte frames, 1920 bytes give 480 and 1922 give nullopt. Zero bytes are a valid count of
// 0, so callers that need audio must check for that themselves.
std::optional<std::int64_t> wholeFrameCount(const AudioStreamFormat& format, std::size_t byteSize) {
    if (format.bytesPerFrame == 0 || byteSize % format.bytesPerFrame != 0) return std::nullopt;
    return static_cast<std::int64_t>(byteSize / format.bytesPerFrame);
}

namespace SystemAudioSampleConversion {

// Infinity is clamped to full scale here; only NaN fails.
std::optional<std::int16_t> sampleFromFloat(float x) {
    if (std::isnan(x)) return std::nullopt;
    return symmetricScale(x);
}

// Narrower than `chunk` in channels, since more than two are refused, but wider in rate, since 48
// kHz is not required.
std::variant<ProgramAudioSourceFormatTelemetry, ErrorCase> telemetry(const CapturedAudioBuffer& b) {
    const auto& f = b.format;
    if (!f.isLinearPCM || f.isBigEndian || f.channelsPerFrame == 0) {
        return ErrorCase::unsupportedAudioFormat;
    }
    auto encoding = encodingOf(f);
    if (!encoding) return ErrorCase::unsupportedAudioFormat;
    SurroundSourceMode mode;
    if (f.channelsPerFrame == 2) {
        mode = SurroundSourceMode::stereoUpmix;
    } else if (f.channelsPerFrame == 1) {
        mode = SurroundSourceMode::monoFallback;
    } else {
        return ErrorCase::unsupportedAudioFormat;
    }
    ProgramAudioSourceFormatTelemetry t{f.sampleRate,        f.channelsPerFrame, *encoding,
                                        !f.isNonInterleaved, f.bitsPerChannel,   f.bytesPerFrame,
                                        b.channelLayoutTag,  b.channelLabels,    mode};
    // Catches what the tests above leave open, such as a sample rate that is not positive, zero
    // bytes per frame or more labels than channels, and reports it as an error value instead of an
    // exception.
    try {
        t.validate();
    } catch (const ProgramAudioError&) {
        return ErrorCase::unsupportedAudioFormat;
    }
    return t;
}

std::variant<CapturedProgramAudioChunk, ErrorCase> chunk(const CapturedAudioBuffer& b,
                                                         std::uint64_t presentation) {
    const auto& f = b.format;
    if (!f.isLinearPCM || !within48k(f.sampleRate) || f.channelsPerFrame < 1 ||
        f.channelsPerFrame > 6 || f.isBigEndian) {
        return ErrorCase::unsupportedAudioFormat;
    }
    if (b.frameCount < 1 || b.buffers.empty()) return ErrorCase::malformedSampleBuffer;
    // Has to come before `stereoSource`, which divides by the sample size.
    if (!encodingOf(f)) return ErrorCase::unsupportedAudioFormat;
    auto source = stereoSource(f, b.buffers, b.frameCount);
    if (!source) return ErrorCase::malformedSampleBuffer;
    // The block path fits only two interleaved channels; mono, planar and wider layouts need the
    // strides and offsets of the general path.
    auto result = !f.isNonInterleaved && f.channelsPerFrame == 2
                      ? interleavedStereo(f, source->left, b.frameCount, presentation, false)
                      : fillStereo(f, *source, b.frameCount, presentation, sampleFromFloat);
    if (!result) return ErrorCase::malformedSampleBuffer;
    return std::move(*result);
}

// The requested count, 3 to 6, is only recorded beside the delivered one, 1 to 6; they may differ,
// and the peaks follow the delivered channels.
std::variant<NativeMultichannelDiagnosticSample, ErrorCase> diagnosticSample(
    const CapturedAudioBuffer& b, std::int64_t requested, std::uint64_t presentation) {
    const auto& f = b.format;
    if (!f.isLinearPCM || f.isBigEndian || requested < 3 || requested > 6 ||
        f.channelsPerFrame < 1 || f.channelsPerFrame > 6) {
        return ErrorCase::unsupportedAudioFormat;
    }
    auto encoding = encodingOf(f);
    if (!encoding) return ErrorCase::unsupportedAudioFormat;
    if (b.frameCount < 1 || b.buffers.empty()) return ErrorCase::malformedSampleBuffer;
    const std::size_t channels = f.channelsPerFrame;
    const std::size_t bytesPerSample = f.bitsPerChannel / 8;
    const auto n = static_cast<std::size_t>(b.frameCount);
    // Planar data needs one buffer per channel, each holding every frame; interleaved data needs
    // only the first buffer, with all channels in each frame.
    for (std::size_t c = 0; c < (f.isNonInterleaved ? channels : 1); ++c) {
        if (c >= b.buffers.size() || b.buffers[c].data == nullptr) {
            return ErrorCase::malformedSampleBuffer;
        }
        const std::size_t perFrame = f.isNonInterleaved ? 1 : channels;
        if (b.buffers[c].byteSize / bytesPerSample / perFrame < n) {
            return ErrorCase::malformedSampleBuffer;
        }
    }
    std::vector<float> peaks(channels, 0.0f);
    const bool isFloat = isFloat32(f);
    for (std::size_t frame = 0; frame < n; ++frame) {
        for (std::size_t c = 0; c < channels; ++c) {
            const auto* data = f.isNonInterleaved ? b.buffers[c].data : b.buffers[0].data;
            const std::size_t index = f.isNonInterleaved ? frame : frame * channels + c;
            auto v = readSample(data, index, isFloat, sampleFromFloat);
            if (!v) return ErrorCase::malformedSampleBuffer;
            // Measured after conversion to 16 bits, so float input peaks at 1.0 at most. An
            // integer sample of -32768 gives slightly more than 1; widening to int first keeps its
            // magnitude representable.
            peaks[c] = std::max(peaks[c], static_cast<float>(std::abs(int{*v})) / 32767.0f);
        }
    }
    return NativeMultichannelDiagnosticSample{
        requested,       f.sampleRate,        static_cast<std::int64_t>(channels),
        *encoding,       !f.isNonInterleaved, b.channelLayoutTag,
        b.channelLabels, std::move(peaks),    presentation};
}

}  // namespace SystemAudioSampleConversion

namespace IsolationSampleConversion {

bool isUsableFormat(const AudioStreamFormat& f) {
    if (f.isBigEndian || !f.isLinearPCM || !within48k(f.sampleRate)) return false;
    if (f.channelsPerFrame < 1 || f.channelsPerFrame > 2 || !f.isPacked) return false;
    if (!encodingOf(f) || f.bitsPerChannel < 8) return false;
    const std::uint32_t perFrame = f.isNonInterleaved ? 1 : f.channelsPerFrame;
    // Rules out padding inside a frame: interleaved float stereo must have 32 / 8 * 2 = 8 bytes,
    // planar float 4. It also guarantees that the frame size is not zero.
    return f.bytesPerFrame == f.bitsPerChannel / 8 * perFrame;
}

// Stricter than the system version: infinity fails here as well as NaN.
std::optional<std::int16_t> sampleFromFloat(float x) {
    if (!std::isfinite(x)) return std::nullopt;
    return symmetricScale(x);
}

std::optional<CapturedProgramAudioChunk> chunk(const AudioStreamFormat& f,
                                               std::span<const AudioBufferView> buffers,
                                               std::uint64_t presentation) {
    if (!isUsableFormat(f) || buffers.empty()) return std::nullopt;
    const auto& first = buffers[0];
    // The frame count comes from this buffer's size, so an empty buffer or a trailing partial
    // frame is refused instead of being rounded down.
    if (first.data == nullptr || f.bytesPerFrame == 0 || first.byteSize % f.bytesPerFrame != 0 ||
        first.byteSize < f.bytesPerFrame) {
        return std::nullopt;
    }
    const auto frames = static_cast<std::int64_t>(first.byteSize / f.bytesPerFrame);
    const std::size_t bytesPerSample = f.bitsPerChannel / 8;
    const auto n = static_cast<std::size_t>(frames);
    if (f.isNonInterleaved) {
        if (buffers.size() < f.channelsPerFrame) return std::nullopt;
        for (std::size_t c = 0; c < f.channelsPerFrame; ++c) {
            // The first buffer sets the length. A shorter second one fails, while surplus data in
            // a longer one is ignored.
            if (buffers[c].channels < 1 || buffers[c].data == nullptr ||
                buffers[c].byteSize < n * bytesPerSample) {
                return std::nullopt;
            }
        }
    } else if (first.channels < f.channelsPerFrame ||
               first.byteSize < n * f.channelsPerFrame * bytesPerSample) {
        return std::nullopt;
    }
    // Checks the sizes once more, but is needed for the pointers and strides it returns.
    auto source = stereoSource(f, buffers, frames);
    if (!source) return std::nullopt;
    if (!f.isNonInterleaved && f.channelsPerFrame == 2) {
        return interleavedStereo(f, source->left, frames, presentation, true);
    }
    return fillStereo(f, *source, frames, presentation, sampleFromFloat);
}

std::optional<ProgramAudioSourceFormatTelemetry> telemetry(const AudioStreamFormat& format) {
    // The shared function reads only the format, layout tag and labels, so the frame count and
    // buffers can stay empty. `isUsableFormat` is not applied, so a 44.1 kHz format can be
    // described here although `chunk` refuses it.
    CapturedAudioBuffer described{format, std::nullopt, {}, 0, {}};
    auto result = SystemAudioSampleConversion::telemetry(described);
    if (auto* t = std::get_if<ProgramAudioSourceFormatTelemetry>(&result)) return *t;
    return std::nullopt;
}

}  // namespace IsolationSampleConversion

}  // namespace quorvel
