/*
 * Takes a room-correction proposal from presentation to an authorization and drops it once the
 * speaker no longer matches. Presenting stores a checked copy, approving compares that copy with
 * the live speaker node and derives the equalizer projection and headroom from its curve, and
 * later checks compare the same three context values again. The session's state is a phase and
 * three optionals that change together, so an approval needs a presentation before it.
 */
#include "core/room/adaptive_acoustic_correction_review_session.hpp"

#include <cmath>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/support/json_fields.hpp"

namespace quorvel {

namespace {

using Case = AdaptiveAcousticCorrectionErrorCase;
using Reason = AdaptiveAcousticCorrectionInvalidationReason;
using Phase = AdaptiveAcousticCorrectionReviewPhase;

[[noreturn]] void fail(Case c) {
    throw AdaptiveAcousticCorrectionError(c);
}

// Magnitude in dB that a gain must exceed to count as corrected; 0.0000005 left over from rounding
// does not, -0.5 does.
constexpr double kCorrectedGainDB = 0.000001;

// Holds references to the ID and the fingerprint, so it must not outlive the proposal or
// authorization behind them; it is built as a temporary inside each firstMismatch call.
struct BoundContext {
    const DeviceID& speakerDeviceID;
    std::uint64_t placementRevision;
    const Bytes& routeFingerprint;
};

// The order decides which reason is reported: a new placement together with a new route gives
// placementChanged.
std::optional<Reason> firstMismatch(const BoundContext& bound, const SpeakerNode& speaker) {
    if (bound.speakerDeviceID != speaker.deviceID) return Reason::speakerChanged;
    if (bound.placementRevision != speaker.placementRevision) return Reason::placementChanged;
    if (bound.routeFingerprint != speaker.routeFingerprint) return Reason::outputRouteChanged;
    return std::nullopt;
}

}  // namespace

AuthorizedAdaptiveAcousticCorrection AuthorizedAdaptiveAcousticCorrection::authorize(
    const AdaptiveAcousticCorrectionProposal& proposal, const SpeakerNode& speaker,
    bool userApproved) {
    if (!userApproved) fail(Case::userApprovalRequired);
    // A proposal that waives approval or allows automatic application is refused even when the
    // user did approve.
    if (!proposal.requiresUserApproval || proposal.automaticApplicationAllowed) {
        fail(Case::contextChanged);
    }
    if (firstMismatch(
            {proposal.speakerDeviceID, proposal.placementRevision, proposal.routeFingerprint},
            speaker)) {
        fail(Case::contextChanged);
    }
    // The values are positional and must follow the field order of the struct. Projection and
    // headroom come from the same curve: a largest gain of 2 dB gives a headroom of -2 dB.
    return {proposal.revision,
            proposal.speakerDeviceID,
            proposal.placementRevision,
            proposal.routeFingerprint,
            proposal.curve,
            proposal.curve.legacyFiveBandProjection(),
            proposal.curve.headroomGainDB()};
}

void AdaptiveAcousticCorrectionReviewSession::present(
    const AdaptiveAcousticCorrectionProposal& proposal) {
    // Runs before the first assignment, so a proposal that fails its check leaves the current
    // review as it was.
    proposal.validate();
    phase_ = Phase::awaitingUserApproval;
    proposal_ = proposal;
    authorization_.reset();
    invalidationReason_.reset();
}

AuthorizedAdaptiveAcousticCorrection AdaptiveAcousticCorrectionReviewSession::approve(
    const SpeakerNode& speaker, bool userApproved) {
    if (phase_ != Phase::awaitingUserApproval || !proposal_) fail(Case::invalidContext);
    // Throws before anything is stored, so after a refusal the session still awaits approval and
    // can be asked again. The proposal stays stored after success, which keeps remainsValid() and
    // diagnostic() working on it.
    auto authorization =
        AuthorizedAdaptiveAcousticCorrection::authorize(*proposal_, speaker, userApproved);
    authorization_ = authorization;
    phase_ = Phase::authorized;
    invalidationReason_.reset();
    return authorization;
}

void AdaptiveAcousticCorrectionReviewSession::reject() {
    phase_ = Phase::rejected;
    proposal_.reset();
    authorization_.reset();
    invalidationReason_.reset();
}

bool AdaptiveAcousticCorrectionReviewSession::remainsValid(const SpeakerNode& speaker) {
    std::optional<Reason> mismatch;
    if (proposal_) {
        mismatch = firstMismatch(
            {proposal_->speakerDeviceID, proposal_->placementRevision, proposal_->routeFingerprint},
            speaker);
    } else if (authorization_) {
        mismatch =
            firstMismatch({authorization_->speakerDeviceID, authorization_->placementRevision,
                           authorization_->routeFingerprint},
                          speaker);
    } else {
        // Without a context, idle answers true, rejected and invalidated answer false.
        return phase_ == Phase::idle;
    }
    if (!mismatch) return true;
    invalidate(*mismatch);
    return false;
}

void AdaptiveAcousticCorrectionReviewSession::invalidateAfterApplicationRestart() {
    // A rejected review becomes invalidated too, while an idle one has nothing to drop and stays
    // idle.
    if (phase_ != Phase::idle) invalidate(Reason::applicationRestarted);
}

void AdaptiveAcousticCorrectionReviewSession::invalidate(Reason reason) {
    phase_ = Phase::invalidated;
    proposal_.reset();
    authorization_.reset();
    invalidationReason_ = reason;
}

PrivacySafeAcousticCorrectionReviewDiagnostic AdaptiveAcousticCorrectionReviewSession::diagnostic()
    const {
    PrivacySafeAcousticCorrectionReviewDiagnostic result;
    result.phase = phase_;
    // After a rejection or invalidation the proposal is gone, so the counts are 0 and the phase
    // alone tells what happened.
    if (proposal_) {
        result.measuredBandCount = static_cast<int>(proposal_->measurements.size());
        for (const auto& decision : proposal_->decisions) {
            // The two counts are independent: a band with a 1 dB gain and a suppression reason
            // raises both.
            if (std::fabs(decision.correctionGainDB) > kCorrectedGainDB)
                ++result.correctedBandCount;
            if (!decision.suppressionReasons.empty()) ++result.suppressedBandCount;
        }
    }
    return result;
}

QUORVEL_JSON_FIELDS(AuthorizedAdaptiveAcousticCorrection, proposalRevision, speakerDeviceID,
                    placementRevision, routeFingerprint, curve, legacyFiveBandProjection,
                    headroomGainDB)
QUORVEL_JSON_FIELDS(PrivacySafeAcousticCorrectionReviewDiagnostic, phase, measuredBandCount,
                    correctedBandCount, suppressedBandCount, rawAudioStored,
                    automaticApplicationAllowed)

}  // namespace quorvel
