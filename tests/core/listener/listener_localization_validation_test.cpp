// The checks the host and each receiver run on every listening message
// before anything uses it: first failing rule, one case, nothing changed.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/listener/listener_localization_messages.hpp"
#include "tests/core/listener/listener_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using test::kPassed;
using test::named;
using test::thrownCase;
using Case = ListenerAcousticLocalizationErrorCase;

// NaN fails every ordered comparison, so a range check written as "below the floor or above the
// ceiling" would let it through; the rows that use it pin that it is refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each row's edit is applied to a fresh valid request. Row two breaks both an identifier and the
// region, and the identifier case must win, which fixes the order of the checks.
TEST(ListenerLocalizationRequestValidation, IdentifiersComeBeforeTheRegion) {
    struct Row {
        const char* what;
        std::function<void(ListenerLocalizationRequest&)> edit;
        std::string expected;
    };
    const Row rows[] = {
        {"clean", [](auto&) {}, kPassed},
        {"no session and a bad region",
         [](auto& r) {
             r.sessionID = Uuid::zero();
             // The fixture's region runs from -3 to 3, so the width drops from 6 m to 0: a fault
             // of its own that must stay hidden behind the missing session.
             r.searchRegion.maximumX = r.searchRegion.minimumX;
         },
         named(Case::invalidIdentifier)},
        {"no challenge", [](auto& r) { r.challengeID = Uuid::zero(); },
         named(Case::invalidIdentifier)},
        {"0.2499 m wide",
         [](auto& r) {
             // The bounds go minimum x, maximum x, minimum y, maximum y, so this region is 0.2499
             // m by 4 m and only its width is too short.
             r.searchRegion = {0, 0.2499, 0, 4};
         },
         named(Case::invalidSearchRegion)},
        {"0.25 by 20 m",
         [](auto& r) {
             // One span sits exactly on the floor and the other exactly on the ceiling; both ends
             // of the range are accepted.
             r.searchRegion = {0, 0.25, 0, 20};
         },
         kPassed},
        {"20.0001 m high",
         [](auto& r) {
             r.searchRegion = {0, 4, 0, 20.0001};
         },
         named(Case::invalidSearchRegion)},
        {"infinite bound", [](auto& r) { r.searchRegion.minimumY = -kInfinity; },
         named(Case::invalidSearchRegion)},
    };
    for (const auto& row : rows) {
        auto request = test::listenRequest();
        row.edit(request);
        // Copied after the edit, so the faulty requests are compared too, and a check that
        // repaired a field would show up. The infinite bound can take part because infinity equals
        // itself; a NaN bound could not.
        const auto before = request;
        EXPECT_EQ(thrownCase([&] { request.validate(); }), row.expected) << row.what;
        EXPECT_EQ(request, before) << row.what;
    }
}

// The rows with two faults fix the order: the nested localization request is checked first, then
// the session binding, then the window.
TEST(ListenerMicrophoneCaptureRequestValidation, AttemptThenBindingThenTiming) {
    struct Row {
        const char* what;
        std::function<void(ListenerMicrophoneCaptureRequest&)> edit;
        std::string expected;
    };
    const Row rows[] = {
        {"clean", [](auto&) {}, kPassed},
        {"attempt without challenge, window too short",
         [](auto& r) {
             r.localization.challengeID = Uuid::zero();
             // 100 ms is far below the 1,200 ms floor, so this row has a timing fault as well; the
             // identifier case must still be the one thrown.
             r.captureDurationMilliseconds = 100;
         },
         named(Case::invalidIdentifier)},
        {"revision 0, window 100 ms",
         [](auto& r) {
             // The window is too short here too, but the nested attempt is whole, so the binding
             // fault is the next one to surface.
             r.placementRevision = 0;
             r.captureDurationMilliseconds = 100;
         },
         named(Case::invalidSessionBinding)},
        {"no receiver", [](auto& r) { r.receiverID = DeviceID{}; },
         named(Case::invalidSessionBinding)},
        {"no device session", [](auto& r) { r.deviceSessionID = Uuid::zero(); },
         named(Case::invalidSessionBinding)},
        {"no calibration", [](auto& r) { r.clockCalibrationID = Uuid::zero(); },
         named(Case::invalidSessionBinding)},
        {"1,200 ms", [](auto& r) { r.captureDurationMilliseconds = 1200; }, kPassed},
        {"3,000 ms", [](auto& r) { r.captureDurationMilliseconds = 3000; }, kPassed},
        {"1,199 ms", [](auto& r) { r.captureDurationMilliseconds = 1199; },
         named(Case::invalidTiming)},
        {"3,001 ms", [](auto& r) { r.captureDurationMilliseconds = 3001; },
         named(Case::invalidTiming)},
        {"the local user is not asked", [](auto& r) { r.requiresLocalUserApproval = false; },
         named(Case::invalidTiming)},
        {"the recording may leave", [](auto& r) { r.rawAudioMustRemainOnDevice = false; },
         named(Case::invalidTiming)},
    };
    for (const auto& row : rows) {
        // The fixture's window is 2,400 ms, inside the accepted 1,200 to 3,000 ms, and both of its
        // flags are true, so a row with one edit fails for that edit alone.
        auto request = test::captureRequest();
        row.edit(request);
        EXPECT_EQ(thrownCase([&] { request.validate(); }), row.expected) << row.what;
    }
}

// The pairing is checked both ways: rejected and failed need a failure, and the other phases tried
// here must not carry one.
TEST(ListenerLocalizationStatusValidation, AFailureBelongsToRejectedAndFailedOnly) {
    using Phase = ListenerLocalizationPhase;
    using Failure = ListenerLocalizationFailure;
    struct Row {
        Phase phase;
        std::optional<Failure> failure;
        bool valid;
    };
    const Row rows[] = {
        {Phase::ready, std::nullopt, true},
        {Phase::rejected, Failure::invalidRequest, true},
        {Phase::failed, Failure::signalNotFound, true},
        {Phase::failed, std::nullopt, false},
        {Phase::rejected, std::nullopt, false},
        {Phase::completed, Failure::busy, false},
        {Phase::awaitingLocalApproval, Failure::authorizationDenied, false},
    };
    for (const auto& row : rows) {
        const ListenerLocalizationStatus status{test::kListenSession,
                                                test::kListenChallenge,
                                                test::kListenDeviceSession,
                                                test::kMicA,
                                                row.phase,
                                                row.failure};
        // A row needs only a yes or no because each bad pairing tried here must give the same
        // case, invalidObservation.
        EXPECT_EQ(thrownCase([&] { status.validate(); }),
                  row.valid ? kPassed : named(Case::invalidObservation))
            << caseName(row.phase);
    }
    // A missing receiver is an observation fault here, not an identifier one.
    const ListenerLocalizationStatus anonymous{
        test::kListenSession, test::kListenChallenge, test::kListenDeviceSession,
        DeviceID{},           Phase::ready,           std::nullopt};
    EXPECT_EQ(thrownCase([&] { anonymous.validate(); }), named(Case::invalidObservation));
}

// Two rows put six measurements on their limits together to show that both ends are accepted. The
// single-fault rows then break one field each, so a failing row points at its field.
TEST(ListenerArrivalObservationValidation, MeasurementsAtTheirBoundsAndJustPast) {
    struct Row {
        const char* what;
        std::function<void(ListenerArrivalObservation&)> edit;
        std::string expected;
    };
    const auto invalid = named(Case::invalidObservation);
    const Row rows[] = {
        {"clean", [](auto&) {}, kPassed},
        {"every bound at once",
         [](auto& o) {
             // Negative zero compares equal to zero, so it meets the latency floor of 0.
             o.inputLatencyMilliseconds = -0.0;
             o.signalToNoiseRatioDB = -20.0;
             o.peakDBFS = 6.0;
             o.onsetConfidence = 1.0;
             o.clockConfidence = 1.0;
             // 8 ms is the ceiling of the clock uncertainty and still passes; 8.001 in a later row
             // does not.
             o.clockUncertaintyMilliseconds = 8.0;
         },
         kPassed},
        {"the other bounds",
         [](auto& o) {
             o.inputLatencyMilliseconds = 500.0;
             o.signalToNoiseRatioDB = 120.0;
             o.peakDBFS = -120.0;
             o.onsetConfidence = 0;
             o.clockConfidence = 0;
             o.clockUncertaintyMilliseconds = 0;
         },
         kPassed},
        {"no session", [](auto& o) { o.sessionID = Uuid::zero(); }, invalid},
        {"no calibration", [](auto& o) { o.clockCalibrationID = Uuid::zero(); }, invalid},
        {"no microphone", [](auto& o) { o.microphoneID = DeviceID{}; }, invalid},
        {"arrival 0", [](auto& o) { o.arrivalMasterTimeNanoseconds = 0; }, invalid},
        {"latency 500.001", [](auto& o) { o.inputLatencyMilliseconds = 500.001; }, invalid},
        {"latency NaN", [](auto& o) { o.inputLatencyMilliseconds = kNaN; }, invalid},
        {"SNR NaN", [](auto& o) { o.signalToNoiseRatioDB = kNaN; }, invalid},
        {"SNR -20.001", [](auto& o) { o.signalToNoiseRatioDB = -20.001; }, invalid},
        {"onset NaN", [](auto& o) { o.onsetConfidence = kNaN; }, invalid},
        {"peak 6.001", [](auto& o) { o.peakDBFS = 6.001; }, invalid},
        {"peak NaN", [](auto& o) { o.peakDBFS = kNaN; }, invalid},
        {"clock confidence NaN", [](auto& o) { o.clockConfidence = kNaN; }, invalid},
        {"uncertainty 8.001", [](auto& o) { o.clockUncertaintyMilliseconds = 8.001; }, invalid},
        {"uncertainty infinite", [](auto& o) { o.clockUncertaintyMilliseconds = kInfinity; },
         invalid},
        {"revision 0", [](auto& o) { o.placementRevision = 0; }, invalid},
        {"wired input", [](auto& o) { o.inputRoute = AcousticAudioRouteKind::wired; },
         named(Case::unsupportedAudioRoute)},
        {"Bluetooth input at arrival 0",
         [](auto& o) {
             o.inputRoute = AcousticAudioRouteKind::bluetooth;
             // The wired row shows the case a refused route gives on its own. Here the arrival is
             // broken as well, and the fault of the measurement must be the one reported, not the
             // route.
             o.arrivalMasterTimeNanoseconds = 0;
         },
         invalid},
    };
    for (const auto& row : rows) {
        // The fixture has a built-in input, an arrival at 5 s and a latency of 0, so it passes
        // until the row's edit.
        auto observation = test::heard(test::kMicA);
        row.edit(observation);
        EXPECT_EQ(thrownCase([&] { observation.validate(); }), row.expected) << row.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
