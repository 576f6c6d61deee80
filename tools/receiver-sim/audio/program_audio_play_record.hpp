#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/audio/program_audio_configuration.hpp"
#include "core/support/bytes.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

// `cut`: placed in time but never heard, because the playout paused, stopped,
// failed or began anew before its instant.
enum class PlayedBlockOutcome { played, late, concealed, cut };

QUORVEL_ENUM_NAMES(PlayedBlockOutcome, "played", "late", "concealed", "cut");

// One block as the simulated receiver placed it.
struct PlayedBlock {
    std::uint64_t sequence = 0;
    std::uint64_t hostNanoseconds = 0;      // the packet's presentation time
    std::uint64_t receiverNanoseconds = 0;  // the same instant on the receiver's clock
    std::uint64_t wavFrame = 0;             // where its first frame lies in the record
    std::uint32_t frameCount = 0;
    PlayedBlockOutcome outcome = PlayedBlockOutcome::played;
    // When the block is heard, in true (monotonic) time: its receiver-clock
    // instant mapped back through the receiver's own offset and drift, plus
    // the receiver's output latency. Two receivers' true instants compare.
    std::uint64_t trueNanoseconds = 0;
    // A fingerprint of the program's samples it carried (0 without any):
    // every receiver of a group gets the same block of the program with the
    // same one, whatever its sequence and presentation time, so two
    // receivers' records tell which blocks were the same.
    std::uint64_t content = 0;
    // When its packet arrived, in true time; 0 for a block that never did
    // (a lost one's concealed place). How long before it was heard is the
    // lead the host gave it, less its way here, plus the output latency.
    std::uint64_t arrivedNanoseconds = 0;

    bool operator==(const PlayedBlock&) const = default;
};

// How a receiver's two outputs are made from the stereo source. A receiver
// with a channel role is one speaker of the group: both outputs carry its
// channel, left gain × left + right gain × right. A receiver without a role
// plays the stereo as it is, each side scaled by its gain. The volume scales
// everything.
struct ProgramAudioOutputGains {
    double leftFromLeft = 1;
    double leftFromRight = 0;
    double rightFromLeft = 0;
    double rightFromRight = 1;

    static ProgramAudioOutputGains of(const ProgramAudioConfiguration& configuration);
    bool operator==(const ProgramAudioOutputGains&) const = default;
};

// What the simulated receiver played, as a 48 kHz stereo 16-bit timeline
// that starts at the first block's receiver-clock instant and runs at the
// nominal rate (the playback rate stays 1.0). Each block lies at the frame
// its host presentation time gives on that timeline, so consecutive blocks
// are contiguous and a block that never arrived, or arrived too late, is
// silence. Written as a WAV (libsndfile) with a sidecar of one line per block:
// sequence, host ns, receiver ns, WAV frame, outcome, true ns, content, arrived
// ns ("-" for a block that never arrived); what the
// receiver was told or did between blocks (a pause, a volume change) sits
// among them as a comment line "# mark true_ns=N wav_frame=F TEXT", F being
// the timeline's frame heard at that instant ("-" before the timeline or
// without a calibration). Plain value.
class ProgramAudioPlayRecord {
public:
    static constexpr std::size_t kNotRecorded = static_cast<std::size_t>(-1);

    struct Mark {
        std::size_t beforeBlock = 0;  // the number of blocks placed before it
        std::uint64_t trueNanoseconds = 0;
        std::optional<std::uint64_t> wavFrame;
        std::string text;
        bool operator==(const Mark&) const = default;
    };

    // Places a block with its source samples (interleaved stereo 16-bit
    // little-endian) rendered through `gains`; blocks before the timeline's
    // start are not recorded. Returns the block's index, or kNotRecorded.
    std::size_t place(PlayedBlock block, ByteView pcm, const ProgramAudioOutputGains& gains = {});
    // Renders an already placed block again, for a volume or mix change that
    // reached the receiver before the block was heard.
    void rerender(std::size_t index, ByteView pcm, const ProgramAudioOutputGains& gains);
    // Silences a placed block that will not be heard after all.
    void cut(std::size_t index);

    // Notes an event at a true instant; `hostNanoseconds` is the host
    // instant the receiver was presenting then, when it knows one.
    void mark(std::string text, std::uint64_t trueNanoseconds,
              std::optional<std::uint64_t> hostNanoseconds);

    const std::vector<PlayedBlock>& blocks() const { return blocks_; }
    const std::vector<Mark>& marks() const { return marks_; }
    // Interleaved samples of the timeline so far.
    const std::vector<std::int16_t>& samples() const { return samples_; }
    std::uint64_t frameCount() const { return samples_.size() / 2; }

    // Writes `path` and `path` + ".blocks".
    std::error_code write(const std::string& path) const;

private:
    void render(const PlayedBlock& block, ByteView pcm, const ProgramAudioOutputGains& gains);

    std::optional<std::uint64_t> originHostNanoseconds_;
    std::vector<PlayedBlock> blocks_;
    std::vector<Mark> marks_;
    std::vector<std::int16_t> samples_;
};

}  // namespace quorvel
