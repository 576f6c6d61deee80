#pragma once

#include <string>
#include <vector>

#include "app/presenters/program_audio_presenter.hpp"
#include "app/presenters/program_audio_skin_recommendation.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

class ProgramAudioController;
struct HostPublishedState;

// The audio page's speaker group as one value: the layout card, one row per
// output, sorted as the page lists them, and the group-skin block.
struct ProgramAudioSpeakerGroup {
    std::string title;
    std::string detail;
    std::vector<ProgramAudioSpeakerRow> rows;
    ProgramAudioSkinRecommendationBlock skinRecommendation{};
};

// While a session has configurations, a row per configured receiver (its
// role and recovery phase in the group) plus the computer's own channel;
// otherwise a row per output with the roles the group would get. Main actor.
ProgramAudioSpeakerGroup programAudioSpeakerGroup(const ProgramAudioController& audio,
                                                  const HostPublishedState& state,
                                                  const DeviceID& hostID);

}  // namespace quorvel
