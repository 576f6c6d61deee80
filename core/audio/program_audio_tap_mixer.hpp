#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/audio/captured_program_audio_chunk.hpp"

namespace quorvel {

// Mixes the two taps of the output isolation into the one stream of the
// program's sound: the leading tap (the sink that streams are moved onto)
// sets the chunks and their stamps, the joining tap (the sink new programs
// start on) is added frame by frame where its own stamps place it.
//
// Both sinks run on the server's one clock, so once placed the joining tap
// stays placed by counting frames; it is placed afresh only when its stamps
// leave that count by more than `replaceThresholdFrames` (a tap's clock
// re-anchored, the leading sink skipped time). A leading chunk waits until
// the joining tap covers it, or until more than `maximumWaitFrames` of the
// leading tap wait; joining audio that comes after its place went out is
// dropped and counted. 48 kHz stereo s16le in and out. Plain value; the
// capture queue owns it.
class ProgramAudioTapMixer {
public:
    enum class Tap { leading, joining };

    struct Parameters {
        std::int64_t maximumWaitFrames = 2400;
        std::int64_t replaceThresholdFrames = 480;
        // Joining audio held ahead of the leading tap at most (a leading tap
        // that stalled), the oldest dropped first.
        std::int64_t maximumJoiningAheadFrames = 48000;
        double sampleRate = 48000;
    };

    ProgramAudioTapMixer() = default;
    explicit ProgramAudioTapMixer(Parameters parameters) : parameters_(parameters) {}

    // Takes one chunk of `tap`; returns the leading chunks now complete, in
    // order, with the joining tap's frames added.
    std::vector<CapturedProgramAudioChunk> push(Tap tap, const CapturedProgramAudioChunk& chunk);
    // The joining tap ended: leading chunks no longer wait for it.
    std::vector<CapturedProgramAudioChunk> endJoining();
    void reset();

    std::uint64_t droppedJoiningFrames() const { return droppedJoiningFrames_; }

private:
    struct Leading {
        CapturedProgramAudioChunk chunk;
        std::int64_t start = 0;
    };
    // Joining frames laid from `start` on, in the leading tap's frame index.
    struct Segment {
        std::int64_t start = 0;
        std::vector<std::int16_t> samples;
        std::int64_t end() const { return start + static_cast<std::int64_t>(samples.size() / 2); }
    };

    void addJoining(const CapturedProgramAudioChunk& chunk);
    // The leading frame index a host instant falls on.
    std::int64_t leadingIndexAt(std::uint64_t nanoseconds) const;
    std::vector<CapturedProgramAudioChunk> emitReady();
    CapturedProgramAudioChunk mixed(const Leading& leading);
    // Forgets what went out, and joining audio past what may be held.
    void trimJoining();

    Parameters parameters_;
    std::deque<Leading> leading_;
    std::int64_t leadingFrames_ = 0;
    std::int64_t emittedUpTo_ = 0;
    // The latest leading chunk's start, as index and stamp.
    std::optional<std::pair<std::int64_t, std::uint64_t>> leadingReference_;
    std::deque<Segment> joining_;
    // Where the next joining frame goes when it comes on time.
    std::optional<std::int64_t> joiningNext_;
    // Joining chunks that came before any leading one, placed on its first.
    std::vector<CapturedProgramAudioChunk> unplaced_;
    bool joiningEnded_ = false;
    std::uint64_t droppedJoiningFrames_ = 0;
};

}  // namespace quorvel
