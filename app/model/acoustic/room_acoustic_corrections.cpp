/*
 * Turns the result of a room measurement into proposals the user can approve or reject, and keeps
 * the approved corrections for program audio to fetch. measurementCompleted fills the measured
 * nodes, the reviews and the pending list together; approving, rejecting, moving or removing a
 * speaker then takes its proposal off that list. An approval lives in two maps, one with the
 * authorization and one with its device session, which are written and erased in pairs. Changes
 * reach the rest of the model through the delegate's publish, called once the members agree with
 * each other.
 */
#include "app/model/acoustic/room_acoustic_corrections.hpp"

#include <algorithm>
#include <utility>

#include "core/room/adaptive_acoustic_correction_error.hpp"

namespace quorvel {

namespace {

constexpr const char* kNothingToApprove =
    "승인할 룸 EQ 제안이 없는 기기입니다. 먼저 룸 측정을 하세요.";
constexpr const char* kNothingToReject = "거절할 룸 EQ 제안이 없는 기기입니다.";
constexpr const char* kNothingPending = "승인을 기다리는 룸 EQ 제안이 없습니다.";

}  // namespace

// Approvals stay, so a correction approved earlier can still be fetched while the new measurement
// runs. The shown review also keeps its last state.
void RoomAcousticCorrections::beginMeasurement() {
    measured_.clear();
    reviews_.clear();
    pending_.clear();
    publish();
}

void RoomAcousticCorrections::measurementCompleted(
    const std::map<DeviceID, SpeakerNode>& nodes,
    const std::vector<AdaptiveAcousticCorrectionProposal>& proposals) {
    // Built in locals because present may throw: the members are replaced only after the last
    // proposal was accepted. Two proposals for one speaker would leave a single review, that of
    // the later one.
    std::map<DeviceID, AdaptiveAcousticCorrectionReviewSession> reviews;
    for (const auto& proposal : proposals) {
        AdaptiveAcousticCorrectionReviewSession review;
        review.present(proposal);
        reviews.insert_or_assign(proposal.speakerDeviceID, std::move(review));
    }
    AdaptiveAcousticCorrectionReviewSession shown = review_;
    if (!proposals.empty()) shown.present(proposals.front());
    measured_ = nodes;
    reviews_ = std::move(reviews);
    pending_ = proposals;
    review_ = std::move(shown);
    publish();
}

const AdaptiveAcousticCorrectionProposal* RoomAcousticCorrections::pendingProposal(
    const DeviceID& speaker) const {
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const auto& proposal) {
        return proposal.speakerDeviceID == speaker;
    });
    return found == pending_.end() ? nullptr : &*found;
}

void RoomAcousticCorrections::removeProposal(const DeviceID& speaker) {
    std::erase_if(pending_,
                  [&](const auto& proposal) { return proposal.speakerDeviceID == speaker; });
}

void RoomAcousticCorrections::showNext(const AdaptiveAcousticCorrectionReviewSession& decided) {
    review_ = decided;
    if (!pending_.empty()) review_.present(pending_.front());
}

std::string RoomAcousticCorrections::approve(const DeviceID& speaker) {
    auto review = reviews_.find(speaker);
    auto measured = measured_.find(speaker);
    // A second approve of the same speaker ends here, because the first one took its proposal off
    // the list.
    if (!pendingProposal(speaker) || review == reviews_.end() || measured == measured_.end()) {
        return kNothingToApprove;
    }
    const std::string name = delegate_.displayName(speaker);
    const std::optional<Uuid> session = delegate_.currentSessionID(speaker);
    if (!session) return name + "의 연결이 끊겨 룸 EQ 제안을 승인하지 않았습니다.";
    // The proposal describes the speaker where it stood when measured; one
    // moved since then would get a correction for another place.
    SpeakerNode node = measured->second;
    // Measured at revision 3 and since moved to 4, the node is given 4, and the review checks the
    // proposal against that.
    node.placementRevision = delegate_.placementRevision(speaker);
    // Decided on a copy, so a refusal by exception leaves the stored review, the pending proposal
    // and an earlier approval as they were.
    AdaptiveAcousticCorrectionReviewSession decided = review->second;
    try {
        const AuthorizedAdaptiveAcousticCorrection authorization = decided.approve(node, true);
        authorized_.insert_or_assign(speaker, authorization);
        authorizedSessionIDs_.insert_or_assign(speaker, *session);
    } catch (const AdaptiveAcousticCorrectionError&) {
        return name +
               "의 배치가 측정 뒤에 바뀌어 룸 EQ 제안을 승인하지 않았습니다. 다시 측정하세요.";
    }
    review->second = decided;
    removeProposal(speaker);
    showNext(decided);
    publish();
    return name + "의 룸 EQ 제안을 승인했습니다.";
}

std::string RoomAcousticCorrections::reject(const DeviceID& speaker) {
    auto review = reviews_.find(speaker);
    // Turning a proposal down needs neither a measured node nor a device session, so a
    // disconnected speaker's proposal can still be rejected.
    if (!pendingProposal(speaker) || review == reviews_.end()) return kNothingToReject;
    review->second.reject();
    removeProposal(speaker);
    showNext(review->second);
    publish();
    return delegate_.displayName(speaker) + "의 룸 EQ 제안을 사용하지 않고 Flat 상태를 유지합니다.";
}

std::string RoomAcousticCorrections::approveAll() {
    if (pending_.empty()) return kNothingPending;
    // The ids are copied out first because approve erases from pending_, which would invalidate
    // both the iteration and a reference to an id inside it. rejectAll does the same.
    std::vector<DeviceID> speakers;
    for (const auto& proposal : pending_) speakers.push_back(proposal.speakerDeviceID);
    // Every speaker's own answer: a refusal of one stays visible beside the
    // approval of the next.
    std::string text;
    for (const DeviceID& speaker : speakers) {
        if (!text.empty()) text += ' ';
        text += approve(speaker);
    }
    return text;
}

std::string RoomAcousticCorrections::rejectAll() {
    if (pending_.empty()) return kNothingPending;
    std::vector<DeviceID> speakers;
    for (const auto& proposal : pending_) speakers.push_back(proposal.speakerDeviceID);
    std::string text;
    for (const DeviceID& speaker : speakers) {
        if (!text.empty()) text += ' ';
        text += reject(speaker);
    }
    return text;
}

bool RoomAcousticCorrections::hasValidAuthorizedRoomCorrection(const DeviceID& speaker) const {
    if (!authorized_.contains(speaker)) return false;
    const std::optional<Uuid> session = delegate_.currentSessionID(speaker);
    auto bound = authorizedSessionIDs_.find(speaker);
    // An approval given in an earlier session fails this comparison: it remains in the map but is
    // not handed out.
    return session && bound != authorizedSessionIDs_.end() && bound->second == *session;
}

std::optional<ProgramAudioRoomCorrection> RoomAcousticCorrections::programAudioRoomCorrection(
    const DeviceID& speaker) const {
    if (!hasValidAuthorizedRoomCorrection(speaker)) return std::nullopt;
    const auto& authorization = authorized_.at(speaker);
    return ProgramAudioRoomCorrection{authorization.proposalRevision,
                                      authorization.legacyFiveBandProjection,
                                      kTransitionMilliseconds};
}

void RoomAcousticCorrections::removeReceiver(const DeviceID& receiver) {
    measured_.erase(receiver);
    reviews_.erase(receiver);
    removeProposal(receiver);
    authorized_.erase(receiver);
    authorizedSessionIDs_.erase(receiver);
    publish();
}

void RoomAcousticCorrections::speakerMoved(const DeviceID& speaker,
                                           std::uint64_t placementRevision) {
    // The approval goes without comparing revisions, so callers must report only real moves.
    const bool hadApproval = authorized_.erase(speaker) > 0;
    authorizedSessionIDs_.erase(speaker);
    bool reviewChanged = false;
    auto review = reviews_.find(speaker);
    auto measured = measured_.find(speaker);
    if (review != reviews_.end() && measured != measured_.end()) {
        // Worked out before showNext can overwrite review_. The shown review counts as this
        // speaker's whether it holds the proposal or the approval.
        const auto& shownProposal = review_.proposal();
        const auto& shownApproval = review_.authorization();
        const bool shown = (shownProposal && shownProposal->speakerDeviceID == speaker) ||
                           (shownApproval && shownApproval->speakerDeviceID == speaker);
        SpeakerNode node = measured->second;
        node.placementRevision = placementRevision;
        if (!review->second.remainsValid(node)) {
            reviewChanged = true;
            // A proposal for the old place must not wait for approval.
            removeProposal(speaker);
            if (shown) showNext(review->second);
        }
    }
    // A move that affects neither an approval nor a review publishes nothing.
    if (hadApproval || reviewChanged) publish();
}

void RoomAcousticCorrections::discardAll() {
    authorized_.clear();
    authorizedSessionIDs_.clear();
    measured_.clear();
    reviews_.clear();
    pending_.clear();
    // Unlike beginMeasurement, this drops the approvals and resets the shown review, so
    // programAudioRoomCorrection has nothing left to return.
    review_ = AdaptiveAcousticCorrectionReviewSession{};
    publish();
}

void RoomAcousticCorrections::publish() const {
    delegate_.publish(*this);
}

}  // namespace quorvel
