/*
 * Builds a linked set of room-measurement messages for tests: the start, the report and the
 * emission prepare are each derived from a request. Each builds a fresh request unless the caller
 * passes one, so a test that edits the request hands the same object on to keep the messages in
 * agreement. The last part turns an expected exception into a gtest result, and the macro lets a
 * plain statement be checked that way.
 */
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>

#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/support/enum_names.hpp"

// Valid room-measurement values that each test case changes in one place,
// and the check that a statement throws exactly one case of an error.

namespace quorvel::test {

inline Uuid roomUuid(const char* text) {
    // The parse result is dereferenced unchecked, so the text has to be a well-formed UUID.
    return *Uuid::parse(text);
}

inline const DeviceID kRoomPhone{roomUuid("11111111-2222-4333-8444-555555555555")};
inline const DeviceID kRoomSpeaker{roomUuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")};

inline RoomAcousticMeasurementRequest validRoomRequest() {
    return {1,
            roomUuid("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"),
            roomUuid("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F"),
            kRoomPhone,
            kRoomSpeaker,
            Bytes(16, 0x5B),
            7,
            Bytes{0xFE, 0xED},
            ListenerOptimizationMode::sofa,
            3000,
            {300, 12000, 200, -24},
            true,
            true,
            false};
}

inline RoomAcousticMeasurementStart validRoomStart(
    const RoomAcousticMeasurementRequest& request = validRoomRequest()) {
    return RoomAcousticMeasurementStart::forRequest(
        1, request, roomUuid("C1000000-0000-4000-8000-000000000001"),
        roomUuid("C2000000-0000-4000-8000-000000000002"),
        roomUuid("C3000000-0000-4000-8000-000000000003"), 18'000'000'000);
}

// The ids, placement revision, route fingerprint and mode are copied from the request, so the
// report answers that very request; only the measured values are fixed here.
inline RoomAcousticMeasurementReport validRoomReport(
    const RoomAcousticMeasurementRequest& request = validRoomRequest()) {
    RoomAcousticMeasurementReport report{1,
                                         request.sessionID,
                                         request.challengeID,
                                         request.measurementDeviceID,
                                         request.speakerDeviceID,
                                         request.placementRevision,
                                         request.speakerRouteFingerprint,
                                         request.optimizationMode,
                                         8.75,
                                         -31.5,
                                         42,
                                         0.9,
                                         {},
                                         true,
                                         true,
                                         false};
    for (auto band : allCases<MaterialFrequencyBand>()) {
        report.bandMeasurements.push_back({band, -1.5, 1, 0.75, 0.25, true});
    }
    return report;
}

// The last two ids equal those in validRoomStart, so a start and a prepare made from one request
// share them; the first id differs.
inline RoomAcousticSpeakerEmissionPrepare validEmissionPrepare(
    const RoomAcousticMeasurementRequest& request = validRoomRequest()) {
    return RoomAcousticSpeakerEmissionPrepare::forRequest(
        1, request, roomUuid("5E550000-0000-4000-8000-000000000005"), Bytes(16, 0xA5),
        roomUuid("C2000000-0000-4000-8000-000000000002"),
        roomUuid("C3000000-0000-4000-8000-000000000003"), true, true);
}

// Runs `check` and reports whether it threw exactly the case `expected` of
// the error type `Error` (anything else, or nothing, fails).
template <class Error, class Case>
::testing::AssertionResult throwsRoomCase(const std::function<void()>& check, Case expected) {
    // Error is caught ahead of std::exception, since an Error derived from it would otherwise land
    // in the general handler and its case would not be compared.
    try {
        check();
    } catch (const Error& error) {
        if (error.errorCase() == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "threw " << caseName(error.errorCase()) << ", expected " << caseName(expected);
    } catch (const std::exception& other) {
        return ::testing::AssertionFailure() << "threw another error: " << other.what();
    }
    return ::testing::AssertionFailure() << "passed, expected " << caseName(expected);
}

}  // namespace quorvel::test

// The lambda captures by reference, so the statement can use the test's locals. No semicolon ends
// the macro, which lets a caller stream a message after it. Commas in the statement must sit
// inside parentheses; braces alone would split it into extra macro arguments.
#define EXPECT_ROOM_CASE(statement, Error, expected) \
    EXPECT_TRUE(::quorvel::test::throwsRoomCase<Error>([&] { statement; }, expected))
