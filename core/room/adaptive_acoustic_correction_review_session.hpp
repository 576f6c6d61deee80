#pragma once

#include <cstdint>
#include <optional>

#include "core/acoustic/speaker_node.hpp"
#include "core/room/adaptive_acoustic_correction_proposal.hpp"
#include "core/room/adaptive_acoustic_correction_review_phase.hpp"
#include "core/skin/speaker_equalizer_settings.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// A correction the user approved, valid only while the speaker keeps the
// identity, placement revision and output route recorded here. Plain value.
struct AuthorizedAdaptiveAcousticCorrection {
    Uuid proposalRevision;
    DeviceID speakerDeviceID;
    std::uint64_t placementRevision = 0;
    Bytes routeFingerprint;
    AdaptiveAcousticCorrectionCurve curve;
    // Within -6...+3 dB per band.
    SpeakerEqualizerSettings legacyFiveBandProjection;
    // 0 or negative.
    double headroomGainDB = 0;

    // Throws AdaptiveAcousticCorrectionError: userApprovalRequired without
    // the user's approval, contextChanged when the proposal's flags or its
    // speaker context no longer hold for `speaker`.
    static AuthorizedAdaptiveAcousticCorrection authorize(
        const AdaptiveAcousticCorrectionProposal& proposal, const SpeakerNode& speaker,
        bool userApproved);

    bool operator==(const AuthorizedAdaptiveAcousticCorrection&) const = default;
};

enum class AdaptiveAcousticCorrectionInvalidationReason {
    speakerChanged,
    placementChanged,
    outputRouteChanged,
    applicationRestarted,
};

QUORVEL_ENUM_NAMES(AdaptiveAcousticCorrectionInvalidationReason, "speakerChanged",
                   "placementChanged", "outputRouteChanged", "applicationRestarted");

// What a review amounts to, in counts only: no identity, measurement or
// audio leaves in it.
struct PrivacySafeAcousticCorrectionReviewDiagnostic {
    AdaptiveAcousticCorrectionReviewPhase phase = AdaptiveAcousticCorrectionReviewPhase::idle;
    int measuredBandCount = 0;
    int correctedBandCount = 0;
    int suppressedBandCount = 0;
    bool rawAudioStored = false;
    bool automaticApplicationAllowed = false;

    bool operator==(const PrivacySafeAcousticCorrectionReviewDiagnostic&) const = default;
};

// The review of one speaker's correction proposal: presented, approved,
// rejected, or invalidated when the speaker, its placement or its route
// changed or the application restarted. A refused step changes nothing.
// Plain value; its owner serialises the calls.
class AdaptiveAcousticCorrectionReviewSession {
public:
    using Phase = AdaptiveAcousticCorrectionReviewPhase;

    Phase phase() const { return phase_; }
    const std::optional<AdaptiveAcousticCorrectionProposal>& proposal() const { return proposal_; }
    const std::optional<AuthorizedAdaptiveAcousticCorrection>& authorization() const {
        return authorization_;
    }
    const std::optional<AdaptiveAcousticCorrectionInvalidationReason>& invalidationReason() const {
        return invalidationReason_;
    }

    // From any phase, once the proposal passes its own check (whose error
    // is thrown).
    void present(const AdaptiveAcousticCorrectionProposal& proposal);
    // invalidContext unless awaiting approval; then the authorization's own
    // checks.
    AuthorizedAdaptiveAcousticCorrection approve(const SpeakerNode& speaker, bool userApproved);
    void reject();
    // Whether the reviewed context still is `speaker`'s; the first mismatch
    // invalidates the review. A session without a context answers whether
    // it is idle.
    bool remainsValid(const SpeakerNode& speaker);
    void invalidateAfterApplicationRestart();
    PrivacySafeAcousticCorrectionReviewDiagnostic diagnostic() const;

    bool operator==(const AdaptiveAcousticCorrectionReviewSession&) const = default;

private:
    void invalidate(AdaptiveAcousticCorrectionInvalidationReason reason);

    Phase phase_ = Phase::idle;
    std::optional<AdaptiveAcousticCorrectionProposal> proposal_;
    std::optional<AuthorizedAdaptiveAcousticCorrection> authorization_;
    std::optional<AdaptiveAcousticCorrectionInvalidationReason> invalidationReason_;
};

QUORVEL_JSON_DECLARE(AuthorizedAdaptiveAcousticCorrection);
QUORVEL_JSON_DECLARE(PrivacySafeAcousticCorrectionReviewDiagnostic);

}  // namespace quorvel
