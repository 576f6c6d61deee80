#pragma once

#include <optional>
#include <vector>

#include "core/support/device_id.hpp"
#include "core/surround/distributed_speaker_channel_mix.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

struct ProgramAudioRemoteRenderingAssignment {
    DeviceID receiverID;
    DistributedSpeakerChannelMix channelMix;
    // Absent for a receiver that renders the whole signal.
    std::optional<SurroundChannelRole> channelRole;

    bool operator==(const ProgramAudioRemoteRenderingAssignment&) const = default;
};

namespace ProgramAudioRemoteRenderingPolicy {
// A single remote receiver playing without the Mac's own speaker gets the
// whole stereo signal at full gain and no role; any other group gets nothing
// (not an empty list), and the caller assigns roles as usual.
std::optional<std::vector<ProgramAudioRemoteRenderingAssignment>> assignments(
    const std::vector<DeviceID>& remoteReceivers, bool includesMacLocalSpeaker);
}  // namespace ProgramAudioRemoteRenderingPolicy

}  // namespace quorvel
