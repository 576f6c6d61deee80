#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/acoustic/speaker_node.hpp"
#include "core/audio/program_audio_room_correction.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/adaptive_acoustic_correction_review_session.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The host's room correction: what the last room measurement measured, the
// proposals waiting for the user and their reviews, and the corrections the
// user approved, each bound to the device session it was approved in.
// Nothing here is applied by itself: program audio asks for a speaker's
// correction at each group start, and only while its approval still holds.
//
// `publish` is told the count of approvals, the review phase and the
// pending proposals whenever they change. Main actor only.
class RoomAcousticCorrections {
public:
    // How long a receiver fades to its room correction.
    static constexpr std::uint16_t kTransitionMilliseconds = 3000;

    // What the corrections ask of the rest of the model. Main actor only.
    class Delegate {
    public:
        virtual ~Delegate() = default;

        // The `id` of the receiver's current device session; none when it
        // is not connected.
        virtual std::optional<Uuid> currentSessionID(const DeviceID& receiver) const = 0;
        // The receiver's current placement revision (1 when it has none).
        virtual std::uint64_t placementRevision(const DeviceID& receiver) const = 0;
        virtual std::string displayName(const DeviceID& receiver) const = 0;
        virtual void publish(const RoomAcousticCorrections& corrections) = 0;
    };

    // The delegate outlives the corrections.
    explicit RoomAcousticCorrections(Delegate& delegate) : delegate_(delegate) {}

    // A measurement starts: what the last one left behind goes.
    void beginMeasurement();
    // A measurement ended with these nodes and proposals (in report order):
    // one review per proposal, the first one presented. A proposal its
    // review refuses throws that review's error, leaving everything as it
    // was.
    void measurementCompleted(const std::map<DeviceID, SpeakerNode>& nodes,
                              const std::vector<AdaptiveAcousticCorrectionProposal>& proposals);

    // The user's approval of the speaker's pending proposal, checked against
    // the speaker's measured node at its current placement revision. The
    // result is the text for the user.
    std::string approve(const DeviceID& speaker);
    std::string reject(const DeviceID& speaker);
    // Every pending proposal in order; the last outcome's text, or the
    // refusal when none is pending.
    std::string approveAll();
    std::string rejectAll();

    // The speaker's approval still holds for the device session it is in.
    bool hasValidAuthorizedRoomCorrection(const DeviceID& speaker) const;
    // Its five-band projection for program audio, while the approval holds.
    std::optional<ProgramAudioRoomCorrection> programAudioRoomCorrection(
        const DeviceID& speaker) const;

    // The user disconnected the receiver: its entries go.
    void removeReceiver(const DeviceID& receiver);
    // The speaker was moved to `placementRevision`: an approval bound to the
    // old placement no longer describes the room, so it goes and its review
    // is checked against the new placement.
    void speakerMoved(const DeviceID& speaker, std::uint64_t placementRevision);
    // The model's orderly stop: every approval and every review goes.
    void discardAll();

    const std::map<DeviceID, AuthorizedAdaptiveAcousticCorrection>& authorized() const {
        return authorized_;
    }
    const std::map<DeviceID, Uuid>& authorizedSessionIDs() const { return authorizedSessionIDs_; }
    const std::map<DeviceID, SpeakerNode>& measuredSpeakers() const { return measured_; }
    const std::map<DeviceID, AdaptiveAcousticCorrectionReviewSession>& reviews() const {
        return reviews_;
    }
    const std::vector<AdaptiveAcousticCorrectionProposal>& pendingProposals() const {
        return pending_;
    }
    const AdaptiveAcousticCorrectionReviewSession& review() const { return review_; }
    int approvedCount() const { return static_cast<int>(authorized_.size()); }

private:
    const AdaptiveAcousticCorrectionProposal* pendingProposal(const DeviceID& speaker) const;
    void removeProposal(const DeviceID& speaker);
    // The published review shows `decided` until the next pending proposal
    // is presented.
    void showNext(const AdaptiveAcousticCorrectionReviewSession& decided);
    void publish() const;

    Delegate& delegate_;
    std::map<DeviceID, SpeakerNode> measured_;
    std::map<DeviceID, AdaptiveAcousticCorrectionReviewSession> reviews_;
    std::vector<AdaptiveAcousticCorrectionProposal> pending_;
    AdaptiveAcousticCorrectionReviewSession review_;
    std::map<DeviceID, AuthorizedAdaptiveAcousticCorrection> authorized_;
    std::map<DeviceID, Uuid> authorizedSessionIDs_;
};

}  // namespace quorvel
