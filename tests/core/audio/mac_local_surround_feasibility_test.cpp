/*
 * Exercises the decision whether a Mac's own output may serve as an independent surround channel,
 * and the arithmetic of the silent probe that tests scheduling. Evidence gathered earlier is
 * compared with the current route and time, which gives a support level and an ordered list of
 * reasons. Authorization builds on that assessment and throws unless it is fully eligible. The
 * probe part checks argument limits, rounding and how a start time is inferred from a completion
 * time.
 */
#include "core/audio/mac_local_surround_feasibility.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/audio/mac_original_output_isolation_plan.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using R = MacLocalSurroundRejectionReason;
using Level = MacLocalSurroundSupportLevel;
using Isolation = MacOriginalOutputIsolationState;
namespace Gate = MacLocalSurroundFeasibilityGate;
namespace Probe = MacLocalSilentSchedulingProbePolicy;

constexpr std::uint64_t kHour = Gate::maximumEvidenceAgeNanoseconds;
// Far enough above zero that the row set one nanosecond before verification does not wrap the
// unsigned time.
constexpr std::uint64_t kVerified = 10'000'000'000;

MacLocalOutputRouteSnapshot route() {
    return {3, 48000, 2, 24, 32, 512, true, 77};
}

// Evidence that passes on every count for route(); the tests weaken one part of a copy to see
// which reason appears.
MacLocalSurroundFeasibilityEvidence fullEvidence() {
    return {route(), true, true, Isolation::isolatedFromTargetOutput, true, true, true, kVerified};
}

// Reasons are compared as a vector, so their order is part of the expected result as well as their
// presence.
TEST(MacLocalSurroundFeasibilityGate, GradesEvidence) {
    struct Case {
        const char* what;
        std::function<void(MacLocalSurroundFeasibilityEvidence&, MacLocalOutputRouteSnapshot&,
                           std::uint64_t&)>
            edit;
        Level level;
        std::vector<R> reasons;
    };
    // Age is inclusive at one hour, and evidence dated after the current time counts as expired. A
    // sample rate may drift by 0.5 Hz but not by 1 Hz. The mirrored level needs the remaining
    // evidence to hold: once the capture is also unverified, the result drops to unavailable.
    // Missing proofs are collected together, so the row with nothing verified lists six reasons.
    const Case cases[] = {
        {"full evidence, unchanged route",
         [](auto&, auto&, auto&) {},
         Level::independentChannelEligible,
         {}},
        {"exactly one hour old",
         [](auto&, auto&, auto& now) { now = kVerified + kHour; },
         Level::independentChannelEligible,
         {}},
        {"one nanosecond older",
         [](auto&, auto&, auto& now) { now = kVerified + kHour + 1; },
         Level::unavailable,
         {R::evidenceExpired}},
        {"from the future",
         [](auto&, auto&, auto& now) { now = kVerified - 1; },
         Level::unavailable,
         {R::evidenceExpired}},
        {"rate 0.5 Hz off",
         [](auto&, auto& r, auto&) { r.sampleRate = 48000.5; },
         Level::independentChannelEligible,
         {}},
        {"rate 1 Hz off",
         [](auto&, auto& r, auto&) { r.sampleRate = 48001; },
         Level::unavailable,
         {R::routeChanged}},
        {"another device",
         [](auto&, auto& r, auto&) { r.deviceID = 4; },
         Level::unavailable,
         {R::routeChanged}},
        {"other channel count",
         [](auto&, auto& r, auto&) { r.outputChannelCount = 6; },
         Level::unavailable,
         {R::routeChanged}},
        {"mirrored: the original still plays",
         [](auto& e, auto&, auto&) {
             e.originalOutputIsolation = Isolation::continuesOnTargetOutput;
         },
         Level::experimentalMirroredOnly,
         {R::originalOutputStillAudible}},
        {"mirrored but the capture is unverified",
         [](auto& e, auto&, auto&) {
             e.originalOutputIsolation = Isolation::continuesOnTargetOutput;
             e.systemAudioCaptureVerified = false;
         },
         Level::unavailable,
         {R::systemAudioCaptureUnverified, R::originalOutputStillAudible}},
        {"nothing verified",
         [](auto& e, auto&, auto&) {
             e = {route(), false, false, Isolation::unknown, false, false, false, kVerified};
         },
         Level::unavailable,
         {R::systemAudioCaptureUnverified, R::appOutputCaptureExclusionUnverified,
          R::originalOutputIsolationUnknown, R::independentMonoChannelUnverified,
          R::futureSchedulingUnverified, R::acousticTimingUnverified}},
        {"only the exclusion unverified",
         [](auto& e, auto&, auto&) { e.quorvelOutputExcludedFromCapture = false; },
         Level::unavailable,
         {R::appOutputCaptureExclusionUnverified}},
    };
    for (const auto& c : cases) {
        auto evidence = fullEvidence();
        // Equal to the route inside the evidence until a row edits it.
        auto current = route();
        std::uint64_t now = kVerified + 5;
        c.edit(evidence, current, now);
        const auto assessment = Gate::assess(evidence, current, now);
        EXPECT_EQ(assessment.supportLevel, c.level) << c.what;
        EXPECT_EQ(assessment.rejectionReasons, c.reasons) << c.what;
        // The assessment carries the current route, not the one stored with the evidence, which
        // matters in the rows where they differ.
        EXPECT_EQ(assessment.route, current) << c.what;
        // Eligibility and an empty reason list must agree; the mirrored level still has a reason
        // and so is not eligible.
        EXPECT_EQ(assessment.isIndependentChannelEligible(), c.reasons.empty()) << c.what;
    }
}

TEST(MacLocalSurroundFeasibilityGate, WithoutRouteOrEvidence) {
    // A dead route gives the same single reason as an absent one, but it is still returned in the
    // assessment.
    auto dead = route();
    dead.isAlive = false;
    EXPECT_EQ(Gate::assess(fullEvidence(), std::nullopt, kVerified).rejectionReasons,
              std::vector<R>{R::outputRouteUnavailable});
    EXPECT_EQ(Gate::assess(fullEvidence(), dead, kVerified),
              (MacLocalSurroundFeasibilityAssessment{
                  Level::unavailable, {R::outputRouteUnavailable}, dead}));
    // Absent evidence yields five reasons. The capture exclusion reason is not among them, unlike
    // in the row above where evidence exists with nothing verified.
    EXPECT_EQ(Gate::assess(std::nullopt, route(), kVerified).rejectionReasons,
              (std::vector<R>{R::systemAudioCaptureUnverified, R::originalOutputIsolationUnknown,
                              R::independentMonoChannelUnverified, R::futureSchedulingUnverified,
                              R::acousticTimingUnverified}));
}

TEST(MacLocalSurroundFeasibilityGate, AuthorizesForAnHourOnlyWhenEligible) {
    auto current = route();
    current.sampleRate = 48000.5;
    // The authorization takes the current rate, 48,000.5 Hz, over the 48,000 Hz in the evidence.
    // Its hour runs from the moment of asking, so the 7 ns since verification are added to the
    // expiry.
    EXPECT_EQ(Gate::authorizeIndependentChannel(fullEvidence(), current, kVerified + 7),
              (MacLocalSurroundOutputAuthorization{3, 48000.5, kVerified + 7 + kHour}));
    auto mirrored = fullEvidence();
    mirrored.originalOutputIsolation = Isolation::continuesOnTargetOutput;
    auto late = fullEvidence();
    // At the time used below this evidence is 5 ns old and therefore fresh, but adding an hour to
    // that time would exceed the 64-bit range.
    late.verifiedAtHostTimeNanoseconds = std::numeric_limits<std::uint64_t>::max() - 10;
    const std::function<void()> refused[] = {
        [&] { Gate::authorizeIndependentChannel(mirrored, route(), kVerified); },
        [&] { Gate::authorizeIndependentChannel(std::nullopt, route(), kVerified); },
        [&] { Gate::authorizeIndependentChannel(fullEvidence(), std::nullopt, kVerified); },
        // Eligible, but the expiry would not fit.
        [&] {
            Gate::authorizeIndependentChannel(late, route(),
                                              std::numeric_limits<std::uint64_t>::max() - 5);
        },
    };
    // The four causes of refusal surface as one error case, so a caller cannot tell them apart by
    // it.
    for (const auto& call : refused) {
        try {
            call();
            ADD_FAILURE() << "authorized";
        } catch (const MacLocalSurroundFeasibilityError& e) {
            EXPECT_EQ(e.errorCase(),
                      MacLocalSurroundFeasibilityErrorCase::independentChannelNotAuthorized);
        }
    }
}

TEST(MacLocalSurroundFeasibilityNames, AreTheCaseNames) {
    EXPECT_EQ(caseName(MacOriginalOutputIsolationState::continuesOnTargetOutput),
              "continuesOnTargetOutput");
    EXPECT_EQ(caseName(MacLocalSurroundRejectionReason::acousticTimingUnverified),
              "acousticTimingUnverified");
    // Adding or removing a rejection reason changes this count; the ten counted here are the ones
    // named in this file.
    EXPECT_EQ(allCases<MacLocalSurroundRejectionReason>().size(), 10u);
    EXPECT_EQ(caseName(MacOriginalOutputIsolationStrategy::processTap), "processTap");
    EXPECT_NE(
        (MacOriginalOutputIsolationPlan{MacOriginalOutputIsolationStrategy::processTap, true}),
        MacOriginalOutputIsolationPlan{});
}

TEST(MacLocalSilentSchedulingProbePolicy, ArgumentsFramesAndResult) {
    struct Bounds {
        double lead, duration;
        bool valid;
    };
    // Lead runs from 100 to 1,000 ms and duration from 5 to 100 ms, ends included. Each refused
    // row breaks one of the two arguments, and NaN and infinity are refused too.
    const Bounds bounds[] = {{100, 5, true},      {1000, 100, true},     {99.9, 5, false},
                             {100, 100.1, false}, {100, 4.99, false},    {1000.1, 50, false},
                             {NAN, 50, false},    {200, INFINITY, false}};
    for (const auto& b : bounds) {
        bool threw = false;
        try {
            Probe::validate(b.lead, b.duration);
        } catch (const MacLocalSurroundFeasibilityError& e) {
            // A refusal counts just when it carries this error case; with another case the flag
            // stays false and an invalid row fails.
            threw = e.errorCase() == MacLocalSurroundFeasibilityErrorCase::audioEngineUnavailable;
        }
        EXPECT_EQ(!threw, b.valid) << b.lead << " ms lead, " << b.duration << " ms";
    }
    EXPECT_EQ(Probe::silentFrameCount(5, 48000), 240u);
    EXPECT_EQ(Probe::silentFrameCount(5, 44100), 221u) << "220.5 rounds up";
    // One hertz for 5 ms is 0.005 frames, which is raised to one so that there is a buffer to
    // play.
    EXPECT_EQ(Probe::silentFrameCount(5, 1), 1u) << "at least one frame";
    // 100.0000001 ms is 100,000,000.1 ns, and the fraction is rounded up to the next nanosecond.
    EXPECT_EQ(Probe::leadNanoseconds(100.0000001), 100'000'001u);
    // 221 frames at 44,100 Hz last about 5,011,337.9 ns.
    EXPECT_EQ(Probe::bufferNanoseconds(221, 44100), 5'011'338u);
    // The fraction of a millisecond is dropped and two seconds are added: 150 ms + 2,000 ms =
    // 2,150 ms.
    EXPECT_EQ(Probe::waitNanoseconds(150.9), 2'150'000'000u);

    // The start is inferred as completion minus buffer length: 1,007.5 ms - 5 ms = 1,002.5 ms,
    // which is 2.5 ms after the scheduled 1,000 ms.
    const auto late = Probe::result(route(), 1'000'000'000, 1'007'500'000, 5'000'000, 240);
    EXPECT_EQ(late.inferredStartHostTimeNanoseconds, 1'002'500'000u);
    EXPECT_DOUBLE_EQ(late.startErrorMilliseconds, 2.5);
    // Here the inferred start is 999 ms, so the error must be signed; an unsigned difference would
    // wrap to a huge value.
    const auto early = Probe::result(route(), 1'000'000'000, 1'004'000'000, 5'000'000, 240);
    EXPECT_DOUBLE_EQ(early.startErrorMilliseconds, -1.0);
    // Completion at 3 minus a length of 5 would go below zero, so the inferred start is held at 0.
    EXPECT_EQ(Probe::result(route(), 10, 3, 5, 240).inferredStartHostTimeNanoseconds, 0u)
        << "a completion before the buffer could have played";
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
