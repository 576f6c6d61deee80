#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/audio/program_audio_playback_state.hpp"
#include "core/audio/program_audio_status.hpp"
#include "core/skin/speaker_skin_style.hpp"

namespace quorvel {

// Where the seconds of the faults and of the user's actions count from.
enum class SimulatedProgramAudioTimetable {
    // Faults from the channel's first `start`, actions from its first block.
    session,
    // Both from the first block it played aloud: a demo or test times
    // them against the program it plays, whatever the group did before.
    tone,
};

// From the receiver's clock reaching a block's instant to its sound, unless
// a receiver is told otherwise.
inline constexpr double kSimulatedOutputLatencyMilliseconds = 10;

// A misbehaviour the simulated receiver puts on, for tests and demos of the
// host's recovery. `afterSeconds` counts from the channel's first `start`;
// `times` bounds how often it strikes (unbounded when absent).
//   underrun      each health report from then on counts one more underrun
//   concealment   each health report from then on conceals the next four
//                 blocks that arrive (a burst of loss)
//   failed        reports `failed` with `reason` and stops its playout
//                 (once unless `times` says otherwise)
//   withholdAck   applies the calibrations that arrive from then on but
//                 never acknowledges them
// Text form, as the binary takes it: KIND[,after=SECONDS][,times=N]
// [,reason=FAILURE], KIND one of underrun, concealment, failed, withhold-ack.
struct SimulatedProgramAudioFault {
    enum class Kind { underrun, concealment, failed, withholdAck };

    Kind kind = Kind::underrun;
    double afterSeconds = 0;
    std::optional<std::uint32_t> times;
    ProgramAudioFailure reason = ProgramAudioFailure::playbackFailed;

    static std::optional<SimulatedProgramAudioFault> parse(std::string_view text);
    bool operator==(const SimulatedProgramAudioFault&) const = default;
};

// Something the receiver's user does on it, `atSeconds` after the group
// first played there: asks the group to pause or play, moves the group
// volume, or picks a skin for the whole group.
// Text form: pause@S, play@S, volume=V@S (V in 0...1), skin=STYLE@S.
struct SimulatedRemoteAction {
    struct GroupVolume {
        double volume = 1;
        bool operator==(const GroupVolume&) const = default;
    };

    double atSeconds = 0;
    std::variant<ProgramAudioPlaybackState, GroupVolume, SpeakerSkinStyle> request;

    static std::optional<SimulatedRemoteAction> parse(std::string_view text);
    bool operator==(const SimulatedRemoteAction&) const = default;
};

}  // namespace quorvel
