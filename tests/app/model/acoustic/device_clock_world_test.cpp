/*
 * Runs the host's device-clock flow against three simulated receivers and checks that the clock
 * mapping it ends up with matches the simulated room. A clock message sent by the flows passes
 * through onSend to that tablet's simulated half, and the half's replies and acknowledgements come
 * back through its callback. Both directions go through the rig's main actor with a 1 ms delay, so
 * the exchange moves forward when the test advances that actor. A separate room holding the same
 * three devices supplies the true host time for the final comparison.
 */
#include <gtest/gtest.h>

#include "tests/app/model/acoustic/acoustic_flows_rig.hpp"
#include "tools/receiver-sim/room/simulated_device_clock.hpp"

namespace quorvel::testing {
namespace QUORVEL_TEST_FILE {

// Three tablets on a line whose clocks run 40 ms behind, on time and 40 ms
// ahead of the computer's, 50 ppm slow, exact and fast, with up to 0.2 ms
// of jitter on their arrival stamps; their device-clock halves are the
// simulated receiver's, a millisecond away each way.
TEST(DeviceClockWorld, ClocksConvergeOnTheRoomsTruth) {
    AcousticFlowsRig rig;
    SimulatedRoom room([&] { return rig.mainActor->now(); });
    struct Tablet {
        std::uint8_t n;
        const char* name;
        double offsetMilliseconds;
        double driftPPM;
    };
    const Tablet tablets[] = {{1, "Left", -40, -50}, {2, "Middle", 0, 0}, {3, "Right", 40, 50}};
    std::map<DeviceID, std::unique_ptr<SimulatedDeviceClock>> halves;
    std::map<DeviceID, SimulatedRoom::DeviceIndex> indices;
    for (const auto& tablet : tablets) {
        RoomDevice device;
        device.hostClockOffsetMilliseconds = tablet.offsetMilliseconds;
        device.hostClockDriftPPM = tablet.driftPPM;
        device.hostClockJitterMilliseconds = 0.2;
        device.noiseSeed = tablet.n;
        const DeviceID id = acousticDevice(tablet.n);
        rig.addReceiver(tablet.n, tablet.name);
        // The SimulatedDeviceClock built below does the answering for this tablet, so these two
        // switches of the rig's own receiver are turned off.
        rig.receivers[id].answersProbes = false;
        rig.receivers[id].acknowledgesCalibrations = false;
        SimulatedDeviceClock::Options options;
        options.receiver = id;
        options.room = std::make_shared<SimulatedRoom>([&] { return rig.mainActor->now(); });
        options.device = options.room->addDevice(device);
        indices[id] = room.addDevice(device);
        options.jitterMilliseconds = device.hostClockJitterMilliseconds;
        options.jitterSeed = tablet.n;
        // Looks the session up at the time of the call rather than storing it here. at() throws if
        // the rig holds no pending entry for this id.
        options.deviceSession = [&rig, id] {
            return std::optional<Uuid>(rig.pending.at(id).connectionState.request().id);
        };
        halves[id] = std::make_unique<SimulatedDeviceClock>(
            std::move(options), [&rig, id](ControlMessage message) {
                rig.mainActor->postDelayed(1ms, [&rig, id, message] {
                    if (const auto* reply =
                            message.getIf<ControlMessage::Kind::deviceClockReply>()) {
                        rig.flows->handleDeviceClockReply(reply->payload, id, rig.mainActor->now());
                    } else if (const auto* ack =
                                   message
                                       .getIf<ControlMessage::Kind::deviceClockAcknowledgement>()) {
                        rig.flows->handleDeviceClockAcknowledgement(ack->payload, id);
                    }
                });
            });
    }
    // Has to be in place before startDeviceClock, or the first clock message would not reach a
    // half. The payload is copied into the closure because the message is a reference and the task
    // runs 1 ms later.
    rig.onSend = [&](const DeviceID& id, const ControlMessage& message) {
        const auto* clock = message.getIf<ControlMessage::Kind::deviceClock>();
        if (!clock) return;
        rig.mainActor->postDelayed(
            1ms, [&, id, control = clock->payload] { halves.at(id)->handle(control); });
    };
    for (const auto& tablet : tablets) {
        rig.flows->startDeviceClock(acousticDevice(tablet.n), rig.sessionOf(tablet.n));
    }
    // Between rounds: the third round's calibration is acknowledged, the fourth not begun.
    rig.mainActor->advance(30s);

    EXPECT_TRUE(rig.cleanups.empty());
    ASSERT_EQ(rig.state().deviceClockDiagnostics.size(), 3u);
    EXPECT_EQ(rig.state().deviceClockDiagnostics[0].deviceName, "Left");
    const std::uint64_t at = rig.mainActor->now();
    for (const auto& tablet : tablets) {
        const DeviceID id = acousticDevice(tablet.n);
        const auto update = rig.flows->usableDeviceClock(id, at);
        ASSERT_TRUE(update) << tablet.name;
        // What the host and the receiver agreed on is what the receiver
        // converts with.
        const auto acknowledged = halves.at(id)->acknowledged();
        ASSERT_TRUE(acknowledged) << tablet.name;
        EXPECT_EQ(acknowledged->calibrationID, update->calibrationID) << tablet.name;
        const auto mapped = update->mapping.receiverTime(at);
        ASSERT_TRUE(mapped) << tablet.name;
        // Both times become doubles first, so a mapping that lies too early gives a negative
        // error. The limit is 0.5 ms: ignoring the 40 ms offset would miss it by far, and so would
        // ignoring the drift, since 50 ppm over 30 s is already 1.5 ms.
        const double error =
            static_cast<double>(*mapped) - static_cast<double>(room.hostTime(indices[id], at));
        EXPECT_LT(std::abs(error), 0.5e6) << tablet.name << ": " << error << " ns";
    }
}

}  // namespace QUORVEL_TEST_FILE
}  // namespace quorvel::testing
