/*
 * Connects the acoustic flows to the controller: each wiring implements one flow's delegate and
 * answers by forwarding to the controller, its delegates, its clock service or its publisher. The
 * wirings keep no state beyond a reference to the controller. A running operation lives in the
 * controller's `records_`, and the flow gets the optional itself by reference, so both sides see
 * the same record. Questions run from flow to controller, while messages, status texts and results
 * leave along the same path. Receivers are looked up anew on each call, and one without a record
 * yields null or an empty optional.
 */
#pragma once

// The controller's side of its flows' delegates; only the controller's own
// files include this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/acoustic/acoustic_distance_flow.hpp"
#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/acoustic/left_right_speaker_test.hpp"
#include "app/model/acoustic/listener_localization_flow.hpp"
#include "app/model/acoustic/room_acoustic_corrections.hpp"
#include "app/model/acoustic/surround_group_pulse_flow.hpp"
#include "app/model/layout/display_layout_controller.hpp"
#include "core/protocol/control_message.hpp"

namespace quorvel {

// The left/right test on the flows' records, timeout slot and lists.
class AcousticFlowsController::SpeakerTestWiring final
    : public LeftRightSpeakerTest::Delegate,
      public LeftRightSpeakerTest::ConfirmationDelegate {
public:
    explicit SpeakerTestWiring(AcousticFlowsController& flows) : flows_(flows) {}

    // Hands out the optional itself, not a copy: what the test stores or resets here is at once
    // what the controller finds in `records_`. The reference stays good across a reset, but a
    // pointer to the contained test does not.
    std::optional<ActiveHostSpeakerTest>& activeSpeakerTest() override {
        return flows_.records_.activeSpeakerTest;
    }
    void replaceTimeout(const Uuid& testID, std::chrono::nanoseconds delay,
                        std::function<void(const Uuid&)> body) override {
        // The slot's callback receives the controller as well as the id, while the test wants only
        // the id, so this lambda drops the first argument. `body` is moved into the lambda because
        // it must outlive this call. The id handed back lets the test tell which run the timeout
        // was armed for.
        flows_.replaceFlowTimeoutTask(
            FlowTimeoutSlot::speakerTest, testID, delay,
            [body = std::move(body)](AcousticFlowsController&, const Uuid& id) { body(id); });
    }
    void cancelTimeout() override { flows_.cancelFlowTimeoutTask(FlowTimeoutSlot::speakerTest); }
    bool canStartSpeakerTest() const override { return flows_.canStartSpeakerTest(); }
    // The distance measurement takes its device order from this same controller method, so a
    // change to the ordering there affects both flows.
    std::vector<DeviceID> speakerIdentificationOrderedDeviceIDs() const override {
        return flows_.speakerIdentificationOrderedDeviceIDs();
    }
    std::vector<DeviceID> audioReadySpeakerReceiverIDs() const override {
        return flows_.audioReadySpeakerReceiverIDs();
    }
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const override {
        return flows_.orderedAudioRoleReceiverIDs();
    }
    // Null when the controller has no record for the receiver. The pointer is borrowed from the
    // controller, so look it up again after anything that may remove the record instead of keeping
    // it.
    const PendingReceiver* receiverRecord(const DeviceID& receiver) const override {
        return flows_.record(receiver);
    }
    std::string deviceDisplayName(const DeviceID& receiver) const override {
        return flows_.delegate_.deviceDisplayName(receiver);
    }
    void send(const DeviceID& receiver, ControlMessage message) override {
        flows_.send(receiver, std::move(message));
    }
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override {
        flows_.delegate_.cleanupReceiver(receiver, reason);
    }

    std::optional<std::string> programAudioUnavailableReason() const override {
        return flows_.soundDelegate_.programAudioUnavailableReason();
    }
    void stopProgramAudio() override { flows_.soundDelegate_.stopProgramAudioQuietly(); }
    void startProgramAudioGroup() override { flows_.soundDelegate_.startProgramAudioGroup(); }
    void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan& plan) override {
        flows_.soundDelegate_.saveConfirmedSpeakerIdentificationPlan(plan);
    }
    SpeakerDisplayPlacementOutcome placeDisplaysAtSpeakerPositions(
        const SpeakerDisplayPlacementDecision& decision,
        SpeakerDisplayPlacementOverwritePolicy policy) override {
        DisplayLayoutController* layouts = flows_.delegate_.displayLayouts();
        // With no layout controller nothing is placed, and the test receives `missingDisplayRow`,
        // an ordinary outcome it can handle like the others. With one, decision and overwrite
        // policy pass through unchanged and its outcome is returned as is.
        if (layouts == nullptr) return SpeakerDisplayPlacementOutcome::missingDisplayRow;
        return layouts->placeDisplaysAtSpeakerPositions(decision, policy);
    }

private:
    // Borrowed, not owned: the wiring must not be called once the controller is gone. The same
    // holds for the reference in the other wirings.
    AcousticFlowsController& flows_;
};

// The synchronized pulse on the audio-ready speakers' usable clocks.
class AcousticFlowsController::SurroundPulseWiring final : public SurroundGroupPulseFlow::Delegate {
public:
    explicit SurroundPulseWiring(AcousticFlowsController& flows) : flows_(flows) {}

    bool canStart() const override { return flows_.canStartSurroundGroupPulse(); }
    std::vector<DeviceID> audioReadySpeakers() const override {
        return flows_.audioReadySpeakerReceiverIDs();
    }
    std::optional<SurroundGroupPulseFlow::ReceiverBinding> receiverBinding(
        const DeviceID& receiver) const override {
        const auto* pending = flows_.record(receiver);
        if (!pending) return std::nullopt;
        // Pairs the id of the connection's request with the audio session token, both as they
        // stand at this call. A flow that remembers an earlier binding can compare it with a fresh
        // one to notice that the receiver reconnected or changed its audio session.
        return SurroundGroupPulseFlow::ReceiverBinding{pending->connectionState.request().id,
                                                       pending->audioSessionToken};
    }
    // The session id is left unnamed because the lookup goes by receiver and time alone. An empty
    // result means there is no usable clock for that receiver at `at`, which is a host time like
    // the one `now()` returns.
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& receiver,
                                                                 const Uuid&,
                                                                 std::uint64_t at) const override {
        return flows_.usableDeviceClock(receiver, at);
    }
    std::uint64_t now() const override { return flows_.now(); }
    void send(const DeviceID& receiver, ControlMessage message) override {
        flows_.send(receiver, std::move(message));
    }
    std::string displayName(const DeviceID& receiver) const override {
        return flows_.delegate_.deviceDisplayName(receiver);
    }
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override {
        flows_.delegate_.cleanupReceiver(receiver, reason);
    }
    void publishStatus(const std::string& text) override {
        // The member pointer selects which field of the published state takes the text. The pulse,
        // the distance measurement and the listener localization each name their own field, so one
        // flow's status does not overwrite another's.
        flows_.publishStatus(&HostPublishedState::synchronizedSurroundPulseStatus, text);
    }
    // The pulse's record keeps the clock mappings taken when its prepares were made. Since the
    // controller reads the same optional, filling or resetting it here also changes which
    // receivers count as involved in a pulse.
    std::optional<ActiveHostSurroundGroupPulse>& record() override {
        return flows_.records_.activeSurroundGroupPulse;
    }

private:
    AcousticFlowsController& flows_;
};

// The distance measurement between the first and the last speaker.
class AcousticFlowsController::DistanceWiring final : public AcousticDistanceFlow::Delegate {
public:
    explicit DistanceWiring(AcousticFlowsController& flows) : flows_(flows) {}

    bool canStart() const override { return flows_.canStartAcousticCalibration(); }
    std::vector<DeviceID> orderedDeviceIDs() const override {
        return flows_.speakerIdentificationOrderedDeviceIDs();
    }
    std::optional<AcousticDistanceFlow::ReceiverBinding> receiverBinding(
        const DeviceID& receiver) const override {
        // Looked up on each call, so the binding follows a reconnect. A receiver that has left
        // gives an empty result, and the flow has to handle that even for a device it listed a
        // moment earlier.
        const auto* pending = flows_.record(receiver);
        if (!pending) return std::nullopt;
        return AcousticDistanceFlow::ReceiverBinding{pending->connectionState.request().id,
                                                     pending->audioSessionToken};
    }
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& receiver,
                                                                 const Uuid&,
                                                                 std::uint64_t at) const override {
        return flows_.usableDeviceClock(receiver, at);
    }
    std::uint64_t now() const override { return flows_.now(); }
    // Concerns a calibration of this receiver that is still waiting to be published. The clock
    // bindings of a measurement hold a `calibrationID` and compare all their ids, so a calibration
    // going out later under another id would no longer match the binding.
    void dropPendingCalibrationPublication(const DeviceID& receiver) override {
        flows_.cancelCalibrationPublish(receiver);
    }
    void send(const DeviceID& receiver, ControlMessage message) override {
        flows_.send(receiver, std::move(message));
    }
    std::string displayName(const DeviceID& receiver) const override {
        return flows_.delegate_.deviceDisplayName(receiver);
    }
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override {
        flows_.delegate_.cleanupReceiver(receiver, reason);
    }
    void publishStatus(const std::string& text) override {
        flows_.publishStatus(&HostPublishedState::acousticCalibrationStatus, text);
    }
    std::optional<ActiveHostAcousticCalibration>& record() override {
        return flows_.records_.activeAcousticCalibration;
    }
    // Each call draws a new random id, so the flow has to keep the one it received for the whole
    // session instead of asking again.
    Uuid newSessionID() override { return Uuid::random(); }
    // The controller takes no action on the outcome here. What the host sees of a finished
    // measurement comes through `publishStatus` and through the state of `record()`.
    void ended(const AcousticDistanceOutcome&) override {}

private:
    AcousticFlowsController& flows_;
};

// The listener localization on the audio receivers' device sessions.
class AcousticFlowsController::ListenerWiring final : public ListenerLocalizationFlow::Delegate {
public:
    explicit ListenerWiring(AcousticFlowsController& flows) : flows_(flows) {}

    bool canStart() const override { return flows_.canStartListenerLocalization(); }
    std::vector<DeviceID> participants() const override {
        return flows_.orderedAudioRoleReceiverIDs();
    }
    std::optional<Uuid> deviceSession(const DeviceID& receiver) const override {
        const auto* pending = flows_.record(receiver);
        if (!pending) return std::nullopt;
        // The session is identified by the id of the connection's request, the same value the
        // pulse and distance bindings carry and the room corrections use as their session id.
        // Changing its source in one place would make these flows disagree about which session is
        // current.
        return pending->connectionState.request().id;
    }
    std::optional<ClockSynchronizationUpdate> synchronizedUpdate(const DeviceID& receiver,
                                                                 const Uuid& deviceSessionID,
                                                                 std::uint64_t at) const override {
        // Asks the clock service directly and passes the session id along, unlike the pulse and
        // distance wirings, which go through `usableDeviceClock`. The lookup is therefore tied to
        // the session the flow names, not just to the receiver.
        return flows_.deviceClockService_.synchronizedUpdate(receiver, deviceSessionID, at);
    }
    std::uint64_t now() const override { return flows_.now(); }
    void send(const DeviceID& receiver, ControlMessage message) override {
        flows_.send(receiver, std::move(message));
    }
    std::string displayName(const DeviceID& receiver) const override {
        return flows_.delegate_.deviceDisplayName(receiver);
    }
    void cleanupReceiver(const DeviceID& receiver, const std::string& reason) override {
        flows_.delegate_.cleanupReceiver(receiver, reason);
    }
    void publishStatus(const std::string& text) override {
        flows_.publishStatus(&HostPublishedState::listenerLocalizationStatus, text);
    }
    void publishEstimate(const std::optional<ListenerLocalizationEstimate>& estimate) override {
        // An empty estimate is published as well and clears the previous one from the host's
        // state. The lambda captures `estimate` by reference, so it may run only while this call
        // is still active.
        flows_.publisher_.publish(
            [&](HostPublishedState& s) { s.listenerLocalizationEstimate = estimate; });
    }
    std::optional<ActiveHostListenerLocalization>& record() override {
        return flows_.records_.activeListenerLocalization;
    }
    UserDefaults& defaults() override { return flows_.delegate_.defaults(); }
    // The revision is passed on unchanged together with its receiver. It belongs to that one
    // receiver, so revisions of different receivers are not comparable.
    void moveAccepted(const DeviceID& receiver, std::uint64_t revision) override {
        flows_.delegate_.placementMoveAccepted(receiver, revision);
    }

private:
    AcousticFlowsController& flows_;
};

// The room corrections on the receivers' sessions and placements.
class AcousticFlowsController::CorrectionsWiring final : public RoomAcousticCorrections::Delegate {
public:
    explicit CorrectionsWiring(AcousticFlowsController& flows) : flows_(flows) {}

    std::optional<Uuid> currentSessionID(const DeviceID& receiver) const override {
        const PendingReceiver* pending = flows_.record(receiver);
        if (!pending) return std::nullopt;
        return pending->connectionState.request().id;
    }
    std::uint64_t placementRevision(const DeviceID& receiver) const override {
        // A receiver without a known revision counts as revision 1: an empty result gives 1, a
        // stored 4 gives 4. Callers thus always have a number to compare, but cannot tell an
        // unknown placement from one that really is at revision 1.
        return flows_.roomDelegate_.listenerPlacementRevision(receiver).value_or(1);
    }
    std::string displayName(const DeviceID& receiver) const override {
        return flows_.delegate_.deviceDisplayName(receiver);
    }
    void publish(const RoomAcousticCorrections& corrections) override {
        // The count, the review phase and the proposals are set inside one publish call, so they
        // come from the same state of the corrections. Splitting them up could show a new count
        // beside old proposals.
        flows_.publisher_.publish([&](HostPublishedState& s) {
            s.approvedRoomAcousticCorrectionCount = corrections.approvedCount();
            s.adaptiveAcousticCorrectionReviewPhase = corrections.review().phase();
            s.pendingRoomAcousticCorrectionProposals = corrections.pendingProposals();
        });
        // Comes after the publish, so the published state has been handed the new values before
        // the room delegate reacts to the change.
        flows_.roomDelegate_.roomCorrectionsChanged(corrections);
    }

private:
    AcousticFlowsController& flows_;
};

}  // namespace quorvel
