#pragma once

#include <map>
#include <optional>

#include "core/audio/program_audio_configuration.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"
#include "core/surround/surround_channel_role.hpp"

namespace quorvel {

class ProgramAudioGroupLayout;
class ProgramAudioMediaRoad;
class ProgramAudioMixer;
struct ProgramAudioContext;

// The user's channel roles and how a running group takes them: moving a role
// to another output, and applying the current roles, trims and distances to
// the playing group in one step (new configurations, a new plan, one update
// per receiver, a fresh recovery state, the computer's own channel restarted
// when its part changed). Holds no state of its own: the roles live in the
// published state, the rest in the running group. Main actor only.
class ProgramAudioRoles {
public:
    ProgramAudioRoles(ProgramAudioContext& context, const ProgramAudioGroupLayout& layout,
                      ProgramAudioMediaRoad& road, const ProgramAudioMixer& mixer);
    ProgramAudioRoles(const ProgramAudioRoles&) = delete;
    ProgramAudioRoles& operator=(const ProgramAudioRoles&) = delete;

    void setProgramAudioChannelRole(SurroundChannelRole role, const DeviceID& device);
    void resetProgramAudioChannelRoles();
    void applyProgramAudioTimingChange();
    std::optional<std::map<DeviceID, ProgramAudioConfiguration>>
    programAudioConfigurationsForTimingChange(const Uuid& sessionID) const;

private:
    void replaceProgramAudioRecoveryCoordinator(
        const Uuid& sessionID, const std::map<DeviceID, ProgramAudioConfiguration>& configurations);

    ProgramAudioContext& context_;
    const ProgramAudioGroupLayout& layout_;
    ProgramAudioMediaRoad& road_;
    const ProgramAudioMixer& mixer_;
};

}  // namespace quorvel
