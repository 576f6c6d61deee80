/*
 * Gives the listener tests one consistent attempt and a way to compare errors as text. The
 * factories build valid messages from the same session, challenge, device session and calibration,
 * and a test then spoils the field it is about. It runs the check through thrownCase() and
 * compares the result with named() or kPassed. Both sides take their text from the error's what(),
 * so no test spells out a full error message.
 */
#pragma once

#include <functional>
#include <string>

#include "core/listener/listener_acoustic_localization_error.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/support/device_id.hpp"
#include "core/support/uuid.hpp"

// Fixtures of the listener-localization tests: one attempt, its capture
// request, a clean arrival observation, and the case a check threw.
namespace quorvel::test {

// Microphones whose UUID texts sort A < B < C < D < E.
inline const DeviceID kMicA{*Uuid::parse("11111111-0000-4000-8000-00000000000A")};
inline const DeviceID kMicB{*Uuid::parse("22222222-0000-4000-8000-00000000000B")};
inline const DeviceID kMicC{*Uuid::parse("33333333-0000-4000-8000-00000000000C")};
inline const DeviceID kMicD{*Uuid::parse("44444444-0000-4000-8000-00000000000D")};
inline const DeviceID kMicE{*Uuid::parse("55555555-0000-4000-8000-00000000000E")};
// The result of parse is dereferenced unchecked, so these literals must stay valid UUID text.
inline const Uuid kListenSession = *Uuid::parse("6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
inline const Uuid kListenChallenge = *Uuid::parse("0A1B2C3D-4E5F-4607-8829-3A4B5C6D7E8F");
inline const Uuid kListenDeviceSession = *Uuid::parse("5E550000-0000-4000-8000-000000000005");
inline const Uuid kListenCalibration = *Uuid::parse("C3000000-0000-4000-8000-000000000003");

inline ListenerLocalizationRequest listenRequest(ListenerSearchRegion2D region = {-3, 3, -3, 3}) {
    return {kListenSession, kListenChallenge, ListenerAcousticCue::handClap, region, true};
}

// Revision 3 is also the default in heard(), so a request and an observation agree unless a test
// changes one.
inline ListenerMicrophoneCaptureRequest captureRequest() {
    return {listenRequest(), kListenDeviceSession, kMicA, kListenCalibration, 3, 2400, true, true};
}

// A clean catch: quality min(0.9, 0.95, 1, 0.8) = 0.8.
inline ListenerArrivalObservation heard(const DeviceID& microphone,
                                        std::uint64_t arrivalNanoseconds = 5'000'000'000,
                                        double latencyMilliseconds = 0,
                                        std::uint64_t revision = 3) {
    // The values are matched to members by position, and several neighbours are doubles, so
    // swapping two of them would still compile.
    return {kListenSession,
            kListenChallenge,
            kListenDeviceSession,
            kListenCalibration,
            microphone,
            arrivalNanoseconds,
            AcousticAudioRouteKind::builtIn,
            revision,
            latencyMilliseconds,
            30,
            0.9,
            -12,
            0.95,
            0.5};
}

// The case a check threw, as "ListenerAcousticLocalizationError.case", or
// "passed".
inline std::string thrownCase(const std::function<void()>& check) {
    // Only the localization error is turned into text; an exception of another type passes through
    // and fails the calling test.
    try {
        check();
    } catch (const ListenerAcousticLocalizationError& error) {
        return error.what();
    }
    return "passed";
}

inline std::string named(ListenerAcousticLocalizationErrorCase c) {
    return ListenerAcousticLocalizationError(c).what();
}

inline const std::string kPassed = "passed";

}  // namespace quorvel::test
