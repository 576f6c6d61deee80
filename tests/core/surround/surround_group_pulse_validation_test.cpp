/*
 * Checks the messages of the group pulse exchange by taking a known good value, breaking it in a
 * small way and looking at which error case its validate() raises. The start, cancel and receipt
 * messages are built from one baseline prepare through answering() or cancelling(), so a change to
 * that baseline reaches them all. The tests are tables, and rows share no state because each works
 * on its own numbers, copy or receipt. Where a row breaks two rules at once, the reported case
 * shows which check runs first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/surround/surround_group_pulse.hpp"
#include "core/surround/surround_group_pulse_error.hpp"
#include "tests/core/surround/surround_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::device;
using test::id;
using test::token;
using Case = SurroundGroupPulseErrorCase;
using Phase = SurroundGroupPulsePhase;
using Route = AcousticAudioRouteKind;

// Must pass validation as it stands, because the tables blame a failure on the edit a row makes.
// The signal numbers sit well inside their limits: 880.0 within 180 to 2000, 80 within 20 to 300
// and -30.0 within -60 to -18. The participant count of 2 is the smallest accepted value, so
// lowering it by one is already an error. Both closing flags have to be true.
SurroundGroupPulsePrepare validPrepare() {
    return {id(1),
            id(2),
            id(3),
            id(4),
            device(5),
            token(),
            id(6),
            id(7),
            SurroundChannelRole::center,
            2,
            ReceiverSpeakerTestAuthorization::userInitiated,
            880.0,
            80,
            -30.0,
            true,
            true};
}

// Applies each row's edit to a fresh copy of the valid value, so no edit leaks into the next row.
// An empty expected case means the edited value must still pass; otherwise validate() has to raise
// the named case.
template <class Value>
void expectTable(
    const Value& valid,
    std::initializer_list<std::tuple<const char*, std::function<void(Value&)>, std::optional<Case>>>
        cases) {
    for (const auto& [what, edit, expected] : cases) {
        Value value = valid;
        edit(value);
        if (expected) {
            // The row label goes into the message because all rows fail at this same source line.
            EXPECT_CASE(value.validate(), SurroundGroupPulseError, *expected) << what;
        } else {
            EXPECT_NO_THROW(value.validate()) << what;
        }
    }
}

// The bounds are inclusive. The first two rows sit on all six limits at once (180, 20, -60 and
// 2000, 300, -18), and the finite failing rows step just past one limit while the other two values
// stay valid. NaN needs its own rows because its comparisons are false, so a check written as
// "below minimum or above maximum" would let it through.
TEST(SurroundGroupPulseLimits, SignalBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double frequency;
        std::uint64_t duration;
        double peak;
        bool passes;
    } cases[] = {
        {180.0, 20, -60.0, true}, {2000.0, 300, -18.0, true}, {2000.001, 80, -30, false},
        {179.9, 80, -30, false},  {nan, 80, -30, false},      {INFINITY, 80, -30, false},
        {880, 19, -30, false},    {880, 301, -30, false},     {880, 80, -17.99, false},
        {880, 80, -60.01, false}, {880, 80, nan, false},      {880, 80, -INFINITY, false},
    };
    for (const auto& c : cases) {
        // Holds the call back until a macro below runs it, so that a throw is caught there and
        // both branches test the same call.
        const auto check = [&] {
            SurroundGroupPulseLimits::validateSignal(c.frequency, c.duration, c.peak);
        };
        if (c.passes) {
            EXPECT_NO_THROW(check()) << c.frequency << " " << c.duration << " " << c.peak;
        } else {
            EXPECT_CASE(check(), SurroundGroupPulseError, Case::invalidSignal)
                << c.frequency << " " << c.duration << " " << c.peak;
        }
    }
}

// The order is part of the contract: identifiers come before the session binding, and the session
// binding before the participant count. The accepted count is 2 to 4, with 1 and 5 failing on
// either side. A row with a single fault fixes which case that fault maps to.
TEST(SurroundGroupPulsePrepare, ChecksInOrder) {
    using P = SurroundGroupPulsePrepare;
    expectTable<P>(
        validPrepare(),
        {
            {"valid", [](P&) {}, std::nullopt},
            {"zero group", [](P& p) { p.groupID = {}; }, Case::invalidIdentifier},
            {"zero receiver", [](P& p) { p.receiverID = {}; }, Case::invalidIdentifier},
            {"zero session before zero calibration",
             [](P& p) {
                 // A zero calibration is a clock binding fault on its own, as the start table
                 // below shows, so getting invalidIdentifier here means the session identifier was
                 // looked at first.
                 p.sessionID = {};
                 p.clockCalibrationID = {};
             },
             Case::invalidIdentifier},
            {"15-byte token before count 1",
             [](P& p) {
                 // Dropping one byte leaves 15, so the baseline token has 16. A count of 1 alone
                 // would give invalidParticipantCount; the session binding case shows that the
                 // token is checked earlier.
                 p.audioSessionToken.pop_back();
                 p.participantCount = 1;
             },
             Case::invalidSessionBinding},
            {"program audio not muted", [](P& p) { p.programAudioMustRemainMuted = false; },
             Case::invalidSessionBinding},
            {"microphone monitored", [](P& p) { p.microphoneInputMustNeverBeMonitored = false; },
             Case::invalidSessionBinding},
            {"zero generation", [](P& p) { p.clockGeneration = {}; }, Case::invalidClockBinding},
            {"one participant", [](P& p) { p.participantCount = 1; },
             Case::invalidParticipantCount},
            {"five participants", [](P& p) { p.participantCount = 5; },
             Case::invalidParticipantCount},
            {"four participants", [](P& p) { p.participantCount = 4; }, std::nullopt},
            {"bad tone", [](P& p) { p.durationMilliseconds = 301; }, Case::invalidSignal},
        });
}

// Start and cancel repeat the identifier and token checks of prepare, and start adds the target
// time. That target must lie between 1 and 2^63 - 1, so it fits a signed 64-bit integer although
// the field is tested with unsigned literals: 9223372036854775807 passes and the next number
// fails.
TEST(SurroundGroupPulseStartAndCancel, ChecksInOrder) {
    using S = SurroundGroupPulseStart;
    // The baseline target is 1, the smallest accepted value, so the unedited first row doubles as
    // the lower bound test and the row with 0 lies just beneath it.
    expectTable<S>(
        SurroundGroupPulseStart::answering(validPrepare(), 1),
        {
            {"target 1", [](S&) {}, std::nullopt},
            {"largest signed target",
             [](S& s) { s.targetHostPresentationTimeNanoseconds = 9223372036854775807u; },
             std::nullopt},
            {"target 2^63",
             [](S& s) { s.targetHostPresentationTimeNanoseconds = 9223372036854775808u; },
             Case::invalidPresentationTime},
            {"target 0", [](S& s) { s.targetHostPresentationTimeNanoseconds = 0; },
             Case::invalidPresentationTime},
            {"zero pulse", [](S& s) { s.pulseID = {}; }, Case::invalidIdentifier},
            {"17-byte token", [](S& s) { s.audioSessionToken.push_back(0); },
             Case::invalidSessionBinding},
            {"zero calibration", [](S& s) { s.clockCalibrationID = {}; },
             Case::invalidClockBinding},
        });
    using C = SurroundGroupPulseCancel;
    // The second row keeps the token intact, so the zero receiver has to be found on its own and
    // not through a token failure.
    expectTable<C>(
        SurroundGroupPulseCancel::cancelling(validPrepare()),
        {
            {"valid", [](C&) {}, std::nullopt},
            {"zero receiver with a good token", [](C& c) { c.receiverID = {}; },
             Case::invalidIdentifier},
            {"empty token", [](C& c) { c.audioSessionToken.clear(); }, Case::invalidSessionBinding},
        });
    // The control runs its payload's check.
    auto prepare = validPrepare();
    // Well above the limit of 4. The wrapper has to pass on the payload's own error case, not
    // replace it with a general one.
    prepare.participantCount = 9;
    EXPECT_CASE(SurroundGroupPulseControl{SurroundGroupPulseControl::Prepare{prepare}}.validate(),
                SurroundGroupPulseError, Case::invalidParticipantCount);
    // Same check for the start payload: a target of 0 is one below the smallest accepted time, and
    // the case must come through the control unchanged.
    EXPECT_CASE(
        (SurroundGroupPulseControl{SurroundGroupPulseControl::StartAt{
                                       SurroundGroupPulseStart::answering(validPrepare(), 0)}}
             .validate()),
        SurroundGroupPulseError, Case::invalidPresentationTime);
}

// Builds a receipt with a fixed rate of 48000 and volume of 0.5, both valid, so a refusal in the
// next test comes from the phase, route, failure or times. The times are passed in the order host
// target, receiver target, observed.
SurroundGroupPulseReceipt receipt(Phase phase, Route route,
                                  std::optional<SurroundGroupPulseFailure> failure,
                                  std::optional<std::uint64_t> hostTarget,
                                  std::optional<std::uint64_t> receiverTarget,
                                  std::optional<std::uint64_t> observed) {
    // Building must not throw even for a contradictory combination, because the tables create
    // their receipts outside the expectation macros and expect the error from validate().
    return SurroundGroupPulseReceipt::answering(validPrepare(), phase, route, 48000, 0.5,
                                                hostTarget, receiverTarget, observed, failure);
}

// What a receipt may carry depends on its phase. Ready takes no times, scheduled takes both
// targets but no observed time, and started needs all three, none of them zero. Cancelled passes
// with no times or all three, but not with a host target alone. Failed needs a failure, while
// completed refuses one. Wired is refused for ready yet accepted for a rejection that names the
// route.
TEST(SurroundGroupPulseReceipt, PhaseRouteFailureAndTimes) {
    using F = SurroundGroupPulseFailure;
    const std::optional<std::uint64_t> none;
    const struct {
        const char* what;
        SurroundGroupPulseReceipt receipt;
        bool passes;
    } cases[] = {
        {"ready", receipt(Phase::ready, Route::builtIn, {}, none, none, none), true},
        {"ready on a wired route", receipt(Phase::ready, Route::wired, {}, none, none, none),
         false},
        {"rejected for the route",
         receipt(Phase::rejected, Route::wired, F::unsupportedRoute, none, none, none), true},
        {"cancelled over bluetooth",
         receipt(Phase::cancelled, Route::bluetooth, {}, none, none, none), false},
        {"cancelled over bluetooth with a failure",
         receipt(Phase::cancelled, Route::bluetooth, F::interrupted, none, none, none), false},
        {"failed without a failure", receipt(Phase::failed, Route::builtIn, {}, none, none, none),
         false},
        {"completed with a failure",
         receipt(Phase::completed, Route::builtIn, F::interrupted, 10, 20, 30), false},
        {"scheduled", receipt(Phase::scheduled, Route::builtIn, {}, 10, 20, none), true},
        {"scheduled and observed", receipt(Phase::scheduled, Route::builtIn, {}, 10, 20, 30),
         false},
        {"ready with targets", receipt(Phase::ready, Route::builtIn, {}, 10, 20, none), false},
        {"started", receipt(Phase::started, Route::builtIn, {}, 10, 20, 30), true},
        {"started unobserved", receipt(Phase::started, Route::builtIn, {}, 10, 20, none), false},
        {"started observed at 0", receipt(Phase::started, Route::builtIn, {}, 10, 20, 0), false},
        {"receiver target 0", receipt(Phase::completed, Route::builtIn, {}, 10, 0, 30), false},
        {"cancelled with a host target only",
         receipt(Phase::cancelled, Route::builtIn, {}, 10, none, none), false},
        {"cancelled plain", receipt(Phase::cancelled, Route::builtIn, {}, none, none, none), true},
        {"cancelled with every time", receipt(Phase::cancelled, Route::builtIn, {}, 10, 20, 30),
         true},
        {"failed with an observed time only",
         receipt(Phase::failed, Route::airPlay, F::playbackFailed, none, none, 30), true},
    };
    for (const auto& c : cases) {
        if (c.passes) {
            EXPECT_NO_THROW(c.receipt.validate()) << c.what;
        } else {
            // These faults all raise the same case, so the result can't tell which rule fired. A
            // new row should therefore break one rule at a time.
            EXPECT_CASE(c.receipt.validate(), SurroundGroupPulseError, Case::invalidReceipt)
                << c.what;
        }
    }
}

// The rate runs from 0 to 192000 inclusive, and -0.0 passes because it compares equal to 0. Volume
// may reach 1 but not exceed it. A zero identifier is reported as invalidReceipt here, unlike the
// invalidIdentifier that prepare, start and cancel give.
TEST(SurroundGroupPulseReceipt, IdentifierRateAndVolumeBounds) {
    using R = SurroundGroupPulseReceipt;
    // A ready receipt needs no failure and no times, so the five optional-free fields edited below
    // are the sole source of errors.
    const auto ready = receipt(Phase::ready, Route::builtIn, {}, {}, {}, {});
    const struct {
        const char* what;
        std::function<void(R&)> edit;
        bool passes;
    } cases[] = {
        {"rate 0", [](R& r) { r.sampleRateHz = 0; }, true},
        {"rate -0", [](R& r) { r.sampleRateHz = -0.0; }, true},
        {"rate 192000", [](R& r) { r.sampleRateHz = 192000; }, true},
        {"rate 192000.5", [](R& r) { r.sampleRateHz = 192000.5; }, false},
        {"rate -1", [](R& r) { r.sampleRateHz = -1; }, false},
        {"rate NaN", [](R& r) { r.sampleRateHz = NAN; }, false},
        {"volume 1", [](R& r) { r.outputVolume = 1; }, true},
        {"volume 1.01", [](R& r) { r.outputVolume = 1.01; }, false},
        {"volume infinite", [](R& r) { r.outputVolume = INFINITY; }, false},
        {"zero challenge", [](R& r) { r.challengeID = {}; }, false},
        {"zero receiver", [](R& r) { r.receiverID = {}; }, false},
    };
    for (const auto& c : cases) {
        auto value = ready;
        c.edit(value);
        if (c.passes) {
            EXPECT_NO_THROW(value.validate()) << c.what;
        } else {
            EXPECT_CASE(value.validate(), SurroundGroupPulseError, Case::invalidReceipt) << c.what;
        }
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
