/*
 * Defaulted here, so a copy owns its own strings, lists and mode map and stays as it was when the
 * model moves on.
 */
#include "app/model/host_window_audio_snapshot.hpp"

namespace quorvel {

HostWindowAudioSnapshot::HostWindowAudioSnapshot() = default;
HostWindowAudioSnapshot::HostWindowAudioSnapshot(const HostWindowAudioSnapshot&) = default;
HostWindowAudioSnapshot::HostWindowAudioSnapshot(HostWindowAudioSnapshot&&) noexcept = default;
HostWindowAudioSnapshot& HostWindowAudioSnapshot::operator=(const HostWindowAudioSnapshot&) =
    default;
HostWindowAudioSnapshot& HostWindowAudioSnapshot::operator=(HostWindowAudioSnapshot&&) noexcept =
    default;
HostWindowAudioSnapshot::~HostWindowAudioSnapshot() = default;
// Reaches into each assignment's channelGain, so a NaN gain makes a snapshot unequal even to
// itself.
bool HostWindowAudioSnapshot::operator==(const HostWindowAudioSnapshot&) const = default;

}  // namespace quorvel
