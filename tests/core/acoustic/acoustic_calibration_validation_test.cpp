/*
 * Checks the validate() methods of the calibration messages, mostly through tables of single
 * faults. For the request, the start and the observation, a row edits a copy of a valid value;
 * chirps and statuses are written out whole. What thrownCase reports is then compared with the
 * error named in the row, or with kPassed. Because a row expects exactly one error, a row that
 * breaks several rules also fixes which of them is checked first, so reordering the checks in a
 * validator can change results here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "tests/core/acoustic/acoustic_error_expectations.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::acoustic;
using test::kPassed;
using test::positioning;
using test::thrownCase;
using Case = AcousticCalibrationErrorCase;

// The two devices must differ and no id may be all zero, or the rows that expect to pass would
// fail.
const DeviceID kInitiator{*Uuid::parse("11111111-2222-4333-8444-555555555555")};
const DeviceID kResponder{*Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")};
const Uuid kSession = *Uuid::parse("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
const Uuid kChallenge = *Uuid::parse("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F");

AcousticChirpSpecification chirp(std::uint64_t milliseconds) {
    return {1000, 4000, milliseconds, -24};
}

// A valid initiator request, the protocol's worked example: capture
// 3000 ms, own chirp at 200 ms, the other's at 1000 ms, both 100 ms.
AcousticCalibrationRequest validRequest() {
    // The own chirp runs from 200 to 300 ms and the other's from 1000 to 1100 ms, which leaves
    // 1900 ms of the capture after it. The receiver is the initiator because the role says so, and
    // the token has the required 16 bytes.
    return {kSession,
            kChallenge,
            kInitiator,
            kInitiator,
            kResponder,
            Bytes(16, 7),
            AcousticCalibrationRole::initiator,
            3000,
            200,
            1000,
            chirp(100),
            chirp(100),
            true,
            true};
}

TEST(AcousticCalibrationRequestCheck, FollowsItsRulesInOrder) {
    // In 64-bit arithmetic 200 + (2^64 - 1) wraps to 199, and (2^64 - 1) + 100 to 99; either sum
    // would seem to fit the capture. For the emitted chirp, invalidTiming also shows that timing
    // is judged before the chirp's own length limit, which would give invalidSignal.
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* what;
        std::function<void(AcousticCalibrationRequest&)> edit;
        std::string expected;
    };
    // The other's chirp ends at 1100 ms, so a capture of 1300 ms leaves 200 ms after it, which is
    // too little. The capture length itself runs from 1000 to 3000 ms, and the own chirp may start
    // no earlier than 200 ms. The two consent flags, raw audio and local approval, have no error
    // of their own and report invalidTiming.
    const Row rows[] = {
        {"the worked example", [](auto&) {}, kPassed},
        {"capture 1300 ms leaves no guard after the other's chirp",
         [](auto& r) { r.captureDurationMilliseconds = 1300; }, acoustic(Case::invalidTiming)},
        {"the same offsets for the responder",
         [](auto& r) {
             // The receiver moves along with the role, so the addressing is right and only the
             // order is wrong: a responder may not send at 200 ms, ahead of the initiator at 1000
             // ms.
             r.role = AcousticCalibrationRole::responder;
             r.receiverID = kResponder;
         },
         acoustic(Case::invalidRole)},
        {"capture 999 ms", [](auto& r) { r.captureDurationMilliseconds = 999; },
         acoustic(Case::invalidTiming)},
        {"capture 3001 ms", [](auto& r) { r.captureDurationMilliseconds = 3001; },
         acoustic(Case::invalidTiming)},
        {"capture 1000 ms with everything fitting",
         [](auto& r) {
             // The shortest capture allowed: the own chirp ends at 250 ms, the other's at 550 ms,
             // and 450 ms remain as guard.
             r.captureDurationMilliseconds = 1000;
             r.emissionOffsetMilliseconds = 200;
             r.detectedEmissionOffsetMilliseconds = 500;
             r.emittedChirp = r.detectedChirp = chirp(50);
         },
         kPassed},
        {"emission offset 199 ms", [](auto& r) { r.emissionOffsetMilliseconds = 199; },
         acoustic(Case::invalidTiming)},
        {"an emitted chirp of 2^64 - 1 ms does not wrap",
         [&](auto& r) { r.emittedChirp.durationMilliseconds = kHuge; },
         acoustic(Case::invalidTiming)},
        {"a detected offset of 2^64 - 1 ms does not wrap",
         [&](auto& r) { r.detectedEmissionOffsetMilliseconds = kHuge; },
         acoustic(Case::invalidTiming)},
        {"raw audio may leave the device", [](auto& r) { r.rawAudioMustRemainOnDevice = false; },
         acoustic(Case::invalidTiming)},
        {"no local approval", [](auto& r) { r.requiresLocalUserApproval = false; },
         acoustic(Case::invalidTiming)},
        {"token of 15 bytes", [](auto& r) { r.sessionBindingToken.resize(15); },
         acoustic(Case::invalidSessionToken)},
        {"token of 17 bytes", [](auto& r) { r.sessionBindingToken.resize(17); },
         acoustic(Case::invalidSessionToken)},
        {"all-zero challenge before any other rule",
         [](auto& r) {
             // This request also breaks the token and timing rules; invalidIdentifier shows that
             // the ids are checked before both.
             r.challengeID = Uuid::zero();
             r.sessionBindingToken.clear();
             r.captureDurationMilliseconds = 0;
         },
         acoustic(Case::invalidIdentifier)},
        {"all-zero responder", [](auto& r) { r.responderID = DeviceID{}; },
         acoustic(Case::invalidIdentifier)},
        {"the same device twice", [](auto& r) { r.responderID = kInitiator; },
         acoustic(Case::identicalParticipants)},
        {"addressed to the responder as initiator", [](auto& r) { r.receiverID = kResponder; },
         acoustic(Case::invalidRole)},
        {"equal offsets", [](auto& r) { r.detectedEmissionOffsetMilliseconds = 200; },
         acoustic(Case::invalidRole)},
        {"an emitted chirp out of band", [](auto& r) { r.emittedChirp.startFrequencyHz = 299; },
         acoustic(Case::invalidSignal)},
        {"a detected chirp too loud", [](auto& r) { r.detectedChirp.targetPeakDBFS = -17.9; },
         acoustic(Case::invalidSignal)},
    };
    for (const auto& row : rows) {
        auto request = validRequest();
        row.edit(request);
        EXPECT_EQ(thrownCase([&] { request.validate(); }), row.expected) << row.what;
    }
}

TEST(AcousticChirpSpecificationCheck, BandLengthLevelAndRate) {
    // 300 Hz, 20 ms and -18 dBFS are limits that still pass: 299 Hz and -17.9 dBFS are refused in
    // the request table, 19 ms in this one. When a rate is given, the end frequency must lie below
    // half of it: 24000 / 2 is 12000, which is not above the end, while 24001 / 2 is 12000.5.
    const AcousticChirpSpecification widest{300, 12000, 20, -18};
    struct Row {
        const char* what;
        AcousticChirpSpecification chirp;
        std::optional<double> rate;
        std::string expected;
    };
    // A row with no rate skips the check against it. The bad rates come with a chirp that ends at
    // 3000 Hz, under half of 7999, so it is the rate's own range that fails. NaN makes each
    // ordered comparison false, so a check that only asks for too low or too high would let it
    // through.
    const Row rows[] = {
        {"300...12000 Hz, 20 ms, -18 dBFS without a rate", widest, std::nullopt, kPassed},
        {"the same at 24000 Hz: 12000 is not below half", widest, 24000,
         acoustic(Case::invalidSignal)},
        {"the same at 24001 Hz", widest, 24001, kPassed},
        {"start and end both 1000 Hz",
         {1000, 1000, 50, -24},
         std::nullopt,
         acoustic(Case::invalidSignal)},
        {"a falling chirp", {8000, 2000, 50, -24}, std::nullopt, kPassed},
        {"19 ms", {1000, 4000, 19, -24}, std::nullopt, acoustic(Case::invalidSignal)},
        {"201 ms", {1000, 4000, 201, -24}, std::nullopt, acoustic(Case::invalidSignal)},
        {"-42 dBFS", {1000, 4000, 50, -42}, std::nullopt, kPassed},
        {"-42.1 dBFS", {1000, 4000, 50, -42.1}, std::nullopt, acoustic(Case::invalidSignal)},
        {"NaN level", {1000, 4000, 50, std::nan("")}, std::nullopt, acoustic(Case::invalidSignal)},
        {"rate 7999", {1000, 3000, 50, -24}, 7999, acoustic(Case::invalidSignal)},
        {"rate 192000.5", {1000, 3000, 50, -24}, 192000.5, acoustic(Case::invalidSignal)},
        {"NaN rate", {1000, 3000, 50, -24}, std::nan(""), acoustic(Case::invalidSignal)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(thrownCase([&] { row.chirp.validate(row.rate); }), row.expected) << row.what;
    }
}

TEST(AcousticCalibrationStartAndControlCheck, ClockBindingThenTarget) {
    // The random clock ids only need to be other than all zero, and the target other than 0.
    const auto start = AcousticCalibrationStart::forRequest(validRequest(), Uuid::random(),
                                                            Uuid::random(), Uuid::random(), 42);
    struct Row {
        const char* what;
        std::function<void(AcousticCalibrationStart&)> edit;
        std::string expected;
    };
    // A zero session or receiver counts as a broken clock binding here, although both come from
    // the request; a zero id in a request or a cancel is an invalidIdentifier instead.
    const Row rows[] = {
        {"a bound start", [](auto&) {}, kPassed},
        {"all-zero session is a clock binding fault", [](auto& s) { s.sessionID = Uuid::zero(); },
         acoustic(Case::invalidClockBinding)},
        {"all-zero receiver", [](auto& s) { s.receiverID = DeviceID{}; },
         acoustic(Case::invalidClockBinding)},
        {"all-zero calibration", [](auto& s) { s.clockCalibrationID = Uuid::zero(); },
         acoustic(Case::invalidClockBinding)},
        {"target 0", [](auto& s) { s.targetHostEmissionTimeNanoseconds = 0; },
         acoustic(Case::invalidStart)},
    };
    for (const auto& row : rows) {
        auto edited = start;
        row.edit(edited);
        EXPECT_EQ(thrownCase([&] { edited.validate(); }), row.expected) << row.what;
        // Wrapped in a control, the start must give the same error: the control passes its
        // payload's fault on unchanged.
        const AcousticCalibrationControl control{AcousticCalibrationControl::StartAt{edited}};
        EXPECT_EQ(thrownCase([&] { control.validate(); }), row.expected) << row.what;
    }
    auto bad = validRequest();
    bad.sessionBindingToken.clear();
    EXPECT_EQ(thrownCase([&] {
                  AcousticCalibrationControl{AcousticCalibrationControl::Prepare{bad}}.validate();
              }),
              acoustic(Case::invalidSessionToken));
    EXPECT_EQ(thrownCase([&] {
                  AcousticCalibrationControl{
                      AcousticCalibrationControl::Cancel{kSession, Uuid::zero(), kInitiator}}
                      .validate();
              }),
              acoustic(Case::invalidIdentifier));
    EXPECT_EQ(thrownCase([&] {
                  AcousticCalibrationControl{
                      AcousticCalibrationControl::Cancel{kSession, kChallenge, kInitiator}}
                      .validate();
              }),
              kPassed);
}

// Failure and phase are checked in both directions: rejected or failed without a reason is
// refused, and so is a reason beside ready or completed.
TEST(AcousticCalibrationStatusCheck, FailureExactlyWhenRejectedOrFailed) {
    using Phase = AcousticCalibrationPhase;
    using Failure = AcousticCalibrationFailure;
    struct Row {
        Phase phase;
        std::optional<Failure> failure;
        std::string expected;
    };
    const Row rows[] = {
        {Phase::ready, std::nullopt, kPassed},
        {Phase::failed, Failure::signalNotFound, kPassed},
        {Phase::rejected, Failure::busy, kPassed},
        {Phase::failed, std::nullopt, acoustic(Case::invalidObservation)},
        {Phase::rejected, std::nullopt, acoustic(Case::invalidObservation)},
        {Phase::ready, Failure::busy, acoustic(Case::invalidObservation)},
        {Phase::completed, Failure::busy, acoustic(Case::invalidObservation)},
    };
    for (const auto& row : rows) {
        const AcousticCalibrationStatus status{kSession, kChallenge, kResponder, row.phase,
                                               row.failure};
        EXPECT_EQ(thrownCase([&] { status.validate(); }), row.expected) << caseName(row.phase);
    }
    // Phase and failure agree here, so the all-zero receiver is the only fault.
    const AcousticCalibrationStatus anonymous{kSession, kChallenge, DeviceID{}, Phase::ready, {}};
    EXPECT_EQ(thrownCase([&] { anonymous.validate(); }), acoustic(Case::invalidObservation));
}

// A responder's observation over a clock that counts 48000 samples in one
// second of host time.
AcousticCalibrationObservation validObservation() {
    // The interval of 33600 samples is 0.7 s on this clock, and the receiver is the responder, as
    // the role asks.
    return {kSession,
            kChallenge,
            kResponder,
            kInitiator,
            kResponder,
            AcousticCalibrationRole::responder,
            33600,
            {48000, 0, 48000, 1'000'000'000, 2'000'000'000},
            {AcousticAudioRouteKind::builtIn, 0.01, 0.01},
            30,
            0.9};
}

TEST(AcousticCalibrationObservationCheck, FollowsItsRulesInOrder) {
    using SCase = SpatialPositioningErrorCase;
    struct Row {
        const char* what;
        std::function<void(AcousticCalibrationObservation&)> edit;
        std::string expected;
    };
    // The interval may span at most three seconds at the measured rate: 3 x 48000 = 144000 passes
    // and 144001 does not. Faults in the observation's own fields, ids included, report
    // invalidObservation, while the clock and the latency keep their positioning errors: 48049
    // samples in one second against a nominal 48000 is about 1021 ppm off, hence
    // excessiveClockDrift. An all-zero receiver needs no rule of its own, since it cannot equal
    // the responder that the role demands.
    const Row rows[] = {
        {"valid", [](auto&) {}, kPassed},
        {"SNR -20 and multipath 0 pass",
         [](auto& o) {
             o.signalToNoiseRatioDB = -20;
             o.multipathQuality = 0;
         },
         kPassed},
        {"SNR 120.5", [](auto& o) { o.signalToNoiseRatioDB = 120.5; },
         acoustic(Case::invalidObservation)},
        {"multipath 1.01", [](auto& o) { o.multipathQuality = 1.01; },
         acoustic(Case::invalidObservation)},
        {"NaN SNR", [](auto& o) { o.signalToNoiseRatioDB = std::nan(""); },
         acoustic(Case::invalidObservation)},
        {"144000 samples: three seconds at the measured rate",
         [](auto& o) { o.intervalSamples = 144000; }, kPassed},
        {"144001 samples", [](auto& o) { o.intervalSamples = 144001; },
         acoustic(Case::invalidObservation)},
        {"interval 0", [](auto& o) { o.intervalSamples = 0; }, acoustic(Case::invalidObservation)},
        {"all-zero session", [](auto& o) { o.sessionID = Uuid::zero(); },
         acoustic(Case::invalidObservation)},
        {"receiver is not the role's holder", [](auto& o) { o.receiverID = kInitiator; },
         acoustic(Case::invalidObservation)},
        {"all-zero receiver is caught by the role rule", [](auto& o) { o.receiverID = DeviceID{}; },
         acoustic(Case::invalidObservation)},
        {"one device both ways", [](auto& o) { o.initiatorID = kResponder; },
         acoustic(Case::invalidObservation)},
        {"the clock's own error passes through",
         [](auto& o) { o.sampleClock.endSampleTime = 48049; },
         positioning(SCase::excessiveClockDrift)},
        {"the latency's own error passes through",
         [](auto& o) { o.endpointLatency.route = AcousticAudioRouteKind::airPlay; },
         positioning(SCase::unsupportedAudioRoute)},
    };
    for (const auto& row : rows) {
        auto observation = validObservation();
        row.edit(observation);
        EXPECT_EQ(thrownCase([&] { observation.validate(); }), row.expected) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
