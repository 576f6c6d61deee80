#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/program_audio/receiver_request_coalescer.hpp"
#include "core/audio/program_audio_skin_group_policy.hpp"
#include "core/skin/material_skin_recommendation.hpp"
#include "core/skin/program_audio_visual_level.hpp"
#include "core/skin/speaker_skin_group.hpp"
#include "core/skin/speaker_skin_style.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

struct ProgramAudioContext;

// The speakers' skins kept in step over the group: each member learns its
// group, a receiver's pick goes to every member or to none, and the
// computer's own sound is analysed for a skin the user may apply to all.
// Main actor only.
class ProgramAudioSkins {
public:
    explicit ProgramAudioSkins(ProgramAudioContext& context);
    ProgramAudioSkins(const ProgramAudioSkins&) = delete;
    ProgramAudioSkins& operator=(const ProgramAudioSkins&) = delete;

    // The computer's own speaker never wears a skin.
    std::vector<DeviceID> speakerSkinGroupReceiverIDs() const;
    void sendSpeakerSkinGroupContext();
    void handleSpeakerSkinGroupSelectionRequest(const SpeakerSkinGroupSelectionRequest& request,
                                                const DeviceID& sender);
    void resetProgramAudioSkinAnalysis();
    void analyzeProgramAudioLevel(const ProgramAudioVisualLevel& level);
    std::optional<std::string> recommendedSpeakerSkinTitle() const;
    void applyRecommendedSpeakerSkin();
    // The number of receivers the skin was sent to: all members or none.
    std::size_t applySpeakerSkinToGroup(SpeakerSkinStyle skin, const Uuid& requestID,
                                        std::optional<std::uint16_t> transitionMilliseconds);
    // The analysis reset of a stop; the request table goes with the host.
    void endSpeakerSkinSession();
    // A member left: its request goes, the others learn the new count.
    void speakerSkinReceiverEnded(const DeviceID& receiver);
    // Hands a level report of the analyzer to the main actor.
    void installSpeakerSkinLevelHandler();

private:
    // A receiver's accepted request, sent to the group if it still holds.
    void applySpeakerSkinRequest(const SpeakerSkinGroupSelectionRequest& request,
                                 const DeviceID& sender);
    ProgramAudioSkinGroupPolicy::SelectionRequestDecision decideSpeakerSkinRequest(
        const SpeakerSkinGroupSelectionRequest& request, const DeviceID& sender,
        std::optional<Uuid> mostRecentRequestID) const;

    ProgramAudioContext& context_;
    MaterialSkinAnalysisAccumulator skinAnalysis_;
    std::optional<double> lastSkinAnalysisUptime_;
    std::optional<double> lastSkinEvaluationUptime_;
    std::map<DeviceID, Uuid> mostRecentSpeakerSkinRequestIDByReceiver_;
    // Each receiver's skin requests, spaced out.
    ReceiverRequestCoalescer speakerSkinRequests_;
};

}  // namespace quorvel
