/*
 * Checks the review that stands between a proposed room correction and its use. Helpers build one
 * speaker, one proposal and a session driven into a chosen phase, and the tests compare the
 * outcome with fixed numbers. A proposal is presented, then approved against the speaker as it is
 * at that moment, which yields an authorization; a rejection, a restart or a changed speaker ends
 * that path and drops the proposal. Sessions are compared whole with a copy taken before a refused
 * call, so a half-applied change would show.
 */
#include "core/room/adaptive_acoustic_correction_review_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/room/adaptive_acoustic_correction_error.hpp"
#include "core/room/adaptive_acoustic_correction_planner.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Band = MaterialFrequencyBand;
using Case = AdaptiveAcousticCorrectionErrorCase;
using Error = AdaptiveAcousticCorrectionError;
using Phase = AdaptiveAcousticCorrectionReviewPhase;
using Reason = AdaptiveAcousticCorrectionInvalidationReason;
using Session = AdaptiveAcousticCorrectionReviewSession;

// Device, placement revision and route fingerprint form the context an approval is tied to. The
// proposal is made from this same node, so an unedited copy matches it and a test row has to edit
// a field to cause a mismatch.
SpeakerNode speakerNode() {
    SpeakerNode node;
    node.id = test::roomUuid("51000000-0000-4000-8000-000000000001");
    node.deviceID = test::kRoomSpeaker;
    node.deviceModelIdentifier = "iPad13,4";
    node.placementRevision = 7;
    node.routeFingerprint = Bytes{0xFE, 0xED};
    node.capabilities = {60, 18000, 3, 3, std::nullopt, false, SpeakerCapabilityEvidence::measured};
    return node;
}

// lowMid lifted 1.4 dB (dip -4), highMid cut 10 dB (peak +12), high a deep
// null left alone.
AdaptiveAcousticCorrectionProposal proposal() {
    // The lift is smaller than the dip it answers, 1.4 dB for 4 dB, and the cut stops at 10 dB
    // although the peak is 12 dB.
    const std::vector<AcousticBandResponseMeasurement> measurements{
        {Band::lowMid, -4, 1, 1, 0.2, true},
        {Band::highMid, 12, 1, 1, 0.2, true},
        {Band::high, -8, 1, 1, 0.2, true},
    };
    // The fixed id source lets separate calls return equal proposals; comparing session.proposal()
    // with a newly built proposal() depends on that.
    return AdaptiveAcousticCorrectionPlanner::makeProposal(
        speakerNode(), ListenerOptimizationMode::personal, measurements,
        [] { return test::roomUuid("8E000000-0000-4000-8000-000000000001"); });
}

// Presenting has to come first for the later phases: approve() throws in an idle session, and a
// restart leaves an idle session as it was.
Session inPhase(Phase phase) {
    Session session;
    if (phase == Phase::idle) return session;
    session.present(proposal());
    if (phase == Phase::authorized) session.approve(speakerNode(), true);
    if (phase == Phase::rejected) session.reject();
    if (phase == Phase::invalidated) session.invalidateAfterApplicationRestart();
    return session;
}

// The curve and its five-band projection have different limits: the highMid cut stays at -10 dB in
// the curve but becomes -6 dB at 4 kHz, while the 1.4 dB lift passes into both unchanged. Headroom
// is the negated lift, -1.4 dB; the cut does not enter into it.
TEST(AdaptiveAcousticCorrectionReview, AuthorizationCarriesProjectionAndHeadroom) {
    const auto p = proposal();
    const auto authorization =
        AuthorizedAdaptiveAcousticCorrection::authorize(p, speakerNode(), true);
    EXPECT_EQ(authorization.proposalRevision, p.revision);
    EXPECT_EQ(authorization.curve.highMidDB, -10);
    EXPECT_NEAR(authorization.curve.lowMidDB, 1.4, 1e-12);
    EXPECT_EQ(authorization.legacyFiveBandProjection.presence4kHzDB, -6);
    EXPECT_NEAR(authorization.legacyFiveBandProjection.warmth250HzDB, 1.4, 1e-12);
    EXPECT_NEAR(authorization.headroomGainDB, -1.4, 1e-12);

    struct Row {
        const char* what;
        bool approved;
        std::function<void(AdaptiveAcousticCorrectionProposal&, SpeakerNode&)> edit;
        Case expected;
    };
    // The first row breaks two conditions at once to pin their order: missing approval is reported
    // ahead of the moved speaker. The route row flips one bit, turning FE ED into FE EC, which is
    // enough to refuse. The last two rows leave the speaker alone and spoil the proposal's own
    // flags, which is reported as a changed context too.
    const Row rows[] = {
        {"not approved though moved", false, [](auto&, auto& s) { s.placementRevision = 9; },
         Case::userApprovalRequired},
        {"moved", true, [](auto&, auto& s) { s.placementRevision = 9; }, Case::contextChanged},
        {"other speaker", true, [](auto&, auto& s) { s.deviceID = test::kRoomPhone; },
         Case::contextChanged},
        {"one route byte", true, [](auto&, auto& s) { s.routeFingerprint[1] ^= 1; },
         Case::contextChanged},
        {"automatic proposal", true, [](auto& p, auto&) { p.automaticApplicationAllowed = true; },
         Case::contextChanged},
        {"no approval flag", true, [](auto& p, auto&) { p.requiresUserApproval = false; },
         Case::contextChanged},
    };
    for (const auto& row : rows) {
        // New copies per row keep one row's edit from reaching the next.
        auto edited = p;
        auto node = speakerNode();
        row.edit(edited, node);
        EXPECT_ROOM_CASE(
            AuthorizedAdaptiveAcousticCorrection::authorize(edited, node, row.approved), Error,
            row.expected)
            << row.what;
    }
}

// Tries each operation from all five phases. The session is rebuilt before each operation, because
// the one before it has usually moved the phase.
TEST(AdaptiveAcousticCorrectionReview, SessionTransitions) {
    const Phase phases[] = {Phase::idle, Phase::awaitingUserApproval, Phase::authorized,
                            Phase::rejected, Phase::invalidated};
    for (auto phase : phases) {
        const std::string where(caseName(phase));
        // Approval only while awaiting it.
        auto session = inPhase(phase);
        const auto before = session;
        if (phase == Phase::awaitingUserApproval) {
            // A refusal for lack of consent leaves the session waiting, so the approval right
            // after it can still succeed on the same object.
            EXPECT_ROOM_CASE(session.approve(speakerNode(), false), Error,
                             Case::userApprovalRequired);
            EXPECT_EQ(session, before);
            const auto authorization = session.approve(speakerNode(), true);
            EXPECT_EQ(session.phase(), Phase::authorized);
            EXPECT_EQ(session.authorization(), authorization);
            // Approval keeps the proposal next to the authorization; rejection and invalidation
            // clear both.
            EXPECT_EQ(session.proposal(), proposal());
        } else {
            EXPECT_ROOM_CASE(session.approve(speakerNode(), true), Error, Case::invalidContext)
                << where;
            EXPECT_EQ(session, before) << where;
        }

        // Presenting restarts the review from every phase.
        session = inPhase(phase);
        session.present(proposal());
        EXPECT_EQ(session.phase(), Phase::awaitingUserApproval) << where;
        EXPECT_FALSE(session.authorization()) << where;
        EXPECT_FALSE(session.invalidationReason()) << where;

        // A proposal that fails its check changes nothing.
        session = inPhase(phase);
        const auto kept = session;
        auto bad = proposal();
        // A proposal needs its full set of decisions, unmeasured bands included, so dropping one
        // is enough to fail the check. An existing authorization must survive that failure.
        bad.decisions.pop_back();
        EXPECT_ROOM_CASE(session.present(bad), Error, Case::invalidContext) << where;
        EXPECT_EQ(session, kept) << where;

        session = inPhase(phase);
        session.reject();
        EXPECT_EQ(session.phase(), Phase::rejected) << where;
        EXPECT_FALSE(session.proposal()) << where;
        EXPECT_FALSE(session.authorization()) << where;

        session = inPhase(phase);
        session.invalidateAfterApplicationRestart();
        // An idle session has nothing to invalidate and stays equal to a new one. The other
        // phases, rejected included, end up invalidated.
        if (phase == Phase::idle) {
            EXPECT_EQ(session, Session{}) << where;
        } else {
            EXPECT_EQ(session.phase(), Phase::invalidated) << where;
            EXPECT_EQ(session.invalidationReason(), Reason::applicationRestarted) << where;
            EXPECT_FALSE(session.proposal()) << where;
        }
    }
}

// The check compares speaker, then placement, then route, and reports the first difference. Rows
// with two edits pin that order: a new device with placement 9 gives speakerChanged, not
// placementChanged.
TEST(AdaptiveAcousticCorrectionReview, RemainsValidInvalidatesOnTheFirstMismatch) {
    struct Row {
        const char* what;
        std::function<void(SpeakerNode&)> edit;
        std::optional<Reason> reason;
    };
    const Row rows[] = {
        {"unchanged", [](auto&) {}, std::nullopt},
        {"identity and placement",
         [](auto& s) {
             s.deviceID = test::kRoomPhone;
             s.placementRevision = 9;
         },
         Reason::speakerChanged},
        {"placement and route",
         [](auto& s) {
             s.placementRevision = 9;
             s.routeFingerprint = {1};
         },
         Reason::placementChanged},
        {"one route byte", [](auto& s) { s.routeFingerprint[0] ^= 1; }, Reason::outputRouteChanged},
    };
    for (auto phase : {Phase::awaitingUserApproval, Phase::authorized}) {
        for (const auto& row : rows) {
            auto session = inPhase(phase);
            auto node = speakerNode();
            row.edit(node);
            // This call is more than a query: on a mismatch it also moves the session to
            // invalidated and clears what was held, so the state is examined after it.
            const bool valid = session.remainsValid(node);
            EXPECT_EQ(valid, !row.reason) << row.what;
            if (row.reason) {
                EXPECT_EQ(session.phase(), Phase::invalidated) << row.what;
                EXPECT_EQ(session.invalidationReason(), row.reason) << row.what;
                EXPECT_FALSE(session.proposal()) << row.what;
                EXPECT_FALSE(session.authorization()) << row.what;
            } else {
                EXPECT_EQ(session.phase(), phase) << row.what;
            }
        }
    }
    // With no proposal to compare against, an idle session counts as valid. A rejected one answers
    // false even for the matching speaker, yet stays rejected instead of becoming invalidated.
    Session fresh;
    EXPECT_TRUE(fresh.remainsValid(speakerNode()));
    auto rejected = inPhase(Phase::rejected);
    const auto before = rejected;
    EXPECT_FALSE(rejected.remainsValid(speakerNode()));
    EXPECT_EQ(rejected, before);
}

// Covers two summaries of the same proposal: the diagnostic, which holds a phase, counts and
// flags, and the per-band room allowance.
TEST(AdaptiveAcousticCorrectionReview, DiagnosticCountsOnlyAndRoomAllowance) {
    Session session;
    EXPECT_EQ(session.diagnostic(), PrivacySafeAcousticCorrectionReviewDiagnostic{});
    session.present(proposal());
    session.approve(speakerNode(), true);
    // lowMid lifted, highMid cut, high a deep null; three unmeasured bands
    // are unreliable: 2 corrected, 4 suppressed.
    EXPECT_EQ(session.diagnostic(), (PrivacySafeAcousticCorrectionReviewDiagnostic{
                                        Phase::authorized, 3, 2, 4, false, false}));

    const auto p = proposal();
    const auto allowance = p.materialRoomAllowance();
    // Unmeasured bands come out as default conditions. Measured ones carry the deviation as
    // measured, so lowMid holds -4 and not its 1.4 dB correction, and the flag is set for the deep
    // null in high.
    EXPECT_EQ(allowance.subBass, MaterialRoomBandCondition{});
    EXPECT_EQ(allowance.mid, MaterialRoomBandCondition{});
    EXPECT_EQ(allowance.lowMid, (MaterialRoomBandCondition{-4, false, 1}));
    EXPECT_EQ(allowance.high, (MaterialRoomBandCondition{-8, true, 1}));
    EXPECT_EQ(allowance.calibrationRevision, p.revision);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
