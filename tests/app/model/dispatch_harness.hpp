/*
 * Wires a control message dispatcher to recording doubles, on top of the connection harness, so a
 * test can see what a message made the dispatcher ask for. A message arrives through the harness's
 * control message handler or a direct call, the dispatcher calls its seams, and the doubles append
 * what they log to one shared list, which keeps the order across seams. Queries are answered from
 * public fields or fixed values that leave no trace in the log. A test therefore sets the answers
 * first, then sends the message, then reads the log. The handlers installed at construction must
 * be cleared before the dispatcher goes away.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/connection/control_message_dispatcher.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "tests/app/model/connection_controller_harness.hpp"

namespace quorvel::testing {

// What the seams were asked, in order: the call's name, the sender it named
// and, for the clock replies, the arrival time handed on.
struct SeamCall {
    // Usually the bare method name. Where a flag matters it is part of the text, as in
    // "issueInputGrant(rotate)" or "updateSurroundRecovery+-".
    std::string name;
    // A default-constructed ID when the call has no receiver, as with setStatusText.
    DeviceID sender;
    // Also filled by adaptStream, with the `now` it was handed. Calls logged without a time leave
    // it nullopt, so a time of zero stays distinct from no time.
    std::optional<std::uint64_t> receivedAt;
};

// One instance is shared by reference among the doubles of a harness. That is what lets a test
// compare the order of, say, an audio call and an input call.
struct SeamLog {
    std::vector<SeamCall> calls;
    void add(std::string name, const DeviceID& sender = {},
             std::optional<std::uint64_t> at = std::nullopt) {
        calls.push_back({std::move(name), sender, at});
    }
    // Drops senders and times, so a whole sequence can be compared with a list of strings in one
    // expectation.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& call : calls) out.push_back(call.name);
        return out;
    }
    // Matches the whole text: counting "issueInputGrant" does not include an entry logged as
    // "issueInputGrant(rotate)".
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& call : calls) n += call.name == name ? 1 : 0;
        return n;
    }
    // Forgets the calls but not what the doubles keep themselves, such as submitted events,
    // latencies or display statuses.
    void clear() { calls.clear(); }
};

// Answers questions from its fields and logs the requests that act on a stream. endStreams leaves
// no entry, so a test cannot observe it here.
class RecordingStreams final : public ReceiverStreamsSeam {
public:
    explicit RecordingStreams(SeamLog& log) : log_(log) {}
    // The receiver is ignored: one flag answers for all of them, so a test with two receivers
    // cannot give them different stream states.
    bool hasStreamSession(const DeviceID&) const override { return streaming; }
    bool isStreamCleanupInProgress(const DeviceID&) const override { return false; }
    void endStreams(const DeviceID&) override {}
    bool receiverDescriptorChangesStream(const DeviceID&,
                                         const ReceiverDescriptor&) const override {
        return changesStream;
    }
    void startNetworkVideoStream(const DeviceID& r) override {
        log_.add("startNetworkVideoStream", r);
    }
    bool hasStreamReconfiguration(const DeviceID&) const override { return reconfiguring; }
    std::optional<Uuid> streamConfigurationID(const DeviceID&) const override {
        return configuration;
    }
    // The configuration ID is not logged. A test learns that the call came and for whom, not which
    // configuration it named.
    void handleStreamConfigurationReady(const DeviceID& r, const Uuid&) override {
        log_.add("handleStreamConfigurationReady", r);
    }
    void requestKeyFrame(const DeviceID& r) override { log_.add("requestKeyFrame", r); }
    // Logs `now` in the time slot and returns whatever reason the test has set; with the default
    // nullopt it gives no reason at all.
    std::optional<std::string> adaptStream(const DeviceID& r, const ReceiverStatistics&,
                                           std::uint64_t now) override {
        log_.add("adaptStream", r, now);
        return adaptReason;
    }

    bool streaming = false;
    bool changesStream = false;
    bool reconfiguring = false;
    std::optional<Uuid> configuration;
    std::optional<std::string> adaptReason;

private:
    // Not owned. The log must outlive the double, which the harness ensures by declaring its log
    // before the doubles.
    SeamLog& log_;
};

// Mixes plain logging with a little state: the status text and the reported latencies are kept, so
// later reads see what earlier calls wrote.
class RecordingAudio final : public ProgramAudioSeam {
public:
    explicit RecordingAudio(SeamLog& log) : log_(log) {}
    bool isProgramAudioEnabled() const override { return enabled; }
    bool isMissingSpeaker(const DeviceID&) const override { return false; }
    void stopProgramAudio(const std::string&) override {}
    void clearSpeakerIdentificationPlans() override {}
    void startProgramAudioGroup() override {}
    void startProgramAudioForAudioOnlyReceiver(const DeviceID&) override {}
    void dropAudioTransport(const DeviceID&) override {}
    std::vector<DeviceID> orderedAudioRoleReceiverIDs() const override { return {}; }
    void startProgramAudioSender(const DeviceID& r) override {
        log_.add("startProgramAudioSender", r);
    }
    void sendSpeakerSkinGroupContext() override { log_.add("sendSpeakerSkinGroupContext"); }
    void handleSpeakerSkinGroupSelectionRequest(const SpeakerSkinGroupSelectionRequest&,
                                                const DeviceID& r) override {
        log_.add("handleSpeakerSkinGroupSelectionRequest", r);
    }
    void handleProgramAudioRemoteCommand(const ProgramAudioRemoteCommand&,
                                         const DeviceID& r) override {
        log_.add("handleProgramAudioRemoteCommand", r);
    }
    void handleProgramAudioClockReply(const ProgramAudioClockReply&, const DeviceID& r,
                                      std::uint64_t at) override {
        log_.add("handleProgramAudioClockReply", r, at);
    }
    std::optional<Uuid> programAudioSessionID() const override { return session; }
    bool isActiveReceiver(const DeviceID& r) const override { return active.contains(r); }
    // Read from its own field, not from the size of `active`. A test that adds two receivers to
    // `active` still gets 0 here until it sets activeCount too.
    std::size_t activeReceiverCount() const override { return activeCount; }
    bool isRejoiningSpeaker(const DeviceID& r) const override { return rejoining.contains(r); }
    std::optional<std::size_t> missingSpeakerCount() const override { return missing; }
    bool isCaptureStarted() const override { return captureStarted; }
    // Hands out a borrowed pointer, null by default. A test that sets it keeps the service alive
    // for as long as the dispatcher may ask.
    ClockSynchronizationService* clockService() override { return clock; }
    // The value goes into the map and the log gets just the name and receiver. A second report
    // from the same receiver overwrites the first, while the log shows both calls.
    void recordReportedOutputLatency(const DeviceID& r, double ms) override {
        latencies[r] = ms;
        log_.add("recordReportedOutputLatency", r);
    }
    bool applyReportedOutputLatency() override {
        log_.add("applyReportedOutputLatency");
        return latencyApplies;
    }
    void markReceiverBufferReady(const DeviceID& r) override {
        log_.add("markReceiverBufferReady", r);
    }
    std::string statusText() const override { return status; }
    // Changes the text that statusText() returns, so code that reads the status back after setting
    // it sees its own write. The log entry does not carry the text.
    void setStatusText(const std::string& text) override {
        status = text;
        log_.add("setStatusText");
    }
    void publishClockDiagnostics() override { log_.add("publishClockDiagnostics"); }
    void completeChannelRejoin(const DeviceID& r, const Uuid&) override {
        log_.add("completeChannelRejoin", r);
    }
    void startCaptureWhenSynchronized(const Uuid&) override {
        log_.add("startCaptureWhenSynchronized");
    }
    void publishPlaybackHealth(const ProgramAudioPlaybackHealth&, const DeviceID& r) override {
        log_.add("publishPlaybackHealth", r);
    }
    // Shares its answer with observeStatusFailure: setting monitorActs makes both report that the
    // monitor acted.
    bool observePlaybackHealth(const ProgramAudioPlaybackHealth&, const DeviceID& r) override {
        log_.add("observePlaybackHealth", r);
        return monitorActs;
    }
    bool observeStatusFailure(std::optional<ProgramAudioFailure>, const DeviceID& r) override {
        log_.add("observeStatusFailure", r);
        return monitorActs;
    }
    // Encodes both flags in the name, first then second: true and false give
    // "updateSurroundRecovery+-". A test can then match the flags with a plain string comparison.
    bool updateSurroundRecovery(const DeviceID& r, bool first, bool second) override {
        log_.add(std::string("updateSurroundRecovery") + (first ? "+" : "-") + (second ? "+" : "-"),
                 r);
        return true;
    }
    bool receiverLost(const DeviceID&) override { return false; }

    bool enabled = false;
    std::optional<Uuid> session;
    std::set<DeviceID> active;
    std::size_t activeCount = 0;
    std::set<DeviceID> rejoining;
    std::optional<std::size_t> missing;
    bool captureStarted = false;
    ClockSynchronizationService* clock = nullptr;
    bool latencyApplies = true;
    bool monitorActs = false;
    std::string status;
    std::map<DeviceID, double> latencies;

private:
    SeamLog& log_;
};

// Keeps real grant sessions rather than canned answers, because revoking must change what later
// lookups return. Admission and the window shortcut are still fixed by fields.
class RecordingInput final : public RemoteInputSeam {
public:
    explicit RecordingInput(SeamLog& log) : log_(log) {}
    void releaseAllHeldInputsNow() override {}
    void releaseTouchLease() override { log_.add("releaseTouchLease"); }
    void refreshInputGrants() override {}
    // Points into the map, or is null when the receiver has no session. Adding other receivers
    // leaves the pointer valid; revoking this receiver's grant erases the entry and leaves it
    // dangling.
    RemoteInputGrantSession* grantSession(const DeviceID& r) override {
        auto found = sessions.find(r);
        return found == sessions.end() ? nullptr : &found->second;
    }
    bool wasRevoked(const DeviceID& r, const Uuid& grantID) const override {
        return revoked.contains({r, grantID});
    }
    void storeInputRequest(const DeviceID& r, const RemoteInputCapabilityRequest&) override {
        log_.add("storeInputRequest", r);
    }
    // The force flag picks the logged name, so a rotation and a plain issue are told apart by text
    // alone.
    void issueInputGrant(const DeviceID& r, bool force) override {
        log_.add(force ? "issueInputGrant(rotate)" : "issueInputGrant", r);
    }
    // The call is logged even when there is no session. With one, its grant ID is copied into
    // `revoked` before the erase, since `found` is no longer usable afterwards. From then on
    // grantSession returns null and wasRevoked is true for that pair.
    void revokeInputGrant(const DeviceID& r, bool notify) override {
        log_.add(notify ? "revokeInputGrant(notify)" : "revokeInputGrant", r);
        if (auto found = sessions.find(r); found != sessions.end()) {
            revoked.insert({r, found->second.grant().id});
            sessions.erase(found);
        }
    }
    void releaseRemoteInputs(const DeviceID& r) override { log_.add("releaseRemoteInputs", r); }
    // Leaves no log entry, so a rejected event shows up as the absence of "submit" rather than as
    // a call of its own.
    RemoteInputAdmission admitRemoteInput(const RemoteInputEvent&, const DeviceID&) override {
        return admission;
    }
    bool handleWindowPullShortcut(const RemoteInputEvent&, const DeviceID&) override {
        return pullsWindow;
    }
    void holdHeadPointerFocusUntil(double seconds) override { heldFocusUntil = seconds; }
    // Keeps the event and the failure callback without running either. A test plays a failed
    // injection by calling lastFailure itself; a later submit replaces the callback, so an earlier
    // one can no longer be reached.
    void submit(const RemoteInputEvent& event, const DeviceID& r, std::uint64_t,
                std::function<void(const std::string&)> failed) override {
        submitted.push_back(event);
        log_.add("submit", r);
        lastFailure = std::move(failed);
    }
    bool isVirtualDisplayMainDisplay() const override { return virtualDisplayIsMain; }
    // Reports success whatever the request says, so a test using this double cannot exercise a
    // refused transfer.
    WindowTransferOutcome transferFocusedWindow(const WindowTransferRequest&) override {
        log_.add("transferFocusedWindow");
        return WindowTransferOutcome::moved;
    }

    std::map<DeviceID, RemoteInputGrantSession> sessions;
    // Pairs of receiver and grant, so a revoked grant does not taint a newer grant of the same
    // receiver, nor the same grant ID under another receiver.
    std::set<std::pair<DeviceID, Uuid>> revoked;
    RemoteInputAdmission admission = RemoteInputAdmission::admit;
    bool pullsWindow = false;
    bool virtualDisplayIsMain = false;
    // Holds the last requested time in seconds, or nullopt if no hold was asked for. The hold is
    // not in the log.
    std::optional<double> heldFocusUntil;
    std::vector<RemoteInputEvent> submitted;
    std::function<void(const std::string&)> lastFailure;

private:
    SeamLog& log_;
};

// Logs replies with their arrival time, which lets a test check that the time is passed through
// unchanged. Acknowledgements come without a time, and start and stop leave no entry.
class RecordingClock final : public DeviceClockSeam {
public:
    explicit RecordingClock(SeamLog& log) : log_(log) {}
    void start(const DeviceID&, const Uuid&) override {}
    void stop(const DeviceID&) override {}
    void handleDeviceClockReply(const DeviceClockReply&, const DeviceID& r,
                                std::uint64_t at) override {
        log_.add("handleDeviceClockReply", r, at);
    }
    void handleDeviceClockAcknowledgement(const DeviceClockAcknowledgement&,
                                          const DeviceID& r) override {
        log_.add("handleDeviceClockAcknowledgement", r);
    }

private:
    SeamLog& log_;
};

class RecordingCursor final : public CursorChannelSeam {
public:
    explicit RecordingCursor(SeamLog& log) : log_(log) {}
    void setupCursorChannel(const DeviceID& r) override { log_.add("setupCursorChannel", r); }

private:
    SeamLog& log_;
};

// Logs calibration and configuration calls. Status text goes to a map instead, so routine status
// updates do not disturb an expected call sequence.
class RecordingDisplays final : public DisplayLayoutSeam {
public:
    explicit RecordingDisplays(SeamLog& log) : log_(log) {}
    // Keeps the latest text per receiver; earlier ones are overwritten and cannot be checked
    // afterwards.
    void updateConnectedDisplayStatus(const DeviceID& r, const std::string& text) override {
        statuses[r] = text;
    }
    bool isCalibratingDisplay(const DeviceID&) const override { return calibrating; }
    void cancelCameraCalibration() override { log_.add("cancelCameraCalibration"); }
    void beginCalibrationLayoutTransaction(const DeviceID& r) override {
        log_.add("beginCalibrationLayoutTransaction", r);
    }
    void handleDisplayConfigurationChange(const DeviceID& r, const ReceiverDescriptor&) override {
        log_.add("handleDisplayConfigurationChange", r);
    }
    void handleCalibrationObservation(const DisplayCalibrationRound&, const DeviceID& r) override {
        log_.add("handleCalibrationObservation", r);
    }
    void handleCalibrationDeclined(const Uuid&, const Uuid&, const DeviceID&,
                                   const DeviceID& r) override {
        log_.add("handleCalibrationDeclined", r);
    }
    // The bool in the response is not recorded, so entries for either answer look the same.
    void handleCalibrationSurfaceValidationResponse(const CalibrationSurfaceValidation&, bool,
                                                    const DeviceID& r) override {
        log_.add("handleCalibrationSurfaceValidationResponse", r);
    }

    bool calibrating = false;
    std::map<DeviceID, std::string> statuses;

private:
    SeamLog& log_;
};

class RecordingAcoustics final : public AcousticFlowsSeam {
public:
    explicit RecordingAcoustics(SeamLog& log) : log_(log) {}
// Generates one override per acoustic message. The logged text is made from the method name itself
// with `#Name`, so the two cannot drift apart, and `override` makes the compiler reject a name or
// type that the seam does not declare.
#define QUORVEL_RECORD(Name, Type)                       \
    void Name(const Type&, const DeviceID& r) override { \
        log_.add(#Name, r);                              \
    }
    QUORVEL_RECORD(handleSpeakerTestReceipt, ReceiverSpeakerTestReceipt)
    QUORVEL_RECORD(handleSurroundGroupPulseReceipt, SurroundGroupPulseReceipt)
    QUORVEL_RECORD(handleAcousticCalibrationStatus, AcousticCalibrationStatus)
    QUORVEL_RECORD(handleAcousticCalibrationObservation, AcousticCalibrationObservation)
    QUORVEL_RECORD(handleListenerLocalizationStatus, ListenerLocalizationStatus)
    QUORVEL_RECORD(handleListenerArrivalObservation, ListenerArrivalObservation)
    QUORVEL_RECORD(handleSpeakerPlacementMotion, SpeakerPlacementMotionReport)
    QUORVEL_RECORD(handleRoomAcousticMeasurementStatus, RoomAcousticMeasurementStatus)
    QUORVEL_RECORD(handleRoomAcousticMeasurementReport, RoomAcousticMeasurementReport)
    QUORVEL_RECORD(handleRoomAcousticSpeakerEmissionReceipt, RoomAcousticSpeakerEmissionReceipt)
#undef QUORVEL_RECORD

private:
    SeamLog& log_;
};

// The connection road with the dispatcher behind its ingress, every seam a
// recording double. The arrival clock is the connections' own runner.
struct DispatchHarness : ConnectionHarness {
    // Declared ahead of the doubles because members are built in declaration order and destroyed
    // in reverse: the doubles bind to it on construction and it is still there when they go.
    SeamLog log;
    RecordingStreams recordedStreams{log};
    RecordingAudio audio{log};
    RecordingInput input{log};
    RecordingClock clocks{log};
    RecordingCursor cursor{log};
    RecordingDisplays displays{log};
    RecordingAcoustics acoustics{log};
    // Receiver and role in the order marked. Repeated marks are kept, so a test can notice a role
    // marked ready twice.
    std::vector<std::pair<DeviceID, DeviceSessionRoles>> readyMarks;
    std::vector<DeviceID> upgradeResults;

    // Records the role upgrades and readiness marks; pauses reconnection in
    // the road's own bookkeeping, as the model does.
    class DispatcherDelegate final : public ControlMessageDispatcher::Delegate {
    public:
        explicit DispatcherDelegate(DispatchHarness& h) : h_(h) {}
        void handleRoleUpgradeResult(const DeviceSessionRoleUpgradeResult&,
                                     const DeviceID& sender) override {
            h_.upgradeResults.push_back(sender);
        }
        void markRoleReady(const DeviceID& receiver, DeviceSessionRoles role) override {
            h_.readyMarks.emplace_back(receiver, role);
        }
        // Acts on the connection harness's own reconnection record rather than on a list, so its
        // effect is visible to the connection code as well.
        void suppressAutomaticReconnect(const DeviceID& receiver) override {
            h_.reconnect.suppress(receiver);
        }

    private:
        DispatchHarness& h_;
    };
    // Holds a reference back to this harness, so the harness must stay at one address for its
    // whole life.
    DispatcherDelegate dispatcherDelegate{*this};
    std::shared_ptr<ControlMessageDispatcher> dispatcher;

    // Makes the input seam the dispatcher asks in place of the recording one.
    using InputSeamFactory = std::function<RemoteInputSeam&(DispatchHarness&)>;

    // The factory runs in the constructor body, after the doubles exist, so it may use them, for
    // example to wrap `input`. What it returns is used by reference and must outlive the
    // dispatcher. Without a factory the recording double is used.
    explicit DispatchHarness(std::shared_ptr<ManualTaskRunner> connections = nullptr,
                             const InputSeamFactory& inputSeam = nullptr)
        : ConnectionHarness(std::move(connections)) {
        RemoteInputSeam& inputs = inputSeam ? inputSeam(*this) : input;
        // The time function reads the main runner at each call, so moving the runner forward is
        // enough to change the dispatcher's idea of now.
        dispatcher = ControlMessageDispatcher::create(
            ControlMessageDispatcher::Services{clock, [this] { return mainActor->now(); },
                                               *controller, publisher, controller->ingress()},
            ControlMessageDispatcher::Seams{recordedStreams, audio, inputs, clocks, cursor,
                                            displays, acoustics},
            dispatcherDelegate);
        // Captures `this` and looks up `dispatcher` when a message arrives, so the handler is
        // usable only while the derived part of the harness is alive.
        onControlMessage = [this](const ControlMessage& message, const DeviceID& sender,
                                  std::uint64_t at) {
            dispatcher->handleControlMessage(message, sender, at);
        };
        onReceiverRemoved = [this](const DeviceID& receiver) {
            dispatcher->receiverEnded(receiver);
        };
    }
    // Members of this struct are destroyed before the base. Without the reset, the base could
    // still call a handler that reaches a destroyed dispatcher while it shuts down.
    ~DispatchHarness() {
        onControlMessage = nullptr;
        onReceiverRemoved = nullptr;
    }

    static SimulatedReceiverApp app(std::string name) {
        SimulatedReceiverApp receiver;
        receiver.name = std::move(name);
        return receiver;
    }
    // Null when the receiver has no pending entry. Fetch it again after anything that may end the
    // session instead of holding on to the pointer.
    const PendingReceiver* record(const SimulatedReceiverApp& app) const {
        auto found = controller->pending().find(app.id);
        return found == controller->pending().end() ? nullptr : &found->second;
    }

    // A trusted receiver admitted with `roles` that has heard of its session.
    // The road admits no input controller and at most one sensor: those
    // sessions are put in place of a display session.
    void admit(SimulatedReceiverApp& app, DeviceSessionRoles roles) {
        // Display, audio or both can go through the real connection. Any role outside that pair,
        // such as a sensor, takes the second path: connect as a display, then swap the roles.
        const bool primary = roles.isSubset(DeviceSessionRoles::displayAndAudio);
        trust(app, clock.wallNow());
        connector->answering = &app;
        // Taken before connecting so that an app admitted a second time waits for a new request.
        // If it had already heard one, the wait ends at two.
        const auto heard = app.requestedRoles().size();
        controller->connectReceiver(nearby(app), false,
                                    primary ? roles : DeviceSessionRoles::display);
        // A failed assertion returns from this helper alone. The calling test goes on unless it
        // checks for a fatal failure itself.
        ASSERT_TRUE(pumpUntil([&] {
            return record(app) != nullptr && app.requestedRoles().size() > heard;
        })) << status();
        if (primary) return;
        // Overwrites the connection state with one for the wanted roles, under a fresh random
        // session ID, and moves it to configuring. The rest of the pending record stays as the
        // display connection left it.
        controller->updatePending(app.id, [&](PendingReceiver& pending) {
            DeviceSessionConnectionState state(DeviceSessionRequest{Uuid::random(), app.id, roles});
            state.beginConfiguring();
            pending.connectionState = state;
        });
    }
    // Fills in the descriptor directly, without a message from the receiver, so none of the
    // dispatcher's reactions to a descriptor are triggered.
    void describe(const SimulatedReceiverApp& app, DevicePlatform platform,
                  RemoteInputCapabilities input = RemoteInputCapabilities::keyboardAndTrackpad) {
        controller->updatePending(app.id, [&](PendingReceiver& pending) {
            pending.descriptor = descriptorOf(app, platform, input);
        });
    }
    // Fixed 2048 by 1536 at 60 Hz with touch. Two descriptors for the same app differ just in
    // platform and input, so a test can vary those two alone.
    static ReceiverDescriptor descriptorOf(
        const SimulatedReceiverApp& app, DevicePlatform platform,
        RemoteInputCapabilities input = RemoteInputCapabilities::keyboardAndTrackpad) {
        ReceiverDescriptor descriptor{app.id, app.name, {}};
        descriptor.capabilities.platform = platform;
        descriptor.capabilities.nativeWidth = 2048;
        descriptor.capabilities.nativeHeight = 1536;
        descriptor.capabilities.maximumRefreshRate = 60;
        descriptor.capabilities.supportsTouch = true;
        descriptor.capabilities.remoteInputCapabilities = input;
        return descriptor;
    }
    // Calls the dispatcher as the drain does.
    void dispatch(const ControlMessage& message, const SimulatedReceiverApp& from) {
        // Skips the ingress queue: the dispatcher runs before this returns, with the main runner's
        // current time as the arrival time.
        dispatcher->handleControlMessage(message, from.id, mainActor->now());
    }
    // The receiver's session was ended by the host with `reason` as status.
    bool endedWith(const SimulatedReceiverApp& app, const std::string& reason) const {
        // Both parts are needed. A matching status with the record still there is not an ended
        // session, and a missing record alone does not tell why it ended.
        return record(app) == nullptr && status() == reason;
    }
};

}  // namespace quorvel::testing
