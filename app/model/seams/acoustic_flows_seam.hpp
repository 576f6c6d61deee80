#pragma once

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/listener/listener_localization_messages.hpp"
#include "core/listener/speaker_placement_motion_report.hpp"
#include "core/room/room_acoustic_measurement_messages.hpp"
#include "core/room/room_acoustic_speaker_emission.hpp"
#include "core/support/device_id.hpp"
#include "core/surround/receiver_speaker_test.hpp"
#include "core/surround/surround_group_pulse.hpp"

namespace quorvel {

// What receivers report about the acoustic flows the host runs with them:
// speaker tests, synchronized pulses, acoustic calibration, listener
// localization and room measurement. Each handler checks the sender, its
// flow, session and challenge itself and ignores or refuses what does not
// fit. Main actor only.
class AcousticFlowsSeam {
public:
    // Lets an implementation be destroyed through a pointer to this interface; without a virtual
    // destructor that would be undefined behaviour.
    virtual ~AcousticFlowsSeam() = default;

    // The sender travels beside the receipt so the handler can compare it with the device its flow
    // is waiting for. Both arguments are references to the caller's objects, so an implementation
    // that needs them after the call must copy them.
    virtual void handleSpeakerTestReceipt(const ReceiverSpeakerTestReceipt& receipt,
                                          const DeviceID& sender) = 0;
    virtual void handleSurroundGroupPulseReceipt(const SurroundGroupPulseReceipt& receipt,
                                                 const DeviceID& sender) = 0;
    virtual void handleAcousticCalibrationStatus(const AcousticCalibrationStatus& status,
                                                 const DeviceID& sender) = 0;
    // Separate from the status handler above, so progress and measured data arrive as different
    // types and need no tag to tell them apart.
    virtual void handleAcousticCalibrationObservation(
        const AcousticCalibrationObservation& observation, const DeviceID& sender) = 0;
    virtual void handleListenerLocalizationStatus(const ListenerLocalizationStatus& status,
                                                  const DeviceID& sender) = 0;
    virtual void handleListenerArrivalObservation(const ListenerArrivalObservation& observation,
                                                  const DeviceID& sender) = 0;
    virtual void handleSpeakerPlacementMotion(const SpeakerPlacementMotionReport& report,
                                              const DeviceID& sender) = 0;
    virtual void handleRoomAcousticMeasurementStatus(const RoomAcousticMeasurementStatus& status,
                                                     const DeviceID& sender) = 0;
    virtual void handleRoomAcousticMeasurementReport(const RoomAcousticMeasurementReport& report,
                                                     const DeviceID& sender) = 0;
    // Has its own entry point beside the room status and report, so an implementation has to match
    // three kinds of message to one measurement.
    virtual void handleRoomAcousticSpeakerEmissionReceipt(
        const RoomAcousticSpeakerEmissionReceipt& receipt, const DeviceID& sender) = 0;
};

// Until the acoustic orchestration exists no flow runs, so every report is
// one the flow would ignore.
class NullAcousticFlowsSeam final : public AcousticFlowsSeam {
public:
    // The empty body changes no state and sends no answer, so callers can deliver reports
    // unconditionally instead of testing for a missing implementation.
    void handleSpeakerTestReceipt(const ReceiverSpeakerTestReceipt&, const DeviceID&) override {}
    void handleSurroundGroupPulseReceipt(const SurroundGroupPulseReceipt&,
                                         const DeviceID&) override {}
    void handleAcousticCalibrationStatus(const AcousticCalibrationStatus&,
                                         const DeviceID&) override {}
    void handleAcousticCalibrationObservation(const AcousticCalibrationObservation&,
                                              const DeviceID&) override {}
    void handleListenerLocalizationStatus(const ListenerLocalizationStatus&,
                                          const DeviceID&) override {}
    void handleListenerArrivalObservation(const ListenerArrivalObservation&,
                                          const DeviceID&) override {}
    void handleSpeakerPlacementMotion(const SpeakerPlacementMotionReport&,
                                      const DeviceID&) override {}
    void handleRoomAcousticMeasurementStatus(const RoomAcousticMeasurementStatus&,
                                             const DeviceID&) override {}
    void handleRoomAcousticMeasurementReport(const RoomAcousticMeasurementReport&,
                                             const DeviceID&) override {}
    // A pure virtual handler added to the interface needs an empty override here too, or this
    // class becomes abstract and can no longer be created.
    void handleRoomAcousticSpeakerEmissionReceipt(const RoomAcousticSpeakerEmissionReceipt&,
                                                  const DeviceID&) override {}
};

}  // namespace quorvel
