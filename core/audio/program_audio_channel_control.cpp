/*
 * Builds a channel's mixer state and reduces it, together with a volume and the group's solo
 * state, to one playback gain.
 */
#include "core/audio/program_audio_channel_control.hpp"

#include <algorithm>
#include <cmath>

#include "core/support/bounds.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

QUORVEL_JSON_FIELDS(ProgramAudioChannelControl, gain, isGroupMuted, isSoloed)

ProgramAudioChannelControl ProgramAudioChannelControl::make(double gain, bool isGroupMuted,
                                                            bool isSoloed) {
    return {finiteUnitClamped(gain), isGroupMuted, isSoloed};
}

double ProgramAudioChannelControl::effectiveGain(double volume, bool anyChannelSoloed) const {
    if (!std::isfinite(gain) || !std::isfinite(volume)) return 0;
    if (isGroupMuted) return 0;
    if (anyChannelSoloed && !isSoloed) return 0;
    // The gain is clamped again because it may not have come through make: 1.5 at volume 0.5 gives
    // 0.5.
    return std::clamp(gain, 0.0, 1.0) * std::clamp(volume, 0.0, 1.0);
}

}  // namespace quorvel
