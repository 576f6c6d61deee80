/*
 * Builds and tears down the host's acoustic flow controller and routes cancels, receiver events
 * and incoming reports to the flow objects that do the work. A disconnect or display change reads
 * records_ to find which running flows involve the receiver, then goes through the matching cancel
 * method. Receipts and reports skip that check and are handed straight to their flow. Flow
 * timeouts share one map of slots, where an arm ID tells the current timer from one it replaced.
 * Instances come from create(), since the timers need a shared owner to hold weakly and the
 * speaker test is attached there.
 */
#include "app/model/acoustic/acoustic_flows_controller.hpp"

#include <utility>

#include "app/model/acoustic/acoustic_flows_wiring.hpp"
#include "app/model/acoustic/room_acoustic_measurement_flow.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

std::shared_ptr<AcousticFlowsController> AcousticFlowsController::create(
    Services services, HostStatePublisher& publisher, Delegate& delegate,
    SoundDelegate& soundDelegate, RoomDelegate& roomDelegate) {
    // The constructor is private, which rules out std::make_shared, so the object is built with
    // new and owned at once.
    auto flows = std::shared_ptr<AcousticFlowsController>(new AcousticFlowsController(
        std::move(services), publisher, delegate, soundDelegate, roomDelegate));
    // Set before the controller is handed out, because cancelSpeakerTest, handleSpeakerTestReceipt
    // and speakerTest() dereference speakerTest_ without a null check. The one wiring object fills
    // both delegate parameters.
    flows->speakerTest_ =
        LeftRightSpeakerTest::create(flows->services_.mainActor, flows->publisher_,
                                     *flows->speakerTestWiring_, *flows->speakerTestWiring_);
    return flows;
}

// Members are initialized in the header's declaration order, and several depend on it.
// masterMediaClock_ reads services_, not the parameter, which has been moved from by then, and
// roomCorrections_ needs correctionsWiring_ to exist. The wirings receive *this while the clocks,
// records_ and the flow pointers are still unbuilt, so their constructors may keep the reference
// but must not use those members through it.
AcousticFlowsController::AcousticFlowsController(Services services, HostStatePublisher& publisher,
                                                 Delegate& delegate, SoundDelegate& soundDelegate,
                                                 RoomDelegate& roomDelegate)
    : services_(std::move(services)),
      publisher_(publisher),
      delegate_(delegate),
      soundDelegate_(soundDelegate),
      roomDelegate_(roomDelegate),
      speakerTestWiring_(std::make_unique<SpeakerTestWiring>(*this)),
      surroundPulseWiring_(std::make_unique<SurroundPulseWiring>(*this)),
      distanceWiring_(std::make_unique<DistanceWiring>(*this)),
      listenerWiring_(std::make_unique<ListenerWiring>(*this)),
      correctionsWiring_(std::make_unique<CorrectionsWiring>(*this)),
      masterMediaClock_{services_.masterNow},
      deviceClockService_(ClockSynchronizationConfiguration::deviceClock()),
      roomCorrections_(*correctionsWiring_) {}

// A dropped handle does not stop its timer, so the handles in all three maps are cancelled one by
// one. This body ends no flow and sends nothing to participants; that is the work of stop(), which
// has to run earlier.
AcousticFlowsController::~AcousticFlowsController() {
    for (auto& [receiver, loop] : deviceClockTasks_) loop.timer.cancel();
    for (auto& [receiver, task] : deviceClockCalibrationPublishTasks_) task.cancel();
    for (auto& [slot, timeout] : timeoutSlots_) timeout.timer.cancel();
}

// Returns a reference, not a snapshot, so a caller that needs the old values after a later publish
// has to copy them first.
const HostPublishedState& AcousticFlowsController::state() const {
    return publisher_.state();
}

// Returns null when the receiver is not pending. Otherwise the pointer refers into the delegate's
// own map: adding other receivers leaves it valid, but erasing this one does not, so look it up
// again in a later task instead of keeping it.
const PendingReceiver* AcousticFlowsController::record(const DeviceID& receiver) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto& pending = delegate_.pending();
    auto found = pending.find(receiver);
    return found == pending.end() ? nullptr : &found->second;
}

// A receiver can leave between a flow's decision and its message, so a missing record drops the
// message quietly and the caller gets no result to check.
void AcousticFlowsController::send(const DeviceID& receiver, ControlMessage message) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!record(receiver)) return;
    delegate_.send(receiver, std::move(message));
}

// The pointer to member picks which status line to set, so one method serves every flow.
void AcousticFlowsController::publishStatus(std::string HostPublishedState::*line,
                                            std::string text) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // The lambda captures the local text by reference and moves from it, so it has to run before
    // publish returns, and only once.
    publisher_.publish([&](HostPublishedState& s) { s.*line = std::move(text); });
}

// --- timeout slots -------------------------------------------------------------------------

void AcousticFlowsController::replaceFlowTimeoutTask(
    FlowTimeoutSlot slot, const Uuid& flowID, std::chrono::nanoseconds delay,
    std::function<void(AcousticFlowsController&, const Uuid&)> body) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Dropping a handle leaves its timer armed: the old one is cancelled
    // before the new one takes the slot.
    cancelFlowTimeoutTask(slot);
    // Tells this arming from earlier ones in the same slot. If arm 4 is replaced by arm 5 while
    // its callback is already due, that callback finds 5 in the slot and returns. Counting starts
    // at 1, so the default armID of 0 matches no timer.
    const std::uint64_t armID = ++lastArmID_;
    // The callback owns copies of the slot, arm ID and flow ID, since the caller's flowID
    // reference may be gone when the delay ends. It holds the controller weakly, so an armed timer
    // does not keep it alive.
    TaskHandle timer = services_.mainActor.postDelayed(
        delay, [weak = weak_from_this(), slot, armID, flowID, body = std::move(body)] {
            // The locked pointer also keeps the controller alive until the body has returned, even
            // if the body releases its last other owner.
            auto self = weak.lock();
            if (!self) return;
            auto found = self->timeoutSlots_.find(slot);
            if (found == self->timeoutSlots_.end() || found->second.armID != armID) return;
            // Freed before the body runs, so the body sees an empty slot and may arm it again.
            // Erasing afterwards would throw away the entry of that new timer.
            self->timeoutSlots_.erase(found);
            body(*self, flowID);
        });
    timeoutSlots_[slot] = TimeoutSlot{armID, std::move(timer)};
}

// An empty slot is left as it is, so cancelling twice, or after the timeout has fired, is
// harmless. Erasing the entry also turns away a callback that the cancel came too late to stop,
// since it no longer finds its slot.
void AcousticFlowsController::cancelFlowTimeoutTask(FlowTimeoutSlot slot) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    auto found = timeoutSlots_.find(slot);
    if (found == timeoutSlots_.end()) return;
    found->second.timer.cancel();
    timeoutSlots_.erase(found);
}

// --- cancels -------------------------------------------------------------------------------

// Each flow owns its cancel: it tells the participants when asked, clears
// the flow's record and its timers, and sets the flow's line when given one.
void AcousticFlowsController::cancelSpeakerTest(bool sendCancel,
                                                const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    speakerTest_->cancel(sendCancel, status);
}

// Unlike the speaker test, the pulse flow is reached through an accessor that makes it on first
// use, so this needs no null check even when no pulse was ever started.
void AcousticFlowsController::cancelSurroundGroupPulse(bool sendCancel,
                                                       const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    surroundGroupPulse().cancel(sendCancel, status);
}

void AcousticFlowsController::cancelAcousticCalibration(const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    acousticDistance().cancel(status);
}

void AcousticFlowsController::stopRoomAcousticMeasurement(
    bool notify, const std::optional<std::string>& status) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roomAcousticMeasurement().stop(notify, status);
}

// Made here and not in the constructor, because the flow takes the controller as its context and
// weak_from_this() is empty until a shared_ptr owns the object. Later calls return the same flow.
RoomAcousticMeasurementFlow& AcousticFlowsController::roomAcousticMeasurement() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!roomAcousticMeasurement_) {
        roomAcousticMeasurement_ = RoomAcousticMeasurementFlow::create(*this, roomCorrections_);
    }
    return *roomAcousticMeasurement_;
}

// The cast is needed because this const query may have to create the flow first. It is well
// defined because create() builds a non-const controller.
std::optional<DeviceID> AcousticFlowsController::readyRoomMeasurementSensorID() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    return const_cast<AcousticFlowsController*>(this)
        ->roomAcousticMeasurement()
        .readyRoomMeasurementSensorID();
}

// Passing no status leaves each flow's line to be set by nobody here. The corrections are
// discarded last because the room flow works on the same roomCorrections_ object and has to be
// stopped first. The overload that takes a receiver is unrelated: it ends one device clock.
void AcousticFlowsController::stop() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    cancelSpeakerTest(true, std::nullopt);
    cancelSurroundGroupPulse(true, std::nullopt);
    cancelAcousticCalibration(std::nullopt);
    cancelListenerLocalization(std::nullopt);
    stopRoomAcousticMeasurement(true, std::nullopt);
    roomCorrections_.discardAll();
}

// Call this while the receiver still has its pending record, since send() drops messages to a
// receiver without one. The checks are independent, so one call can end several flows, and a flow
// that does not involve the receiver keeps running with its status line untouched.
void AcousticFlowsController::receiverEnded(const DeviceID& receiver, bool byUser) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (records_.activeSpeakerTest && records_.activeSpeakerTest->involves(receiver)) {
        // The text tells the two causes apart: the connection was ended by the user, or it was
        // lost.
        cancelSpeakerTest(true, byUser ? "스피커 시험 대상의 연결이 종료되어 시험을 중지했습니다."
                                       : "스피커 시험 대상의 연결이 끊겨 시험을 중지했습니다.");
    }
    if (records_.activeSurroundGroupPulse &&
        records_.activeSurroundGroupPulse->involves(receiver)) {
        cancelSurroundGroupPulse(true,
                                 byUser ? "동기화 펄스 대상의 연결이 종료되어 시험을 중지했습니다."
                                        : "동기화 펄스 대상의 연결이 끊겨 시험을 중지했습니다.");
    }
    // A clean-up leaves a distance measurement to its own timeout; the
    // user's disconnect ends it.
    if (byUser && records_.activeAcousticCalibration &&
        records_.activeAcousticCalibration->involves(receiver)) {
        cancelAcousticCalibration("측정 대상의 연결이 끊겨 소리 위치 측정을 중지했습니다.");
    }
    // Likewise a localization: its timeout skips the receiver gone.
    if (byUser && records_.activeListenerLocalization &&
        records_.activeListenerLocalization->involves(receiver)) {
        cancelListenerLocalization("측정 대상의 연결이 끊겨 사용자 음성 측정을 중지했습니다.");
    }
    // Either way a room measurement without its iPhone or one of its
    // speakers could only wait for its deadline, holding every other flow.
    if (records_.activeRoomAcousticMeasurement &&
        records_.activeRoomAcousticMeasurement->involves(receiver)) {
        stopRoomAcousticMeasurement(true,
                                    std::string(RoomAcousticMeasurementFlow::kParticipantLost));
    }
    // Runs whether or not a flow was involved. After a clean-up the receiver's correction stays,
    // so it is still there if the receiver returns.
    if (byUser) roomCorrections_.removeReceiver(receiver);
}

// Here the distance measurement and the localization are cancelled at once, with no byUser
// condition as in receiverEnded, because the receiver stays connected but its setup is no longer
// the one the run began with.
void AcousticFlowsController::displayConfigurationChanged(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (records_.activeSpeakerTest && records_.activeSpeakerTest->involves(receiver)) {
        cancelSpeakerTest(true, "화면 설정이 바뀌어 스피커 시험을 중지했습니다.");
    }
    if (records_.activeSurroundGroupPulse &&
        records_.activeSurroundGroupPulse->involves(receiver)) {
        cancelSurroundGroupPulse(true, "기기 설정이 바뀌어 동기화 펄스 시험을 중지했습니다.");
    }
    if (records_.activeAcousticCalibration &&
        records_.activeAcousticCalibration->involves(receiver)) {
        cancelAcousticCalibration("측정 대상의 화면 설정이 바뀌어 소리 위치 측정을 중지했습니다.");
    }
    if (records_.activeListenerLocalization &&
        records_.activeListenerLocalization->involves(receiver)) {
        cancelListenerLocalization("측정 대상의 역할이 바뀌어 사용자 음성 측정을 중지했습니다.");
    }
}

// --- receipts ------------------------------------------------------------------------------

// The left/right speaker test takes its receipts here.
void AcousticFlowsController::handleSpeakerTestReceipt(const ReceiverSpeakerTestReceipt& receipt,
                                                       const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    speakerTest_->handleReceipt(receipt, sender);
}

// Forwarded even when no pulse is recorded as running, so a late receipt reaches the flow, and
// matching it to a run and a sender is left to handleReceipt.
void AcousticFlowsController::handleSurroundGroupPulseReceipt(
    const SurroundGroupPulseReceipt& receipt, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    surroundGroupPulse().handleReceipt(receipt, sender);
}

void AcousticFlowsController::handleAcousticCalibrationStatus(
    const AcousticCalibrationStatus& status, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    acousticDistance().handleStatus(status, sender);
}

void AcousticFlowsController::handleAcousticCalibrationObservation(
    const AcousticCalibrationObservation& observation, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    acousticDistance().handleObservation(observation, sender);
}

// Makes no queue assertion of its own, so callers must already be on the main actor.
void AcousticFlowsController::sendAcousticCalibrationStart() {
    acousticDistance().sendStart();
}

void AcousticFlowsController::handleListenerLocalizationStatus(
    const ListenerLocalizationStatus& status, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    listenerLocalization().handleStatus(status, sender);
}
void AcousticFlowsController::handleListenerArrivalObservation(
    const ListenerArrivalObservation& observation, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    listenerLocalization().handleArrivalObservation(observation, sender);
}
// Motion reports go to the localization flow because it also keeps the receivers' placement
// revisions.
void AcousticFlowsController::handleSpeakerPlacementMotion(
    const SpeakerPlacementMotionReport& report, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    listenerLocalization().handlePlacementMotion(report, sender);
}

// No room measurement runs on this host yet: its reports belong to no flow.
void AcousticFlowsController::handleRoomAcousticMeasurementStatus(
    const RoomAcousticMeasurementStatus& status, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    // Creates the room flow if nothing has needed it yet, so a report that arrives before any
    // measurement still has a handler.
    roomAcousticMeasurement().handleStatus(status, sender);
}
void AcousticFlowsController::handleRoomAcousticMeasurementReport(
    const RoomAcousticMeasurementReport& report, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roomAcousticMeasurement().handleReport(report, sender);
}
void AcousticFlowsController::handleRoomAcousticSpeakerEmissionReceipt(
    const RoomAcousticSpeakerEmissionReceipt& receipt, const DeviceID& sender) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    roomAcousticMeasurement().handleReceipt(receipt, sender);
}

}  // namespace quorvel
