#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/support/bytes.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class PlayedBlockOutcome { played, late, concealed };

QUORVEL_ENUM_NAMES(PlayedBlockOutcome, "played", "late", "concealed");

// One block as the simulated receiver placed it.
struct PlayedBlock {
    std::uint64_t sequence = 0;
    std::uint64_t hostNanoseconds = 0;      // the packet's presentation time
    std::uint64_t receiverNanoseconds = 0;  // the same instant on the receiver's clock
    std::uint64_t wavFrame = 0;             // where its first frame lies in the record
    std::uint32_t frameCount = 0;
    PlayedBlockOutcome outcome = PlayedBlockOutcome::played;

    bool operator==(const PlayedBlock&) const = default;
};

// What the simulated receiver played, as a 48 kHz stereo 16-bit timeline
// that starts at the first block's receiver-clock instant and runs at the
// nominal rate (the playback rate stays 1.0). Each block lies at the frame
// its host presentation time gives on that timeline, so consecutive blocks
// are contiguous and a block that never arrived, or arrived too late, is
// silence. Written as a WAV (libsndfile) with a sidecar of one line per block:
// sequence, host ns, receiver ns, WAV frame, outcome. Plain value.
class ProgramAudioPlayRecord {
public:
    // Places a block; blocks before the timeline's start are not recorded.
    void place(PlayedBlock block, ByteView pcm);

    const std::vector<PlayedBlock>& blocks() const { return blocks_; }
    // Interleaved samples of the timeline so far.
    const std::vector<std::int16_t>& samples() const { return samples_; }
    std::uint64_t frameCount() const { return samples_.size() / 2; }

    // Writes `path` and `path` + ".blocks".
    std::error_code write(const std::string& path) const;

private:
    std::optional<std::uint64_t> originHostNanoseconds_;
    std::vector<PlayedBlock> blocks_;
    std::vector<std::int16_t> samples_;
};

}  // namespace quorvel
