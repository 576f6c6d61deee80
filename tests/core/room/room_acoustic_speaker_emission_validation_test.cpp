/*
 * Checks which error the validators of the speaker emission messages raise, at the limits and
 * where two rules are broken together. Prepare, start and cancel go through one table runner that
 * edits a copy of a valid message and validates it; receipts are built directly, with the phase,
 * times, failure and route that a row needs. A prepare tells its faults apart by error case,
 * whereas start and cancel report invalidContext and receipts invalidReceipt.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/room/room_acoustic_speaker_emission_error.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = RoomAcousticSpeakerEmissionErrorCase;
using Prepare = RoomAcousticSpeakerEmissionPrepare;
using Phase = RoomAcousticSpeakerEmissionPhase;
using Failure = RoomAcousticSpeakerEmissionFailure;
using Receipt = RoomAcousticSpeakerEmissionReceipt;
using test::validEmissionPrepare;

// One table line: a label for failure output, a change to a valid message, and the result.
template <class T>
struct Row {
    const char* what;
    std::function<void(T&)> edit;
    // Absent means that validate must not throw.
    std::optional<Case> expected;
};

// Runs each row on its own copy of the valid message, so edits do not add up. T needs a const or
// non-const validate, copying and equality, since the message is compared with itself afterwards.
template <class T>
void expectRows(const T& valid, std::initializer_list<Row<T>> rows) {
    for (const auto& row : rows) {
        auto value = valid;
        row.edit(value);
        // Copied after the edit and before validate, so a difference below can only stem from
        // validate.
        const auto before = value;
        if (row.expected) {
            EXPECT_ROOM_CASE(value.validate(), RoomAcousticSpeakerEmissionError, *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(value.validate()) << row.what;
        }
        // Checked after a refusal as well, which rules out a validator that repairs the message
        // before it throws.
        EXPECT_EQ(value, before) << row.what;
    }
}

// Three rows carry two faults and show part of the order: version before identifiers, context
// before clock, and clock before signal. Some cases differ from those of the measurement request:
// one device in both roles is invalidIdentifier here, and a cleared mute or monitoring flag counts
// as invalidSessionBinding.
TEST(RoomAcousticSpeakerEmissionValidation, PrepareRulesInOrder) {
    expectRows<Prepare>(
        validEmissionPrepare(),
        {
            {"valid", [](auto&) {}, std::nullopt},
            {"version 2 and zero challenge",
             [](auto& p) {
                 // The zero challenge alone gives invalidIdentifier, as the next row shows, so the
                 // version must be checked first.
                 p.protocolVersion = 2;
                 p.challengeID = {};
             },
             Case::unsupportedVersion},
            {"zero challenge", [](auto& p) { p.challengeID = {}; }, Case::invalidIdentifier},
            {"zero speaker session", [](auto& p) { p.speakerSessionID = {}; },
             Case::invalidIdentifier},
            {"phone is speaker", [](auto& p) { p.speakerDeviceID = p.measurementDeviceID; },
             Case::invalidIdentifier},
            {"token 15", [](auto& p) { p.speakerAudioSessionToken = Bytes(15, 1); },
             Case::invalidSessionBinding},
            {"token 17", [](auto& p) { p.speakerAudioSessionToken = Bytes(17, 1); },
             Case::invalidSessionBinding},
            {"program audio not muted", [](auto& p) { p.programAudioMustRemainMuted = false; },
             Case::invalidSessionBinding},
            {"microphone monitored", [](auto& p) { p.microphoneInputMustNeverBeMonitored = false; },
             Case::invalidSessionBinding},
            {"context before clock",
             [](auto& p) {
                 // Two faults with different cases: the revision belongs to the context and the
                 // generation to the clock binding. The context must win.
                 p.placementRevision = 0;
                 p.clockGeneration = {};
             },
             Case::invalidContext},
            {"fingerprint 128", [](auto& p) { p.speakerRouteFingerprint = Bytes(128, 2); },
             std::nullopt},
            {"fingerprint 129", [](auto& p) { p.speakerRouteFingerprint = Bytes(129, 2); },
             Case::invalidContext},
            {"fingerprint empty", [](auto& p) { p.speakerRouteFingerprint.clear(); },
             Case::invalidContext},
            {"clock before signal",
             [](auto& p) {
                 // The missing calibration must be reported although the duration is changed too,
                 // so the signal is looked at later.
                 p.clockCalibrationID = {};
                 p.signal.durationMilliseconds = 1;
             },
             Case::invalidClockBinding},
            {"flat chirp", [](auto& p) { p.signal.endFrequencyHz = 300; }, Case::invalidSignal},
            {"201 ms", [](auto& p) { p.signal.durationMilliseconds = 201; }, Case::invalidSignal},
            {"-17 dBFS", [](auto& p) { p.signal.targetPeakDBFS = -17; }, Case::invalidSignal},
        });
}

// The same faults that a prepare reports under separate cases, such as a wrong version or a short
// token, are all invalidContext here. A caller cannot tell from the case which field was wrong.
TEST(RoomAcousticSpeakerEmissionValidation, StartAndCancelReportEveryFaultAsContext) {
    using Start = RoomAcousticSpeakerEmissionStart;
    using Cancel = RoomAcousticSpeakerEmissionCancel;
    const auto prepare = validEmissionPrepare();
    // The target is a count of nanoseconds, so the valid start used by these rows aims at one
    // second.
    expectRows<Start>(
        Start::forPrepare(prepare, 1'000'000'000),
        {
            {"valid", [](auto&) {}, std::nullopt},
            {"target 2^63-1",
             [](auto& s) {
                 // The last accepted target. The field can hold larger unsigned values, but the
                 // next row adds one, giving 2^63, and is refused, so targets must fit a signed
                 // 64-bit integer.
                 s.targetHostEmissionTimeNanoseconds = std::numeric_limits<std::int64_t>::max();
             },
             std::nullopt},
            {"target 2^63",
             [](auto& s) { s.targetHostEmissionTimeNanoseconds = std::uint64_t{1} << 63; },
             Case::invalidContext},
            {"target 0", [](auto& s) { s.targetHostEmissionTimeNanoseconds = 0; },
             Case::invalidContext},
            {"zero challenge", [](auto& s) { s.challengeID = {}; }, Case::invalidContext},
            {"version 2", [](auto& s) { s.protocolVersion = 2; }, Case::invalidContext},
            {"phone is speaker", [](auto& s) { s.speakerDeviceID = s.measurementDeviceID; },
             Case::invalidContext},
            {"token 15", [](auto& s) { s.speakerAudioSessionToken.pop_back(); },
             Case::invalidContext},
            {"zero generation", [](auto& s) { s.clockGeneration = {}; }, Case::invalidContext},
        });
    // The cancel has no clock IDs or target time, which leaves version, identifiers and token to
    // test.
    expectRows<Cancel>(
        Cancel::forPrepare(prepare),
        {
            {"valid", [](auto&) {}, std::nullopt},
            {"zero speaker session", [](auto& c) { c.speakerSessionID = {}; },
             Case::invalidContext},
            {"token 15", [](auto& c) { c.speakerAudioSessionToken.pop_back(); },
             Case::invalidContext},
            {"version 0", [](auto& c) { c.protocolVersion = 0; }, Case::invalidContext},
        });

    // The control passes its payload's own error through.
    auto badPrepare = prepare;
    // Chosen because a missing clock ID has its own case in a prepare. If the control turned
    // errors into invalidContext, the check below would fail.
    badPrepare.clockGeneration = {};
    EXPECT_ROOM_CASE(
        RoomAcousticSpeakerEmissionControl{
            {RoomAcousticSpeakerEmissionControl::Prepare{badPrepare}}}
            .validate(),
        RoomAcousticSpeakerEmissionError, Case::invalidClockBinding);
    // The builder accepts a target of 0 without complaint; the refusal comes from validate.
    EXPECT_ROOM_CASE(
        RoomAcousticSpeakerEmissionControl{
            {RoomAcousticSpeakerEmissionControl::StartAt{Start::forPrepare(prepare, 0)}}}
            .validate(),
        RoomAcousticSpeakerEmissionError, Case::invalidContext);
    EXPECT_NO_THROW(RoomAcousticSpeakerEmissionControl{
        {RoomAcousticSpeakerEmissionControl::Cancel{Cancel::forPrepare(
            prepare)}}}.validate());
}

// Builds a receipt from a valid prepare with a fixed rate of 48000 and volume of 0.5, so only the
// phase, times, failure and route can make it invalid. The three times are given in the order host
// target, receiver target, observed.
Receipt receiptFor(Phase phase, std::optional<std::uint64_t> host,
                   std::optional<std::uint64_t> receiver, std::optional<std::uint64_t> observed,
                   std::optional<Failure> failure = std::nullopt,
                   AcousticAudioRouteKind route = AcousticAudioRouteKind::builtIn) {
    return Receipt::forPrepare(validEmissionPrepare(), phase, route, 48000, 0.5, host, receiver,
                               observed, failure);
}

// Each phase decides which times must be there. Ready has none, scheduled has both targets but no
// observed time, and started and completed have all three. A cancelled or failed receipt may lack
// them, but one target without the other is refused.
TEST(RoomAcousticSpeakerEmissionValidation, ReceiptTimesFollowThePhase) {
    using Route = AcousticAudioRouteKind;
    // The same value serves for all times, because the rows test whether a time is present or zero
    // and not how the times relate.
    constexpr std::uint64_t t = 5'000'000'000;
    const auto none = std::nullopt;
    // The route matters only together with the phase: a completed receipt on Bluetooth is refused,
    // but a failed one passes, so the speaker can still report unsupportedRoute. A time of 0 is
    // refused even where the time itself is optional.
    const struct {
        const char* what;
        Receipt receipt;
        bool valid;
    } rows[] = {
        {"ready", receiptFor(Phase::ready, none, none, none), true},
        {"ready with targets", receiptFor(Phase::ready, t, t, none), false},
        {"scheduled", receiptFor(Phase::scheduled, t, t, none), true},
        {"scheduled with observed", receiptFor(Phase::scheduled, t, t, t), false},
        {"scheduled without targets", receiptFor(Phase::scheduled, none, none, none), false},
        {"started", receiptFor(Phase::started, t, t, t), true},
        {"started without observed", receiptFor(Phase::started, t, t, none), false},
        {"completed without observed", receiptFor(Phase::completed, t, t, none), false},
        {"one target only", receiptFor(Phase::cancelled, t, none, none), false},
        {"other target only", receiptFor(Phase::scheduled, none, t, none), false},
        {"zero target", receiptFor(Phase::scheduled, 0, t, none), false},
        {"zero observed", receiptFor(Phase::cancelled, none, none, 0), false},
        {"failed without failure", receiptFor(Phase::failed, none, none, none), false},
        {"completed with failure", receiptFor(Phase::completed, t, t, t, Failure::busy), false},
        {"completed on bluetooth", receiptFor(Phase::completed, t, t, t, none, Route::bluetooth),
         false},
        {"failed on bluetooth",
         receiptFor(Phase::failed, none, none, none, Failure::unsupportedRoute, Route::bluetooth),
         true},
        {"cancelled on AirPlay", receiptFor(Phase::cancelled, t, t, none, none, Route::airPlay),
         true},
    };
    for (const auto& row : rows) {
        if (row.valid) {
            EXPECT_NO_THROW(row.receipt.validate()) << row.what;
        } else {
            // One case covers the whole table, so the label is what tells the rows apart.
            EXPECT_ROOM_CASE(row.receipt.validate(), RoomAcousticSpeakerEmissionError,
                             Case::invalidReceipt)
                << row.what;
        }
    }
}

// Rates pass from 0 to 192000 with both ends included, and a volume of 1 passes while 1.01 and
// -0.01 fail.
TEST(RoomAcousticSpeakerEmissionValidation, ReceiptRatesAndVolumes) {
    // NaN is tried for the rate and for the volume, since it compares false with both limits and
    // would slip past a check that only looks for values outside them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative zero is accepted as a rate because it equals zero in a comparison, while -1 is
    // refused.
    const struct {
        double rate;
        double volume;
        bool valid;
    } rows[] = {
        {0, 0.5, true},      {-0.0, 0.5, true}, {192000, 1, true},    {192000.5, 0.5, false},
        {inf, 0.5, false},   {nan, 0.5, false}, {48000, 1.01, false}, {48000, -0.01, false},
        {48000, nan, false}, {-1, 0.5, false},
    };
    for (const auto& row : rows) {
        // A ready receipt needs no times or failure, so the rate or volume set below is the only
        // possible fault.
        auto receipt = receiptFor(Phase::ready, std::nullopt, std::nullopt, std::nullopt);
        receipt.sampleRateHz = row.rate;
        receipt.outputVolume = row.volume;
        if (row.valid) {
            // These rows have no label, so the two numbers are printed to identify the one that
            // failed.
            EXPECT_NO_THROW(receipt.validate()) << row.rate << " " << row.volume;
        } else {
            EXPECT_ROOM_CASE(receipt.validate(), RoomAcousticSpeakerEmissionError,
                             Case::invalidReceipt)
                << row.rate << " " << row.volume;
        }
    }
    auto zeroSession = receiptFor(Phase::ready, std::nullopt, std::nullopt, std::nullopt);
    // A missing ID is invalidReceipt as well, not the invalidIdentifier that a prepare gives for
    // the same field.
    zeroSession.speakerSessionID = {};
    EXPECT_ROOM_CASE(zeroSession.validate(), RoomAcousticSpeakerEmissionError,
                     Case::invalidReceipt);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
