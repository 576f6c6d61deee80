/*
 * Runs tables of faulty and valid messages through the validators of the acoustic measurement
 * protocol and checks which error case comes out, and which one wins when a message breaks two
 * rules at once. Rows for requests, starts and reports begin from a valid message made by the
 * shared room helpers, apply an edit and then validate. Starts and reports are validated against
 * the request they answer, so they are built from that request and agree with it until the edit.
 * Controls and statuses are validated alone, with nothing to compare them to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_measurement_protocol_error.hpp"
#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = RoomAcousticMeasurementProtocolErrorCase;
using Request = RoomAcousticMeasurementRequest;
using test::validRoomReport;
using test::validRoomRequest;
using test::validRoomStart;

// The two non-finite values probe range checks from different sides. Negative infinity lies below
// any lower bound, while NaN compares false with everything, so a check written as "reject if
// below or above" would let it through.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One table line for a message of type T. The edits are written as generic lambdas taking auto&,
// and the function type below fixes the parameter to T&.
template <class T>
struct Row {
    const char* what;
    // Called on a fresh message, so rows do not influence each other. The "valid" rows pass a
    // lambda with an empty body and not an empty function, because calling an empty std::function
    // throws.
    std::function<void(T&)> edit;
    std::optional<Case> expected;  // absent: passes
};

// Most rows break a single rule; the ones with "before" in their label break two and so fix the
// order of the checks. A change of that order alters which error a peer sees, even if the same
// messages are refused.
TEST(RoomAcousticMeasurementValidation, RequestRulesInOrder) {
    // Limits are tested on both sides: capture time passes at 1500 and 10000 and fails at 1499 and
    // 10001, and a fingerprint passes at 128 bytes but fails at 129 and at none. A falling chirp
    // passes while a flat one fails, so the two frequencies must differ but need not rise.
    const Row<Request> rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"capture 1500", [](auto& r) { r.captureDurationMilliseconds = 1500; }, std::nullopt},
        {"capture 10000", [](auto& r) { r.captureDurationMilliseconds = 10000; }, std::nullopt},
        {"capture 1499", [](auto& r) { r.captureDurationMilliseconds = 1499; },
         Case::invalidContext},
        {"capture 10001", [](auto& r) { r.captureDurationMilliseconds = 10001; },
         Case::invalidContext},
        {"fingerprint 128", [](auto& r) { r.speakerRouteFingerprint = Bytes(128, 1); },
         std::nullopt},
        {"fingerprint 129", [](auto& r) { r.speakerRouteFingerprint = Bytes(129, 1); },
         Case::invalidContext},
        {"fingerprint empty", [](auto& r) { r.speakerRouteFingerprint.clear(); },
         Case::invalidContext},
        {"revision 0", [](auto& r) { r.placementRevision = 0; }, Case::invalidContext},
        {"token 15", [](auto& r) { r.sessionBindingToken = Bytes(15, 1); },
         Case::invalidSessionBinding},
        {"token 17", [](auto& r) { r.sessionBindingToken = Bytes(17, 1); },
         Case::invalidSessionBinding},
        {"speaker is the phone", [](auto& r) { r.speakerDeviceID = r.measurementDeviceID; },
         Case::invalidParticipants},
        {"zero speaker before participants",
         [](auto& r) {
             // Clearing both IDs also makes them equal, which on its own is invalidParticipants,
             // as in the row above. Expecting invalidIdentifier shows that zero IDs are looked for
             // first.
             r.speakerDeviceID = {};
             r.measurementDeviceID = {};
         },
         Case::invalidIdentifier},
        {"zero session", [](auto& r) { r.sessionID = {}; }, Case::invalidIdentifier},
        {"zero challenge", [](auto& r) { r.challengeID = {}; }, Case::invalidIdentifier},
        {"flat chirp", [](auto& r) { r.signal.endFrequencyHz = r.signal.startFrequencyHz; },
         Case::invalidSignal},
        {"201 ms chirp", [](auto& r) { r.signal.durationMilliseconds = 201; }, Case::invalidSignal},
        {"falling chirp",
         [](auto& r) { std::swap(r.signal.startFrequencyHz, r.signal.endFrequencyHz); },
         std::nullopt},
        {"automatic application", [](auto& r) { r.automaticCorrectionApplicationAllowed = true; },
         Case::rawAudioPolicyViolation},
        {"no local approval", [](auto& r) { r.requiresLocalUserApproval = false; },
         Case::rawAudioPolicyViolation},
        {"audio may leave", [](auto& r) { r.rawAudioMustRemainOnDevice = false; },
         Case::rawAudioPolicyViolation},
        {"version 2 before all else",
         [](auto& r) {
             // The cleared session alone gives invalidIdentifier, so this result proves that the
             // version is checked before the identifiers.
             r.protocolVersion = 2;
             r.sessionID = {};
         },
         Case::unsupportedVersion},
        {"version 0", [](auto& r) { r.protocolVersion = 0; }, Case::unsupportedVersion},
    };
    for (const auto& row : rows) {
        // A new request for each row keeps the edit of one row out of the next.
        auto request = validRoomRequest();
        row.edit(request);
        // Taken after the edit, so the comparison at the end of the loop sees only what validate
        // did.
        const auto before = request;
        if (row.expected) {
            EXPECT_ROOM_CASE(request.validate(), RoomAcousticMeasurementProtocolError,
                             *row.expected)
                << row.what;
        } else {
            // A failed expectation here does not stop the loop; the row's label tells which entry
            // broke.
            EXPECT_NO_THROW(request.validate()) << row.what;
        }
        // Holds for refused requests too: validate may throw but must not correct or clear a field
        // on the way.
        EXPECT_EQ(request, before) << row.what;
    }
}

// A start has two kinds of fault. Participants or a challenge that differ from the request give
// mismatchedReport, while a missing clock ID or a zero target time gives invalidContext.
TEST(RoomAcousticMeasurementValidation, StartAnswersItsRequest) {
    // The other challenge ends in zeros but is not zero as a whole, so that row tests the
    // comparison with the request and not the check for an empty ID.
    const Row<RoomAcousticMeasurementStart> rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"version 2", [](auto& s) { s.protocolVersion = 2; }, Case::unsupportedVersion},
        {"other speaker", [](auto& s) { s.speakerDeviceID = test::kRoomPhone; },
         Case::mismatchedReport},
        {"other challenge",
         [](auto& s) { s.challengeID = test::roomUuid("0A1B2C3D-4E5F-4607-8829-000000000000"); },
         Case::mismatchedReport},
        {"zero clock session", [](auto& s) { s.clockSessionID = {}; }, Case::invalidContext},
        {"zero generation", [](auto& s) { s.clockGeneration = {}; }, Case::invalidContext},
        {"zero calibration", [](auto& s) { s.clockCalibrationID = {}; }, Case::invalidContext},
        {"target 0", [](auto& s) { s.targetHostEmissionTimeNanoseconds = 0; },
         Case::invalidContext},
    };
    // Shared by the rows and const, since only the start is edited. The start is built from it,
    // which makes the edit the sole difference between the two.
    const auto request = validRoomRequest();
    for (const auto& row : rows) {
        auto start = validRoomStart(request);
        row.edit(start);
        if (row.expected) {
            EXPECT_ROOM_CASE(start.validate(request), RoomAcousticMeasurementProtocolError,
                             *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(start.validate(request)) << row.what;
        }
    }
    // The request's own fault is reported first, before any mismatch.
    auto broken = request;
    // Leaves the token one byte short, the same fault as the 15-byte row of the request table.
    broken.sessionBindingToken.pop_back();
    auto mismatched = validRoomStart(request);
    // On its own this gives unsupportedVersion, as the table above shows. Getting
    // invalidSessionBinding instead proves that the request was checked before the start's
    // version.
    mismatched.protocolVersion = 2;
    EXPECT_ROOM_CASE(mismatched.validate(broken), RoomAcousticMeasurementProtocolError,
                     Case::invalidSessionBinding);
}

// Here validate takes no request, so it can judge only what the payload shows by itself. A prepare
// keeps the precise case of its request, but faults in a start or cancel come out as
// invalidContext: a version 2 start is unsupportedVersion against its request and invalidContext
// here.
TEST(RoomAcousticMeasurementValidation, ControlOnItsOwn) {
    using Control = RoomAcousticMeasurementControl;
    auto prepareV0 = validRoomRequest();
    prepareV0.protocolVersion = 0;
    // Filled by position: version, session, challenge, phone. The two variants below each spoil
    // one field of this valid cancel.
    const Control::Cancel cancel{1, validRoomRequest().sessionID, validRoomRequest().challengeID,
                                 test::kRoomPhone};
    auto cancelV0 = cancel;
    cancelV0.protocolVersion = 0;
    auto cancelNoPhone = cancel;
    cancelNoPhone.measurementDeviceID = {};
    auto startSame = validRoomStart();
    // With no request at hand this cannot be found as a mismatch; it is caught because the start
    // names one device in both roles.
    startSame.speakerDeviceID = startSame.measurementDeviceID;
    auto startNoCalibration = validRoomStart();
    startNoCalibration.clockCalibrationID = {};
    auto startZeroTarget = validRoomStart();
    startZeroTarget.targetHostEmissionTimeNanoseconds = 0;
    auto startV2 = validRoomStart();
    startV2.protocolVersion = 2;

    // Holds finished controls and not edits, because the payload type differs from row to row. The
    // rows are const, so validate has to be callable on a const control.
    const struct {
        const char* what;
        Control control;
        std::optional<Case> expected;
    } rows[] = {
        {"prepare", {Control::Prepare{validRoomRequest()}}, std::nullopt},
        {"prepare v0 keeps its error", {Control::Prepare{prepareV0}}, Case::unsupportedVersion},
        {"start", {Control::StartAt{validRoomStart()}}, std::nullopt},
        {"start v2", {Control::StartAt{startV2}}, Case::invalidContext},
        {"start speaker is phone", {Control::StartAt{startSame}}, Case::invalidContext},
        {"start no calibration", {Control::StartAt{startNoCalibration}}, Case::invalidContext},
        {"start zero target", {Control::StartAt{startZeroTarget}}, Case::invalidContext},
        {"cancel", {cancel}, std::nullopt},
        {"cancel v0", {cancelV0}, Case::invalidContext},
        {"cancel no phone", {cancelNoPhone}, Case::invalidContext},
    };
    for (const auto& row : rows) {
        if (row.expected) {
            EXPECT_ROOM_CASE(row.control.validate(), RoomAcousticMeasurementProtocolError,
                             *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(row.control.validate()) << row.what;
        }
    }
}

// A failure must be present when the phase is failed or rejected, and a completed status must not
// carry one. Ready and cancelled pass without it.
TEST(RoomAcousticMeasurementValidation, StatusFailureBelongsToEndingPhases) {
    using Phase = RoomAcousticMeasurementPhase;
    using Failure = RoomAcousticMeasurementFailure;
    const auto request = validRoomRequest();
    // The version row expects invalidContext too, unlike requests and reports, where a wrong
    // version has its own case.
    const struct {
        const char* what;
        std::uint16_t version;
        Phase phase;
        std::optional<Failure> failure;
        bool valid;
    } rows[] = {
        {"ready", 1, Phase::ready, std::nullopt, true},
        {"cancelled without failure", 1, Phase::cancelled, std::nullopt, true},
        {"failed with failure", 1, Phase::failed, Failure::signalNotFound, true},
        {"rejected with failure", 1, Phase::rejected, Failure::busy, true},
        {"failed without failure", 1, Phase::failed, std::nullopt, false},
        {"rejected without failure", 1, Phase::rejected, std::nullopt, false},
        {"completed with failure", 1, Phase::completed, Failure::busy, false},
        {"version 2", 2, Phase::ready, std::nullopt, false},
    };
    for (const auto& row : rows) {
        // The builder takes the identity from the request and accepts bad combinations without
        // throwing, so the error has to come from validate below.
        auto status =
            RoomAcousticMeasurementStatus::forRequest(row.version, request, row.phase, row.failure);
        if (row.valid) {
            EXPECT_NO_THROW(status.validate()) << row.what;
        } else {
            EXPECT_ROOM_CASE(status.validate(), RoomAcousticMeasurementProtocolError,
                             Case::invalidContext)
                << row.what;
        }
    }
    auto noPhone = RoomAcousticMeasurementStatus::forRequest(1, request, Phase::ready);
    // Cleared after building, since the request that supplies the ID is a valid one.
    noPhone.measurementDeviceID = {};
    EXPECT_ROOM_CASE(noPhone.validate(), RoomAcousticMeasurementProtocolError,
                     Case::invalidContext);
}

// The paired rows show two steps of the order: agreement with the request comes before the
// measured values, and the policy flags come before the bands.
TEST(RoomAcousticMeasurementValidation, ReportRulesInOrder) {
    using Report = RoomAcousticMeasurementReport;
    // The response needs six different bands in any order. Five, seven, or six with one repeated
    // are incomplete, while a swap passes. A band value out of range is invalidMeasurement
    // instead: a deviation of -40 passes and 40.5 fails.
    const Row<Report> rows[] = {
        {"valid", [](auto&) {}, std::nullopt},
        {"edges",
         [](auto& r) {
             // Together with the next row this puts each of the four values at both ends of its
             // accepted range, for example a delay of 0.05 and then 500. The negative zero must
             // pass because it compares equal to zero.
             r.directPathDelayMilliseconds = 0.05;
             r.relativeLevelDBFS = -120;
             r.signalToNoiseRatioDB = -0.0;
             r.confidence = 1;
         },
         std::nullopt},
        {"other edges",
         [](auto& r) {
             r.directPathDelayMilliseconds = 500;
             r.relativeLevelDBFS = 0;
             r.signalToNoiseRatioDB = 120;
             r.confidence = 0;
         },
         std::nullopt},
        {"delay 0.04", [](auto& r) { r.directPathDelayMilliseconds = 0.04; },
         Case::invalidMeasurement},
        {"delay NaN", [](auto& r) { r.directPathDelayMilliseconds = kNaN; },
         Case::invalidMeasurement},
        {"level 0.1", [](auto& r) { r.relativeLevelDBFS = 0.1; }, Case::invalidMeasurement},
        {"level -inf", [](auto& r) { r.relativeLevelDBFS = -kInfinity; }, Case::invalidMeasurement},
        {"SNR NaN", [](auto& r) { r.signalToNoiseRatioDB = kNaN; }, Case::invalidMeasurement},
        {"confidence 1.5", [](auto& r) { r.confidence = 1.5; }, Case::invalidMeasurement},
        {"version 2", [](auto& r) { r.protocolVersion = 2; }, Case::unsupportedVersion},
        {"revision moved over bad values",
         [](auto& r) {
             // A confidence of 7 would be invalidMeasurement by itself; mismatchedReport shows
             // that the revision is compared with the request first.
             r.placementRevision = 8;
             r.confidence = 7;
         },
         Case::mismatchedReport},
        {"other fingerprint",
         [](auto& r) {
             r.speakerRouteFingerprint = {0xFE, 0xEE};
         },
         Case::mismatchedReport},
        {"other mode", [](auto& r) { r.optimizationMode = ListenerOptimizationMode::room; },
         Case::mismatchedReport},
        {"flags before bands",
         [](auto& r) {
             // The missing band alone gives incompleteFrequencyResponse, as the "five bands" row
             // shows, so the flag must be checked before the bands are counted.
             r.rawAudioWasDiscarded = false;
             r.bandMeasurements.pop_back();
         },
         Case::rawAudioPolicyViolation},
        {"no user review", [](auto& r) { r.requiresUserReview = false; },
         Case::rawAudioPolicyViolation},
        {"automatic", [](auto& r) { r.automaticCorrectionApplicationAllowed = true; },
         Case::rawAudioPolicyViolation},
        {"five bands", [](auto& r) { r.bandMeasurements.pop_back(); },
         Case::incompleteFrequencyResponse},
        {"seven bands", [](auto& r) { r.bandMeasurements.push_back(r.bandMeasurements[0]); },
         Case::incompleteFrequencyResponse},
        {"duplicate band", [](auto& r) { r.bandMeasurements[5].band = MaterialFrequencyBand::mid; },
         Case::incompleteFrequencyResponse},
        {"any order", [](auto& r) { std::swap(r.bandMeasurements[0], r.bandMeasurements[4]); },
         std::nullopt},
        {"deviation 40", [](auto& r) { r.bandMeasurements[2].measuredDeviationDB = -40; },
         std::nullopt},
        {"deviation 40.5", [](auto& r) { r.bandMeasurements[2].measuredDeviationDB = 40.5; },
         Case::invalidMeasurement},
        {"bandwidth 0.04", [](auto& r) { r.bandMeasurements[1].bandwidthOctaves = 0.04; },
         Case::invalidMeasurement},
        {"band confidence NaN", [](auto& r) { r.bandMeasurements[3].confidence = kNaN; },
         Case::invalidMeasurement},
        {"reflection ratio 1.01",
         [](auto& r) { r.bandMeasurements[5].earlyReflectionRatio = 1.01; },
         Case::invalidMeasurement},
    };
    const auto request = validRoomRequest();
    for (const auto& row : rows) {
        // Rebuilt from the unedited request for each row, so that it matches before the edit.
        auto report = validRoomReport(request);
        row.edit(report);
        if (row.expected) {
            EXPECT_ROOM_CASE(report.validate(request), RoomAcousticMeasurementProtocolError,
                             *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(report.validate(request)) << row.what;
        }
    }
    auto broken = request;
    // The report is built from the good request and stays valid, so the policy error can only come
    // from checking the request passed to validate.
    broken.automaticCorrectionApplicationAllowed = true;
    EXPECT_ROOM_CASE(validRoomReport(request).validate(broken),
                     RoomAcousticMeasurementProtocolError, Case::rawAudioPolicyViolation);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
