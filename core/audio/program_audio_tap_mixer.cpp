/*
 * Lays both taps on one frame index, counted from the first leading chunk, and sums them where
 * they overlap. Leading chunks queue with their start index; joining chunks become segments on the
 * same index, which needs a leading stamp first, so earlier ones are held back unplaced. A release
 * loop then mixes chunks from the front of the queue and moves `emittedUpTo_` on. That mark
 * decides which joining frames are late and which can be forgotten.
 */
#include "core/audio/program_audio_tap_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace quorvel {
namespace {

constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(std::int16_t);
constexpr std::int64_t kFrameSamples = kChannels;

// Takes the smaller of the stated frame count and the whole frames in the bytes, so a short chunk
// yields fewer samples and a negative count yields none.
std::vector<std::int16_t> samplesOf(const CapturedProgramAudioChunk& chunk) {
    const ByteView bytes = chunk.bytes();
    const std::size_t frames =
        std::min(static_cast<std::size_t>(std::max<std::int64_t>(chunk.frameCount, 0)),
                 bytes.size() / kFrameBytes);
    std::vector<std::int16_t> samples(frames * kChannels);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Clips instead of wrapping: 30000 + 10000 gives 32767, where a plain cast of 40000 would give
// -25536.
std::int16_t saturated(std::int32_t sum) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(
        sum, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

std::vector<CapturedProgramAudioChunk> ProgramAudioTapMixer::push(
    Tap tap, const CapturedProgramAudioChunk& chunk) {
    if (chunk.frameCount <= 0) return {};
    if (tap == Tap::joining) {
        // Joining audio after `endJoining` makes leading chunks wait for the tap again.
        joiningEnded_ = false;
        if (!leadingReference_) {
            unplaced_.push_back(chunk);
            std::int64_t held = 0;
            for (const auto& waiting : unplaced_) held += waiting.frameCount;
            // A single chunk longer than the limit is dropped too, which leaves nothing held.
            while (held > parameters_.maximumJoiningAheadFrames) {
                held -= unplaced_.front().frameCount;
                droppedJoiningFrames_ += static_cast<std::uint64_t>(unplaced_.front().frameCount);
                unplaced_.erase(unplaced_.begin());
            }
            return {};
        }
        addJoining(chunk);
        return emitReady();
    }
    leading_.push_back({chunk, leadingFrames_});
    // Must be set before the count moves on, so that index and stamp both name this chunk's first
    // frame, and before the held chunks are placed, since placing reads it.
    leadingReference_ = {leadingFrames_, chunk.presentationTimeNanoseconds};
    leadingFrames_ += chunk.frameCount;
    for (const auto& waiting : std::exchange(unplaced_, {})) addJoining(waiting);
    return emitReady();
}

std::vector<CapturedProgramAudioChunk> ProgramAudioTapMixer::endJoining() {
    joiningEnded_ = true;
    return emitReady();
}

// Parameters and the dropped count outlive the reset. Audio still waiting is discarded without
// being returned or counted.
void ProgramAudioTapMixer::reset() {
    const Parameters parameters = parameters_;
    const std::uint64_t dropped = droppedJoiningFrames_;
    *this = ProgramAudioTapMixer(parameters);
    droppedJoiningFrames_ = dropped;
}

// Needs `leadingReference_` to be set. With the reference at frame 960, a stamp 10 ms later gives
// 960 + 480 = 1440 at 48 kHz.
std::int64_t ProgramAudioTapMixer::leadingIndexAt(std::uint64_t nanoseconds) const {
    const auto [index, stamp] = *leadingReference_;
    // Converted before subtracting, because a stamp earlier than the reference would wrap around
    // in unsigned arithmetic.
    const double offset = (static_cast<double>(nanoseconds) - static_cast<double>(stamp)) *
                          parameters_.sampleRate / 1e9;
    return index + static_cast<std::int64_t>(std::llround(offset));
}

void ProgramAudioTapMixer::addJoining(const CapturedProgramAudioChunk& chunk) {
    std::vector<std::int16_t> samples = samplesOf(chunk);
    if (samples.empty()) return;
    const std::int64_t measured = leadingIndexAt(chunk.presentationTimeNanoseconds);
    // With the next frame due at 4800 and a threshold of 480, a chunk measured at 5000 still goes
    // to 4800, while one measured at 5400 is placed there and leaves a gap of 600 frames.
    const bool onTime =
        joiningNext_ && std::abs(measured - *joiningNext_) <= parameters_.replaceThresholdFrames;
    std::int64_t start = onTime ? *joiningNext_ : measured;
    const auto frames = static_cast<std::int64_t>(samples.size() / kChannels);
    // Moved on before late frames are cut off, so a chunk that is late as a whole still advances
    // the count.
    joiningNext_ = start + frames;
    if (!onTime && !joining_.empty() && joining_.back().end() > start) {
        // Placed afresh earlier than the last frames went: those were laid
        // on the old placement and give way.
        auto& back = joining_.back();
        // If the last segment spans 1000 to 1480 and the new start is 1200, 200 frames stay and
        // 280 are dropped.
        const std::int64_t keep = std::max<std::int64_t>(start - back.start, 0);
        droppedJoiningFrames_ += static_cast<std::uint64_t>(back.end() - back.start - keep);
        back.samples.resize(static_cast<std::size_t>(keep) * kChannels);
        if (back.samples.empty()) joining_.pop_back();
    }
    // Frames whose place already went out came too late for it.
    if (start < emittedUpTo_) {
        const std::int64_t late = std::min(emittedUpTo_ - start, frames);
        droppedJoiningFrames_ += static_cast<std::uint64_t>(late);
        samples.erase(samples.begin(),
                      samples.begin() + static_cast<std::ptrdiff_t>(late * kFrameSamples));
        start += late;
        if (samples.empty()) return;
    }
    if (!joining_.empty() && joining_.back().end() == start) {
        auto& back = joining_.back().samples;
        back.insert(back.end(), samples.begin(), samples.end());
    } else {
        joining_.push_back({start, std::move(samples)});
    }
    trimJoining();
}

void ProgramAudioTapMixer::trimJoining() {
    // What went out was mixed; past the bound the oldest is dropped.
    const std::int64_t bound =
        joining_.empty() ? 0 : joining_.back().end() - parameters_.maximumJoiningAheadFrames;
    while (!joining_.empty()) {
        auto& front = joining_.front();
        // Everything before this index goes, whether already sent out or over the limit.
        const std::int64_t from = std::max(emittedUpTo_, bound);
        if (front.start >= from) break;
        const std::int64_t to = std::min(from, front.end());
        // Only frames not yet sent out count as dropped. With 1000 sent, a limit at 1200 and a
        // segment starting at 900, 300 frames go but 200 are counted.
        if (to > emittedUpTo_) {
            droppedJoiningFrames_ +=
                static_cast<std::uint64_t>(to - std::max(front.start, emittedUpTo_));
        }
        if (to >= front.end()) {
            joining_.pop_front();
            continue;
        }
        front.samples.erase(front.samples.begin(),
                            front.samples.begin() +
                                static_cast<std::ptrdiff_t>((to - front.start) * kFrameSamples));
        front.start = to;
    }
}

std::vector<CapturedProgramAudioChunk> ProgramAudioTapMixer::emitReady() {
    std::vector<CapturedProgramAudioChunk> out;
    while (!leading_.empty()) {
        const Leading& front = leading_.front();
        const std::int64_t end = front.start + front.chunk.frameCount;
        const bool covered = joiningEnded_ || (joiningNext_ && *joiningNext_ >= end);
        // The wait includes the front chunk itself. With 480-frame chunks and a limit of 2400,
        // five chunks wait, and the sixth makes 2880 and releases the first.
        if (!covered && leadingFrames_ - front.start <= parameters_.maximumWaitFrames) break;
        out.push_back(mixed(front));
        // Set after mixing and before trimming: trimming forgets joining frames below this mark,
        // and the mix still needs them.
        emittedUpTo_ = end;
        leading_.pop_front();
        trimJoining();
    }
    return out;
}

CapturedProgramAudioChunk ProgramAudioTapMixer::mixed(const Leading& leading) {
    const std::int64_t end = leading.start + leading.chunk.frameCount;
    std::vector<std::int16_t> samples;
    for (const auto& segment : joining_) {
        const std::int64_t from = std::max(segment.start, leading.start);
        const std::int64_t to = std::min(segment.end(), end);
        if (from >= to) continue;
        // Empty means no overlap so far, so a chunk that no segment touches is returned unchanged
        // below.
        if (samples.empty()) {
            samples = samplesOf(leading.chunk);
            // Pads with silence when the chunk's bytes hold fewer frames than it states, so the
            // indexing below stays in range.
            samples.resize(static_cast<std::size_t>(leading.chunk.frameCount) * kChannels);
        }
        for (std::int64_t frame = from; frame < to; ++frame) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                const auto out = static_cast<std::size_t>(frame - leading.start) * kChannels + c;
                const auto in = static_cast<std::size_t>(frame - segment.start) * kChannels + c;
                samples[out] = saturated(std::int32_t{samples[out]} + segment.samples[in]);
            }
        }
    }
    if (samples.empty()) return leading.chunk;
    Bytes pcm(samples.size() * 2);
    std::memcpy(pcm.data(), samples.data(), pcm.size());
    return CapturedProgramAudioChunk::make(std::move(pcm), leading.chunk.frameCount,
                                           leading.chunk.presentationTimeNanoseconds);
}

}  // namespace quorvel
