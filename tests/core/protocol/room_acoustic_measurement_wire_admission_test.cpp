/*
 * Pins which room measurement messages may pass between host and measuring device. A Row holds one
 * message with the circumstances it arrives in, and its defaults describe the phone reporting to
 * the host during a run. The tests spoil single fields or pairs of them, and expectRows hands each
 * row to the admission check and compares the outcome. Pairs of faults show the order of checks:
 * participant before capability, active run before payload, and matching context before payload.
 */
#include "core/protocol/room_acoustic_measurement_wire_admission.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tests/core/room/room_test_values.hpp"

namespace quorvel {
namespace QUORVEL_TEST_FILE {

using Case = RoomAcousticMeasurementWireAdmissionErrorCase;
using Direction = RoomAcousticMeasurementWireDirection;
using Kind = ControlMessageKind;
using Phase = RoomAcousticMeasurementPhase;
using Control = RoomAcousticMeasurementControl;
using test::kRoomPhone;
using test::kRoomSpeaker;
using test::validRoomReport;
using test::validRoomRequest;
using test::validRoomStart;

// The combination that is let through: iOS with protocol version 1. The first test shows that
// changing either one is enough for refusal.
ReceiverCapabilities phoneCapabilities() {
    ReceiverCapabilities capabilities;
    capabilities.platform = DevicePlatform::iOS;
    capabilities.roomAcousticMeasurementProtocolVersion = 1;
    return capabilities;
}

ControlMessage statusMessage(RoomAcousticMeasurementStatus status) {
    return ControlMessage::make<Kind::roomAcousticMeasurementStatus>(std::move(status));
}
ControlMessage reportMessage(RoomAcousticMeasurementReport report) {
    return ControlMessage::make<Kind::roomAcousticMeasurementReport>(std::move(report));
}
ControlMessage controlMessage(Control control) {
    return ControlMessage::make<Kind::roomAcousticMeasurement>(std::move(control));
}

// The constructor takes just the name and message, so a braced pair in a list leaves the other
// members at their defaults. Tests then overwrite those by index, which means a row inserted in
// the middle shifts the expectations after it.
struct Row {
    Row(const char* what, ControlMessage message) : what(what), message(std::move(message)) {}

    const char* what;
    ControlMessage message;
    Direction direction = Direction::measurementDeviceToHost;
    // The run the message is measured against; a reset value stands for no run in progress.
    std::optional<RoomAcousticMeasurementRequest> active = validRoomRequest();
    // Identity of the peer as given to the admission check, separate from whatever device ID the
    // message carries. Several rows make the two disagree.
    DeviceID participant = kRoomPhone;
    ReceiverCapabilities capabilities = phoneCapabilities();
    std::optional<Case> expected;  // absent: admitted
};

void expectRows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        // Wrapping the call lets both macros evaluate it themselves, so a throw happens inside the
        // assertion and not before it.
        auto admit = [&] {
            RoomAcousticMeasurementWireAdmission::admit(row.message, row.direction, row.participant,
                                                        row.capabilities, row.active);
        };
        if (row.expected) {
            EXPECT_ROOM_CASE(admit(), RoomAcousticMeasurementWireAdmissionError, *row.expected)
                << row.what;
        } else {
            EXPECT_NO_THROW(admit()) << row.what;
        }
    }
}

// Built from the same request that Row uses as its active run, so the identifiers agree unless a
// test changes them. A failed phase with no failure can be built here; refusing it is left to
// admission.
RoomAcousticMeasurementStatus status(Phase phase = Phase::ready,
                                     std::optional<RoomAcousticMeasurementFailure> failure = {}) {
    return RoomAcousticMeasurementStatus::forRequest(1, validRoomRequest(), phase, failure);
}

TEST(RoomAcousticMeasurementWireAdmission, ParticipantAndCapabilityComeFirst) {
    auto iPad = phoneCapabilities();
    iPad.platform = DevicePlatform::iPadOS;
    auto noVersion = phoneCapabilities();
    noVersion.roomAcousticMeasurementProtocolVersion.reset();
    auto version2 = phoneCapabilities();
    version2.roomAcousticMeasurementProtocolVersion = 2;
    // Zero ID and unsupported platform together: the participant must be reported, which puts that
    // check ahead of the capabilities.
    Row zeroParticipant{"zero participant before capability", statusMessage(status())};
    zeroParticipant.participant = {};
    zeroParticipant.capabilities = iPad;
    zeroParticipant.expected = Case::unauthenticatedParticipant;
    Row ipadRow{"iPad with version 1", statusMessage(status())};
    ipadRow.capabilities = iPad;
    ipadRow.expected = Case::unsupportedCapability;
    // An iPhone that announces no version is treated like one with the wrong version.
    Row noVersionRow{"iPhone without version", statusMessage(status())};
    noVersionRow.capabilities = noVersion;
    noVersionRow.expected = Case::unsupportedCapability;
    // Version 2 is refused although it is higher than 1, so the version has to match and is not a
    // minimum.
    Row version2Row{"iPhone with version 2", statusMessage(status())};
    version2Row.capabilities = version2;
    version2Row.expected = Case::unsupportedCapability;
    expectRows({zeroParticipant, ipadRow, noVersionRow, version2Row});
}

TEST(RoomAcousticMeasurementWireAdmission, StatusesFromTheMeasuringDevice) {
    auto otherPhone = status();
    // The status claims to come from the speaker while the participant is still the phone, which
    // counts as an authentication error and not as a mismatch.
    otherPhone.measurementDeviceID = kRoomSpeaker;
    auto earlier = status();
    earlier.challengeID = test::roomUuid("0A1B2C3D-4E5F-4607-8829-000000000001");
    auto wrongVersion = status();
    // This alters the version inside the message, not the announced capability, so the refusal is
    // invalidPayload and not unsupportedCapability.
    wrongVersion.protocolVersion = 2;

    std::vector<Row> rows{
        {"ready", statusMessage(status())},
        {"no run, invalid status", statusMessage(status(Phase::failed))},
        {"failed without failure", statusMessage(status(Phase::failed))},
        {"names another phone", statusMessage(otherPhone)},
        {"earlier challenge", statusMessage(earlier)},
        {"wrong version from the right phone", statusMessage(wrongVersion)},
    };
    // The status in this row is also invalid, being failed without a failure. Row 2 carries the
    // same message with a run active and gets invalidPayload, so the missing run is noticed first.
    rows[1].active.reset();
    rows[1].expected = Case::missingActiveRequest;
    rows[2].expected = Case::invalidPayload;
    rows[3].expected = Case::unauthenticatedParticipant;
    rows[4].expected = Case::mismatchedChallenge;
    rows[5].expected = Case::invalidPayload;
    expectRows(rows);
}

TEST(RoomAcousticMeasurementWireAdmission, ReportsCompareContextBeforePayload) {
    auto moved = validRoomReport();
    // Two faults in one report: a placement revision that does not fit the run and a confidence
    // above 1. The mismatch must be reported; the next report has only the confidence fault and
    // yields invalidPayload.
    moved.placementRevision = 8;
    moved.confidence = 1.5;
    auto unsure = validRoomReport();
    unsure.confidence = 1.5;
    auto fromSpeaker = validRoomReport();
    fromSpeaker.measurementDeviceID = kRoomSpeaker;

    std::vector<Row> rows{
        {"valid", reportMessage(validRoomReport())},
        {"moved speaker", reportMessage(moved)},
        {"confidence 1.5", reportMessage(unsure)},
        {"no run", reportMessage(validRoomReport())},
        {"names another phone", reportMessage(fromSpeaker)},
    };
    rows[1].expected = Case::mismatchedChallenge;
    rows[2].expected = Case::invalidPayload;
    // The report itself is valid here, so only the missing run can cause the refusal.
    rows[3].active.reset();
    rows[3].expected = Case::missingActiveRequest;
    rows[4].expected = Case::unauthenticatedParticipant;
    expectRows(rows);
}

TEST(RoomAcousticMeasurementWireAdmission, KindsMustFitTheirDirection) {
    const auto receipt = RoomAcousticSpeakerEmissionReceipt::forPrepare(
        test::validEmissionPrepare(), RoomAcousticSpeakerEmissionPhase::ready,
        AcousticAudioRouteKind::builtIn, 48000, 0.5, {}, {}, {}, {});
    std::vector<Row> rows{
        {"control to host", controlMessage({Control::Prepare{validRoomRequest()}})},
        {"status to phone", statusMessage(status())},
        {"emission receipt",
         ControlMessage::make<Kind::roomAcousticSpeakerEmissionReceipt>(receipt)},
    };
    // Only the status is turned around. The control and the emission receipt keep the default
    // direction towards the host, and neither is accepted that way.
    rows[1].direction = Direction::hostToMeasurementDevice;
    for (auto& row : rows) row.expected = Case::invalidDirection;
    expectRows(rows);
}

TEST(RoomAcousticMeasurementWireAdmission, HostControlsBelongToTheRun) {
    auto longer = validRoomRequest();
    // The identifiers stay the same and only the capture length grows by one millisecond, yet the
    // prepare no longer matches. Comparing identifiers alone would let it through.
    longer.captureDurationMilliseconds += 1;
    auto noCalibration = validRoomStart();
    // A zero calibration ID makes the start command invalid in itself, although it belongs to the
    // current run.
    noCalibration.clockCalibrationID = {};
    auto otherChallenge = validRoomRequest();
    otherChallenge.challengeID = test::roomUuid("0A1B2C3D-4E5F-4607-8829-000000000002");
    const Control::Cancel cancel{1, validRoomRequest().sessionID, validRoomRequest().challengeID,
                                 kRoomPhone};
    auto cancelOther = cancel;
    // Only the session differs while the challenge still matches; the mismatchedChallenge case
    // covers this as well.
    cancelOther.sessionID = test::roomUuid("6F1C2A3B-4D5E-4F60-8172-000000000003");

    std::vector<Row> rows{
        {"first prepare", controlMessage({Control::Prepare{validRoomRequest()}})},
        {"same prepare again", controlMessage({Control::Prepare{validRoomRequest()}})},
        {"prepare with longer capture", controlMessage({Control::Prepare{longer}})},
        {"prepare for another phone", controlMessage({Control::Prepare{validRoomRequest()}})},
        {"start without calibration", controlMessage({Control::StartAt{noCalibration}})},
        {"start of another challenge",
         controlMessage({Control::StartAt{validRoomStart(otherChallenge)}})},
        {"start", controlMessage({Control::StartAt{validRoomStart()}})},
        {"cancel without run", controlMessage({cancel})},
        {"cancel", controlMessage({cancel})},
        {"cancel of another run", controlMessage({cancelOther})},
    };
    for (auto& row : rows) row.direction = Direction::hostToMeasurementDevice;
    // A first prepare is admitted with no run active, since it is what opens one. Row 1 then shows
    // that repeating the identical prepare during the run is accepted too.
    rows[0].active.reset();
    rows[2].expected = Case::mismatchedChallenge;
    // Here the participant is changed and the message left alone: a prepare addressed to the phone
    // may not go to another device.
    rows[3].participant = kRoomSpeaker;
    rows[3].expected = Case::unauthenticatedParticipant;
    rows[4].expected = Case::invalidPayload;
    rows[5].expected = Case::mismatchedChallenge;
    // Unlike prepare, a cancel needs an active run. Rows 6 and 8 keep an empty expectation, so the
    // plain start and cancel must pass.
    rows[7].active.reset();
    rows[7].expected = Case::missingActiveRequest;
    rows[9].expected = Case::mismatchedChallenge;
    expectRows(rows);
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel
