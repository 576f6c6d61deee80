/*
 * Implements three delegate interfaces of the acoustic flows controller in one object, so a bench
 * can pass the same fake for each role. A bench sets the public fields, and the overrides read
 * them at call time, so a change between calls shows up in the next answer. Outgoing messages go
 * to a callback; the remaining notifications are dropped.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "core/display/display_layout.hpp"
#include "core/protocol/control_message.hpp"
#include "hostkit/settings/user_defaults.hpp"

namespace quorvel {

// The model as a bench's acoustic flows see it: the receivers, the layout,
// the sensors and the output latency from plain fields, what is sent handed
// to `onSend`, every other answer that of a host with nothing else running.
struct AcousticFlowsDelegateFake final : AcousticFlowsController::Delegate,
                                         AcousticFlowsController::SoundDelegate,
                                         AcousticFlowsController::RoomDelegate {
    // `pending()` returns a reference to this map, not a snapshot, so edits made while a caller
    // iterates over it are visible there and erasing can invalidate its iterators.
    std::map<DeviceID, PendingReceiver> pendingReceivers;
    DisplayLayout displayLayout;
    std::map<DeviceID, ReferenceCalibrationSensorReadiness> sensors;
    std::optional<double> outputLatencyMilliseconds;
    // Called without a check for emptiness, so a replacement must be callable.
    std::function<std::string(const DeviceID&)> nameOf = [](const DeviceID&) {
        return std::string("iPad");
    };
    std::function<void(const DeviceID&, const ControlMessage&)> onSend;
    // `defaults()` hands out this same object on each call, so its contents are shared by
    // everything using one fake.
    InMemoryUserDefaults unsavedDefaults;

    const std::map<DeviceID, PendingReceiver>& pending() const override { return pendingReceivers; }
    void send(const DeviceID& receiver, ControlMessage message) override {
        // An empty `std::function` throws when called, so the test makes `onSend` optional. The
        // callback receives a reference to this call's own message and must copy it to keep it.
        if (onSend) onSend(receiver, message);
    }
    void cleanupReceiver(const DeviceID&, const std::string&) override {}
    std::string deviceDisplayName(const DeviceID& receiver) const override {
        return nameOf(receiver);
    }
    const DisplayLayout& layout() const override { return displayLayout; }
    DisplayLayoutController* displayLayouts() override { return nullptr; }
    bool cameraCalibrationRunning() const override { return false; }
    bool calibrationApplicationPending() const override { return false; }
    UserDefaults& defaults() override { return unsavedDefaults; }
    void placementMoveAccepted(const DeviceID&, std::uint64_t) override {}

    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan&) override {}
    std::optional<std::string> programAudioUnavailableReason() const override {
        // The optional is engaged: a caller testing it finds a reason present, unlike the
        // `nullopt` of `listenerPlacementRevision`.
        return std::string();
    }
    void stopProgramAudioQuietly() override {}
    void startProgramAudioGroup() override {}
    std::optional<double> programAudioOutputLatencyMilliseconds(const DeviceID&) const override {
        // The device argument is ignored, so all receivers share one latency; unset, the field
        // answers `nullopt`.
        return outputLatencyMilliseconds;
    }

    const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness()
        const override {
        return sensors;
    }
    std::optional<std::uint64_t> listenerPlacementRevision(const DeviceID&) const override {
        return std::nullopt;
    }
    void roomMeasurementEnded() override {}
    void roomMeasurementCompleted(bool) override {}
    void roomCorrectionsChanged(const RoomAcousticCorrections&) override {}
};

}  // namespace quorvel
