/*
 * Decides whether a group is simple enough to skip channel roles.
 */
#include "core/audio/program_audio_remote_rendering.hpp"

namespace quorvel {

std::optional<std::vector<ProgramAudioRemoteRenderingAssignment>>
ProgramAudioRemoteRenderingPolicy::assignments(const std::vector<DeviceID>& remoteReceivers,
                                               bool includesMacLocalSpeaker) {
    // An empty list is turned away here too, so front() below has an element.
    if (includesMacLocalSpeaker || remoteReceivers.size() != 1) return std::nullopt;
    return std::vector<ProgramAudioRemoteRenderingAssignment>{
        {remoteReceivers.front(), {1.0, 1.0}, std::nullopt}};
}

}  // namespace quorvel
