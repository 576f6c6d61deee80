/*
 * Checks which acoustic flows may start, how speakers are ordered, and which running flow keeps
 * program audio off. A test fills an AcousticFlowsRig with receivers and displays, edits its
 * records or flags, and asks the controller, which reads the records and flags back through the
 * rig's delegate. Flows that need a usable device clock get one from admitSynchronized, which has
 * to let host time pass before a getter is read. The ordering tests add receivers without starting
 * clocks, because they depend on names, platforms, readiness and displays.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

// One answer per flow, compared as a unit by the defaulted operator==. The field order matters:
// getters() and the rows of the matrix fill the struct by position, so swapping two bools would
// still compile and would mix up the flows.
struct Getters {
    bool speakerTest, pulse, distance, listener, room;
    bool operator==(const Getters&) const = default;
};

Getters getters(const AcousticFlowsController& flows) {
    return {flows.canStartSpeakerTest(), flows.canStartSurroundGroupPulse(),
            flows.canStartAcousticCalibration(), flows.canStartListenerLocalization(),
            flows.canStartRoomAcousticMeasurement()};
}

// gtest finds this operator through the namespace of Getters and uses it to print a mismatch by
// flow; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Getters& g) {
    return out << "test " << g.speakerTest << " pulse " << g.pulse << " distance " << g.distance
               << " listener " << g.listener << " room " << g.room;
}

// `count` speakers with displays left to right, their clocks synchronized
// and acknowledged.
void admitSynchronized(AcousticFlowsRig& rig, int count) {
    // Numbering starts at 1 because i is both the device number and the layout order, which is
    // what puts the displays left to right.
    for (int i = 1; i <= count; ++i) {
        rig.admit(static_cast<std::uint8_t>(i), "iPad " + std::to_string(i));
        rig.addDisplay(static_cast<std::uint8_t>(i), i);
    }
    // One second covers the first clock round: the sixth probe leaves at 200 ms, its reply arrives
    // at 202.2 ms, the calibration leaves at 302.2 ms and is acknowledged at 304.2 ms. The next
    // round starts at 10.24 s, so nothing is pending when a test takes over.
    rig.mainActor->advance(1s);
}

TEST(AcousticFlowReadiness, GetterMatrix) {
    struct Case {
        const char* what;
        int speakers;
        // Runs once the speakers are synchronized, so it can break one condition of an otherwise
        // ready rig. Null leaves the rig as admitted.
        std::function<void(AcousticFlowsRig&)> edit;
        Getters expected;
    };
    const Case cases[] = {
        {"no speaker", 0, nullptr, {false, false, false, false, false}},
        {"one speaker", 1, nullptr, {true, false, false, false, false}},
        {"two synchronized speakers", 2, nullptr, {true, true, true, true, false}},
        {"four", 4, nullptr, {true, true, true, true, false}},
        {"five: too many for the pulse and the listener",
         5,
         nullptr,
         {true, false, true, false, false}},
        {"program audio plays",
         2,
         [](AcousticFlowsRig& rig) {
             // Program audio leaves just the speaker test startable, while the flags and running
             // flows in the next rows block that one as well.
             rig.publisher.publish([](HostPublishedState& s) { s.programAudioEnabled = true; });
         },
         {true, false, false, false, false}},
        {"a camera calibration runs",
         2,
         [](AcousticFlowsRig& rig) { rig.cameraCalibration = true; },
         {false, false, false, false, false}},
        {"a calibration proposal waits",
         2,
         [](AcousticFlowsRig& rig) { rig.calibrationApplication = true; },
         {false, false, false, false, false}},
        {"a distance measurement runs",
         2,
         [](AcousticFlowsRig& rig) {
             // A default-constructed record is enough: its presence marks the flow as running,
             // though it names no devices and has not begun.
             rig.flows->records().activeAcousticCalibration = ActiveHostAcousticCalibration{};
         },
         {false, false, false, false, false}},
        {"a speaker test runs",
         2,
         [](AcousticFlowsRig& rig) {
             rig.flows->records().activeSpeakerTest = ActiveHostSpeakerTest{};
         },
         {false, false, false, false, false}},
        {"no fresh estimate for a minute",
         2,
         [](AcousticFlowsRig& rig) {
             // Probes keep going out but get no reply, so the last estimate stays the one from
             // about 200 ms and is over a minute old at 62 s. The speaker test still starts, as it
             // does not depend on the clocks.
             for (auto& [id, receiver] : rig.receivers) receiver.answersProbes = false;
             rig.mainActor->advance(61s);
         },
         {true, false, false, false, false}},
        {"one calibration still unacknowledged",
         2,
         [](AcousticFlowsRig& rig) {
             // Ten more seconds bring the time to 11 s, past the second round's calibration at
             // about 10.54 s. That calibration stays pending, and the one acknowledged in the
             // first round no longer makes the clock usable.
             rig.receivers[acousticDevice(2)].acknowledgesCalibrations = false;
             rig.mainActor->advance(10s);
         },
         {true, false, false, false, false}},
        {"transports not ready but roles ready: the listener only",
         3,
         [](AcousticFlowsRig& rig) {
             // Clears the transport flag alone; the audio role stays ready in each connection
             // state, and that is enough for the listener flow.
             for (auto& [id, record] : rig.pending) record.audioTransportReady = false;
         },
         {false, false, false, true, false}},
    };
    for (const auto& c : cases) {
        // A fresh rig per row keeps one row's records, flags and elapsed time out of the next.
        AcousticFlowsRig rig;
        admitSynchronized(rig, c.speakers);
        // Calling an empty std::function would throw, so rows without an edit are skipped here.
        if (c.edit) c.edit(rig);
        EXPECT_EQ(getters(*rig.flows), c.expected) << c.what;
    }
}

// Devices 1 and 3 are the ends of the row and device 2 stands between them. The middle one loses
// both its transport and its acknowledgement without blocking the measurement; losing the
// acknowledgement at an end does block it.
TEST(AcousticFlowReadiness, DistanceTestsOnlyTheEndDevices) {
    AcousticFlowsRig rig;
    admitSynchronized(rig, 3);
    rig.pending.at(acousticDevice(2)).audioTransportReady = false;
    rig.receivers[acousticDevice(2)].acknowledgesCalibrations = false;
    rig.mainActor->advance(10s);
    EXPECT_TRUE(rig.flows->canStartAcousticCalibration());
    // The clock now moves from 11 s to 21 s, which takes in the third round's calibration at about
    // 20.78 s, the first one device 3 leaves unacknowledged.
    rig.receivers[acousticDevice(3)].acknowledgesCalibrations = false;
    rig.mainActor->advance(10s);
    EXPECT_FALSE(rig.flows->canStartAcousticCalibration());
}

// Speakers with a display come first, so Zed (layout order 1) and Alpha (2) keep that order
// against their names. The others follow by name with digits read as numbers: iPad 2 goes before
// iPad 10.
TEST(SpeakerOrder, DisplaysFirstByLayoutOrderThenNamesByNumber) {
    AcousticFlowsRig rig;
    rig.addReceiver(1, "iPad 10");
    rig.addReceiver(2, "iPad 2");
    rig.addReceiver(3, "Zed");
    rig.addReceiver(4, "Alpha");
    // Ready but a Mac, so it appears in neither list. The phone below is not ready, so it is in
    // the role list and absent from the ready one.
    rig.addReceiver(5, "Mac", true, DevicePlatform::macOS);
    rig.addReceiver(6, "Phone", false, DevicePlatform::iOS);
    rig.addDisplay(3, 1);
    rig.addDisplay(4, 2);
    EXPECT_EQ(rig.flows->orderedAudioRoleReceiverIDs(),
              (std::vector<DeviceID>{acousticDevice(3), acousticDevice(4), acousticDevice(2),
                                     acousticDevice(1), acousticDevice(6)}));
    EXPECT_EQ(rig.flows->audioReadySpeakerReceiverIDs(),
              (std::vector<DeviceID>{acousticDevice(3), acousticDevice(4), acousticDevice(2),
                                     acousticDevice(1)}));
    EXPECT_TRUE(rig.flows->speakerOrderPrecedes(acousticDevice(2), acousticDevice(1)));
    EXPECT_FALSE(rig.flows->speakerOrderPrecedes(acousticDevice(1), acousticDevice(2)));
    // Devices 2 and 7 now share a name and have no display. Neither precedes the other, as a
    // strict ordering requires of equal elements.
    rig.addReceiver(7, "iPad 2");
    EXPECT_FALSE(rig.flows->speakerOrderPrecedes(acousticDevice(2), acousticDevice(7)));
    EXPECT_FALSE(rig.flows->speakerOrderPrecedes(acousticDevice(7), acousticDevice(2)));
}

TEST(SpeakerOrder, IdentificationOrderByDisplayPositionOrByNameThenUUID) {
    {
        AcousticFlowsRig rig;
        rig.addReceiver(1, "A");
        rig.addReceiver(2, "B");
        rig.addReceiver(3, "C");
        // Not ready, but its display counts where every ready speaker has one.
        rig.addReceiver(4, "D", false);
        // Sorted by x and then by y: device 3 (-1366, -100), device 2 (-1366, 200), device 4 with
        // x = 0 from its layout order, device 1 (1920, 0). Names alone would have given 1, 2, 3,
        // 4.
        rig.addDisplay(1, 1, DisplayPoint{1920, 0});
        rig.addDisplay(2, 2, DisplayPoint{-1366, 200});
        rig.addDisplay(3, 3, DisplayPoint{-1366, -100});
        rig.addDisplay(4, 0);  // no node: its layout order stands for x
        EXPECT_EQ(rig.flows->speakerIdentificationOrderedDeviceIDs(),
                  (std::vector<DeviceID>{acousticDevice(3), acousticDevice(2), acousticDevice(4),
                                         acousticDevice(1)}));
    }
    {
        AcousticFlowsRig rig;
        rig.addReceiver(9, "Same");
        rig.addReceiver(8, "Same");
        rig.addReceiver(7, "Alpha");
        // Two of the three ready speakers have no display, so positions are dropped for the whole
        // list. Names decide, and the two called Same are split by UUID, 8 before 9.
        rig.addDisplay(9, 1, DisplayPoint{0, 0});
        EXPECT_EQ(rig.flows->speakerIdentificationOrderedDeviceIDs(),
                  (std::vector<DeviceID>{acousticDevice(7), acousticDevice(8), acousticDevice(9)}));
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

// No receiver is added here: an active record or the camera flag is enough to produce a blocker. A
// null result means program audio may start, otherwise the text for the user is compared in full.
TEST(ProgramAudioStartBlocker, RunningFlowsAndTheCameraCalibrationKeepTheSoundOff) {
    struct Case {
        const char* what;
        std::function<void(AcousticFlowsRig&)> edit;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"nothing runs", [](AcousticFlowsRig&) {}, std::nullopt},
        {"a speaker test",
         [](AcousticFlowsRig& rig) { rig.flows->records().activeSpeakerTest.emplace(); },
         "스피커 식별음 시험이 끝난 뒤 켜세요."},
        {"a distance measurement",
         [](AcousticFlowsRig& rig) { rig.flows->records().activeAcousticCalibration.emplace(); },
         "소리 위치 측정이 끝난 뒤 켜세요."},
        {"a listener localization",
         [](AcousticFlowsRig& rig) { rig.flows->records().activeListenerLocalization.emplace(); },
         "사용자 음성 청취 위치 측정이 끝난 뒤 켜세요."},
        {"a camera calibration", [](AcousticFlowsRig& rig) { rig.cameraCalibration = true; },
         "카메라 보정이 끝난 뒤 켜세요."},
        // Its surfaces are confirmed by the displays, not the speakers.
        {"a calibration proposal waiting",
         [](AcousticFlowsRig& rig) { rig.calibrationApplication = true; }, std::nullopt},
    };
    for (const auto& c : cases) {
        AcousticFlowsRig rig;
        c.edit(rig);
        EXPECT_EQ(rig.flows->programAudioStartBlocker(), c.expected) << c.what;
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
