/*
 * Checks the validators for display appearance and for the parts of a calibration: sessions,
 * rounds, image sizes, commands, surfaces and sensor readiness. Most tests take a valid sample
 * from a builder and hand it to runRows, which edits a copy for each row and expects either no
 * error or one particular error case. The session and round builders share one session id and a
 * small set of device ids, so a round fits its session until an edit breaks the link. Where a
 * value carries two faults at once, the expected case fixes which check has to run first.
 */
#include "core/protocol/display_payload_validation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/protocol/calibration_surface_validation.hpp"
#include "core/protocol/display_calibration_command.hpp"
#include "core/protocol/sensor_readiness_validation.hpp"
#include "tests/core/protocol/control_message_samples.hpp"
#include "tests/core/protocol/validation_test_support.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = ProtocolValidationErrorCase;
using Policy = DisplayCalibrationCameraPolicy;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The roles matter to the rows below: kA and kB are displays in both sessions, kC is a camera that
// is also a display, and kReference is a camera that stands outside the displays.
const DeviceID kA = testing::receiverA();
const DeviceID kB = testing::receiverB();
const DeviceID kC{testing::uuid("CCCCCCCC-0000-4000-8000-00000000000C")};
const DeviceID kReference{testing::uuid("EEEEEEEE-0000-4000-8000-00000000000E")};
const Uuid kSession = testing::uuid("C0C0C0C0-0000-4000-8000-000000000001");

// One edit to a valid value and its outcome. An empty expected means that the edited value must
// still pass.
template <class T>
struct Row {
    const char* what;
    std::function<void(T&)> edit;
    std::optional<Case> expected;
};

// Every row edits its own copy of valid, so no edit leaks into the next row. Tables open with an
// edit that does nothing: it proves that the sample passes, and so that a later refusal comes from
// the row's edit.
template <class T, class Check>
void runRows(const T& valid, std::initializer_list<Row<T>> rows, Check check) {
    for (const auto& row : rows) {
        T value = valid;
        row.edit(value);
        if (row.expected) {
            EXPECT_VALIDATION_ERROR(check(value), *row.expected) << row.what;
        } else {
            EXPECT_NO_THROW(check(value)) << row.what;
        }
    }
}

TEST(DisplayAppearanceValidation, Ranges) {
    const DisplayAppearanceConfiguration valid{kA, 0.1, 1.0, 1.0, 6500, 0.8};
    auto check = [](const DisplayAppearanceConfiguration& a) { validate(a, kA); };
    using R = Row<DisplayAppearanceConfiguration>;
    // Pairs of rows close in on the limits: brightness -0.5 passes and -0.51 fails, so the lower
    // limit itself is allowed. NaN needs its own rows because each ordered comparison with it is
    // false, and a check that only asks "too low or too high" would let it through. Saturation
    // -0.0 is not less than 0 and therefore passes. Panel brightness may be absent, but a value
    // that is present has to be in range.
    runRows(
        valid,
        {
            R{"valid", [](auto&) {}, std::nullopt},
            R{"other receiver", [](auto& a) { a.receiverID = kB; }, Case::invalidDisplayAppearance},
            R{"brightness -0.5", [](auto& a) { a.brightness = -0.5; }, std::nullopt},
            R{"brightness -0.51", [](auto& a) { a.brightness = -0.51; },
              Case::invalidDisplayAppearance},
            R{"brightness NaN", [](auto& a) { a.brightness = kNaN; },
              Case::invalidDisplayAppearance},
            R{"contrast 0.49", [](auto& a) { a.contrast = 0.49; }, Case::invalidDisplayAppearance},
            R{"contrast 1.5", [](auto& a) { a.contrast = 1.5; }, std::nullopt},
            R{"saturation negative", [](auto& a) { a.saturation = -0.01; },
              Case::invalidDisplayAppearance},
            R{"saturation -0.0 counts as 0", [](auto& a) { a.saturation = -0.0; }, std::nullopt},
            R{"saturation 2.01", [](auto& a) { a.saturation = 2.01; },
              Case::invalidDisplayAppearance},
            R{"white point 3999", [](auto& a) { a.whitePointKelvin = 3999; },
              Case::invalidDisplayAppearance},
            R{"white point 8000", [](auto& a) { a.whitePointKelvin = 8000; }, std::nullopt},
            R{"panel 0.05", [](auto& a) { a.panelBrightness = 0.05; },
              Case::invalidDisplayAppearance},
            R{"panel absent", [](auto& a) { a.panelBrightness.reset(); }, std::nullopt},
            R{"panel NaN", [](auto& a) { a.panelBrightness = kNaN; },
              Case::invalidDisplayAppearance},
        },
        check);
}

// The cameras come first in the braces, then the displays. Under this policy each camera must also
// be a display, which is why kC appears in both lists.
DisplayCalibrationSession participatingSession() {
    return DisplayCalibrationSession{kSession, {kC}, {kA, kB, kC}, Policy::participatingDisplays};
}

// The opposite arrangement: exactly one camera, and it must not be among the displays.
DisplayCalibrationSession referenceSession() {
    return DisplayCalibrationSession{
        kSession, {kReference}, {kA, kB}, Policy::dedicatedExternalReference};
}

DisplayCalibrationObservation observation(const DeviceID& display, double left) {
    return DisplayCalibrationObservation{
        display,
        CalibrationQuadrilateral{{left, 0.2}, {left + 0.3, 0.2}, {left + 0.3, 0.5}, {left, 0.5}},
        0.9};
}

// Observes kA and kB but not kC, because a camera that is itself a display may not observe itself.
// The evidence stays empty, which is right for the participating session; a round for the
// reference session must have it added.
DisplayCalibrationRound round(const Uuid& roundID, const DeviceID& camera) {
    return DisplayCalibrationRound{kSession,
                                   roundID,
                                   camera,
                                   CalibrationImageSize{4032, 3024},
                                   {observation(kA, 0.1), observation(kB, 0.55)},
                                   std::nullopt};
}

// The motion sample counts as a steady hold. Raising its rotation rate to 0.9 is enough to have
// the round refused.
ReferenceCalibrationCaptureEvidence steadyEvidence() {
    return ReferenceCalibrationCaptureEvidence{
        testing::uuid("DDDDDDDD-0000-4000-8000-00000000000D"),
        ReferenceHandheldMotionSample{3.0, 4.0, 0.2, 0.05, 2500, true}};
}

TEST(DisplayCalibrationSessionValidation, StructureThenCameraPolicy) {
    auto check = [](const DisplayCalibrationSession& s) { validateForProtocol(s); };
    using R = Row<DisplayCalibrationSession>;
    runRows(
        participatingSession(),
        {
            R{"valid", [](auto&) {}, std::nullopt},
            R{"zero id", [](auto& s) { s.id = Uuid(); }, Case::invalidCalibrationSession},
            R{"one display", [](auto& s) { s.displayIDs = {kC}; }, Case::invalidCalibrationSession},
            R{"duplicate display",
              [](auto& s) {
                  // The camera kC is still a display and there is more than one entry, so the
                  // repeated id is the only fault.
                  s.displayIDs = {kA, kC, kC};
              },
              Case::invalidCalibrationSession},
            R{"camera not a display", [](auto& s) { s.cameraIDs = {kReference}; },
              Case::invalidCalibrationSession},
        },
        check);
    runRows(referenceSession(),
            {
                R{"valid reference", [](auto&) {}, std::nullopt},
                R{"two reference cameras",
                  [](auto& s) {
                      // kC is not a display of this session, so the second camera is refused for
                      // the number of cameras and not for being a display too.
                      s.cameraIDs = {kReference, kC};
                  },
                  Case::invalidCalibrationSession},
                R{"reference among the displays",
                  [](auto& s) {
                      // Two distinct displays remain, which leaves the camera's presence among
                      // them as the only fault.
                      s.displayIDs = {kA, kReference};
                  },
                  Case::invalidCalibrationSession},
            },
            check);
    // The count runs from 1 to 64, both ends included. It is signed, so -1 reaches the check as a
    // negative number and does not turn into a huge one.
    for (std::int64_t count : {1, 64}) EXPECT_NO_THROW(validateCalibrationRoundCount(count));
    for (std::int64_t count : {0, 65, -1}) {
        EXPECT_VALIDATION_ERROR(validateCalibrationRoundCount(count),
                                Case::invalidCalibrationSession);
    }
}

TEST(DisplayCalibrationRoundValidation, StructureIsTranslated) {
    // Takes no session, so only faults within the round itself can show up here.
    auto check = [](const DisplayCalibrationRound& r) { validateStructure(r); };
    using R = Row<DisplayCalibrationRound>;
    const auto roundID = testing::uuid("C0C0C0C0-0000-4000-8000-000000000003");
    // The error case names the part at fault. Confidence, corners and display ids belong to the
    // observation, the image size has a case of its own, and too few observations or a zero round
    // id count against the round.
    runRows(
        round(roundID, kC),
        {
            R{"valid", [](auto&) {}, std::nullopt},
            R{"low confidence", [](auto& r) { r.observations[0].confidence = 0.01; },
              Case::invalidCalibrationObservation},
            R{"point outside", [](auto& r) { r.observations[0].corners.topLeft.x = 1.5; },
              Case::invalidCalibrationObservation},
            R{"zero display", [](auto& r) { r.observations[1].displayID = DeviceID{}; },
              Case::invalidCalibrationObservation},
            R{"image 63 wide", [](auto& r) { r.imageSize.width = 63; },
              Case::invalidCalibrationImageSize},
            R{"one observation", [](auto& r) { r.observations.pop_back(); },
              Case::invalidCalibrationRound},
            R{"zero round id", [](auto& r) { r.roundID = Uuid(); }, Case::invalidCalibrationRound},
        },
        check);
}

TEST(DisplayCalibrationRoundValidation, AgainstTheSession) {
    const auto roundID = testing::uuid("C0C0C0C0-0000-4000-8000-000000000003");
    auto inParticipating = [](const DisplayCalibrationRound& r) {
        validate(r, participatingSession());
    };
    using R = Row<DisplayCalibrationRound>;
    // The row that observes itself uses kC, which is a display of the session. Membership
    // therefore cannot be what refuses it; the reason is that kC is also the round's camera.
    runRows(
        round(roundID, kC),
        {
            R{"valid", [](auto&) {}, std::nullopt},
            R{"structure first",
              [](auto& r) {
                  // Two faults at once. The foreign session would give invalidCalibrationRound, so
                  // the image size case shows that the structure is checked before the round is
                  // compared with its session.
                  r.imageSize.height = 0;
                  r.sessionID = testing::uuid("C0C0C0C0-0000-4000-8000-0000000000FF");
              },
              Case::invalidCalibrationImageSize},
            R{"other session",
              [](auto& r) { r.sessionID = testing::uuid("C0C0C0C0-0000-4000-8000-0000000000FF"); },
              Case::invalidCalibrationRound},
            R{"camera not in the session", [](auto& r) { r.cameraID = kReference; },
              Case::invalidCalibrationRound},
            R{"observes an unknown display",
              [](auto& r) { r.observations[1].displayID = kReference; },
              Case::invalidCalibrationRound},
            R{"observes itself", [](auto& r) { r.observations[1].displayID = kC; },
              Case::invalidCalibrationRound},
            R{"evidence where none belongs",
              [](auto& r) { r.referenceCaptureEvidence = steadyEvidence(); },
              Case::invalidCalibrationRound},
        },
        inParticipating);

    auto inReference = [](const DisplayCalibrationRound& r) { validate(r, referenceSession()); };
    // The round builder leaves the evidence empty, and the reference policy demands it, so the
    // sample becomes valid only after the next assignment.
    auto withEvidence = round(roundID, kReference);
    withEvidence.referenceCaptureEvidence = steadyEvidence();
    runRows(
        withEvidence,
        {
            R{"valid reference round", [](auto&) {}, std::nullopt},
            R{"evidence missing", [](auto& r) { r.referenceCaptureEvidence.reset(); },
              Case::invalidCalibrationRound},
            R{"zero configuration revision",
              [](auto& r) { r.referenceCaptureEvidence->cameraConfigurationRevision = Uuid(); },
              Case::invalidCalibrationRound},
            R{"shaky hold",
              [](auto& r) {
                  // The configuration revision stays valid, so the refusal comes from the motion
                  // sample alone.
                  r.referenceCaptureEvidence->handheldMotionSample.rotationRateRadiansPerSecond =
                      0.9;
              },
              Case::invalidCalibrationRound},
        },
        inReference);

    // The changed session no longer lists kC as a camera, which would make the round wrong as
    // well. Getting the session case shows that the session is checked first.
    auto badSession = participatingSession();
    badSession.cameraIDs = {kReference};
    EXPECT_VALIDATION_ERROR(validate(round(roundID, kC), badSession),
                            Case::invalidCalibrationSession);
}

TEST(DisplayCalibrationRoundValidation, RoundLists) {
    const auto a = round(testing::uuid("C0C0C0C0-0000-4000-8000-00000000000A"), kC);
    auto b = round(testing::uuid("C0C0C0C0-0000-4000-8000-00000000000B"), kC);
    EXPECT_NO_THROW(validate(participatingSession(), {a, b}));
    // An empty list is a round error here, while validateCalibrationRoundCount reports a count of
    // 0 as a session error. The same difference holds for 65.
    EXPECT_VALIDATION_ERROR(validate(participatingSession(), {}), Case::invalidCalibrationRound);
    // A shared round id is refused before any round is looked at.
    auto brokenTwin = a;
    // A width of 1 would raise the image size case if the round were looked at, so the round case
    // below can only come from the shared id.
    brokenTwin.imageSize.width = 1;
    EXPECT_VALIDATION_ERROR(validate(participatingSession(), {a, brokenTwin}),
                            Case::invalidCalibrationRound);
    // Only the second round is broken: the check has to go past the first one, and the observation
    // case must come through unchanged.
    b.observations[0].confidence = 0.0;
    EXPECT_VALIDATION_ERROR(validate(participatingSession(), {a, b}),
                            Case::invalidCalibrationObservation);
    std::vector<DisplayCalibrationRound> tooMany;
    // Each round is valid and has its own random id, so the length of the list is the only fault.
    for (int i = 0; i < 65; ++i) tooMany.push_back(round(Uuid::random(), kC));
    EXPECT_VALIDATION_ERROR(validate(participatingSession(), tooMany),
                            Case::invalidCalibrationRound);
}

TEST(CalibrationImageSizeValidation, Bounds) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    struct R {
        std::int64_t width, height;
        bool passes;
    };
    // 64x640 passes and 64x641 fails, so the longer side may be at most ten times the shorter.
    // 32768x6103 is 199,983,104 pixels and passes, while 32768x6104 is 200,015,872 and fails, so
    // the total is limited too. The int64 maximum in both sides would overflow a plain product,
    // and -64x-64 has a positive product, so the sides must be checked before multiplying.
    const R rows[] = {{64, 640, true},      {64, 641, false},     {640, 64, true},
                      {641, 64, false},     {63, 100, false},     {32768, 6103, true},
                      {32768, 6104, false}, {32769, 4000, false}, {max, max, false},
                      {max, 64, false},     {-64, -64, false}};
    for (const auto& row : rows) {
        CalibrationImageSize size{row.width, row.height};
        if (row.passes) {
            EXPECT_NO_THROW(validate(size)) << row.width << "x" << row.height;
        } else {
            EXPECT_VALIDATION_ERROR(validate(size), Case::invalidCalibrationImageSize)
                << row.width << "x" << row.height;
        }
    }
}

TEST(DisplayCalibrationCommandValidation, Cases) {
    const auto roundID = testing::uuid("C0C0C0C0-0000-4000-8000-000000000003");
    EXPECT_NO_THROW(
        DisplayCalibrationCommand::beginRound(participatingSession(), roundID, kC).validate());
    EXPECT_VALIDATION_ERROR(
        DisplayCalibrationCommand::beginRound(participatingSession(), Uuid(), kC).validate(),
        Case::invalidCalibrationCommand);
    EXPECT_VALIDATION_ERROR(
        DisplayCalibrationCommand::beginRound(participatingSession(), roundID, DeviceID{})
            .validate(),
        Case::invalidCalibrationCommand);
    // kA belongs to the session as a display but is not one of its cameras, so being known to the
    // session is not enough.
    EXPECT_VALIDATION_ERROR(
        DisplayCalibrationCommand::beginRound(participatingSession(), roundID, kA).validate(),
        Case::invalidCalibrationCommand);
    // The session has too few displays and the round id is zero. The session case must win, so the
    // session is checked before the command's own ids.
    auto badSession = participatingSession();
    badSession.displayIDs = {kC};
    EXPECT_VALIDATION_ERROR(
        DisplayCalibrationCommand::beginRound(badSession, Uuid(), kC).validate(),
        Case::invalidCalibrationSession);
    // finish and cancel carry just a session id, so a zero id is the one fault tried on them.
    EXPECT_NO_THROW(DisplayCalibrationCommand::finish(kSession).validate());
    EXPECT_VALIDATION_ERROR(DisplayCalibrationCommand::finish(Uuid()).validate(),
                            Case::invalidCalibrationCommand);
    EXPECT_VALIDATION_ERROR(DisplayCalibrationCommand::cancel(Uuid()).validate(),
                            Case::invalidCalibrationCommand);
}

TEST(CalibrationSurfaceValidationCheck, EveryFaultIsOneCase) {
    auto check = [](const CalibrationSurfaceValidation& v) { v.validate(); };
    using R = Row<CalibrationSurfaceValidation>;
    const auto c = Case::invalidCalibrationSurface;
    // Faults of nested values are reported as surface errors too: a refresh rate of 23 gives
    // invalidRefreshRate when the mode is validated alone, but not here. A width of 2800 and a
    // rate of 144 are fine for a mode by itself and fail only against the panel's capabilities.
    // The stream limit is optional, and without it that comparison is skipped.
    runRows(
        testing::surfaceValidation(),
        {
            R{"valid", [](auto&) {}, std::nullopt},
            R{"zero session", [](auto& v) { v.sessionID = Uuid(); }, c},
            R{"zero challenge", [](auto& v) { v.challengeID = Uuid(); }, c},
            R{"zero receiver", [](auto& v) { v.receiverID = DeviceID{}; }, c},
            R{"bad refresh is replaced", [](auto& v) { v.displayMode.refreshRate = 23; }, c},
            R{"bad capabilities are replaced",
              [](auto& v) { v.capabilities.maximumRefreshRate = 500; }, c},
            R{"mode wider than the panel", [](auto& v) { v.displayMode.pixelWidth = 2800; }, c},
            R{"mode beyond the stream limit",
              [](auto& v) { v.capabilities.maximumStreamPixelDimension = 2000; }, c},
            R{"mode faster than the panel", [](auto& v) { v.displayMode.refreshRate = 144; }, c},
            R{"no stream limit",
              [](auto& v) { v.capabilities.maximumStreamPixelDimension.reset(); }, std::nullopt},
        },
        check);
}

// Sets what the validator asks for: a rear camera, both permissions, revisions that are not zero
// and a built-in microphone. The receiver is kA because the check below expects that id.
ReferenceCalibrationSensorReadiness readySensor() {
    ReferenceCalibrationSensorReadiness r;
    r.receiverID = kA;
    r.supportsRearCamera = true;
    r.cameraPermissionGranted = true;
    r.microphonePermissionGranted = true;
    r.cameraConfigurationRevision = testing::uuid("DDDDDDDD-0000-4000-8000-00000000000D");
    r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::builtIn;
    r.microphoneProfile.sampleRate = 48000;
    r.microphoneProfile.channelCount = 1;
    r.microphoneProfile.routeRevision = testing::uuid("DDDDDDDD-0000-4000-8000-0000000000DE");
    return r;
}

TEST(ReferenceCalibrationSensorReadinessValidation, Fields) {
    auto check = [](const ReferenceCalibrationSensorReadiness& r) {
        validate(r, kA, DevicePlatform::iOS);
    };
    using R = Row<ReferenceCalibrationSensorReadiness>;
    const auto c = Case::invalidCalibrationSensor;
    // Each row takes away one requirement, and the answer is the same error case whichever one is
    // missing. A wired microphone is refused even though its sample rate and channel count are
    // unchanged.
    runRows(
        readySensor(),
        {
            R{"ready", [](auto&) {}, std::nullopt},
            R{"other receiver", [](auto& r) { r.receiverID = kB; }, c},
            R{"no rear camera", [](auto& r) { r.supportsRearCamera = false; }, c},
            R{"no camera permission", [](auto& r) { r.cameraPermissionGranted = false; }, c},
            R{"no microphone permission", [](auto& r) { r.microphonePermissionGranted = false; },
              c},
            R{"zero configuration", [](auto& r) { r.cameraConfigurationRevision = Uuid(); }, c},
            R{"invalid microphone", [](auto& r) { r.microphoneProfile.sampleRate = 8000; }, c},
            R{"wired microphone",
              [](auto& r) { r.microphoneProfile.routeKind = ReferenceMicrophoneRouteKind::wired; },
              c},
        },
        check);
    // The unedited sample, which passes for iOS, is refused for another platform, so the platform
    // alone can decide.
    EXPECT_VALIDATION_ERROR(validate(readySensor(), kA, DevicePlatform::iPadOS),
                            Case::invalidCalibrationSensor);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
