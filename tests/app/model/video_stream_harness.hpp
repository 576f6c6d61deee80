/*
 * Puts a VideoStreamController on a hand-run task runner and replaces what surrounds it with fakes
 * that a test can script and inspect. A test adds a receiver record, starts its stream and drains
 * the runner; the controller then obtains a fake session, whose callbacks sit in queues until the
 * test completes them. What the controller asks of its delegate lands in plain containers on the
 * harness, and those same containers hold the records it reads back. Completing a callback may
 * queue further work, so the runner has to be drained again before results are checked.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/video/video_stream_controller.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/display/software_virtual_display_bridge.hpp"
#include "hostkit/display/virtual_display_manager.hpp"
#include "tests/support/null_stream_layout_seam.hpp"
#include "tests/support/pending_usb_tunnels.hpp"
#include "transport/video/host_stream_session.hpp"

namespace quorvel::testing {

// A sender that only notes what happened to it.
class FakeVideoSender final : public VideoPacketSending {
public:
    void start() override { started = true; }
    void send(VideoPacket) override {}
    void cancel() override { cancelled = true; }
    // Keeps just the latest value, and it overwrites the target the factory stored at creation, so
    // a test can't tell the two apart unless they differ.
    void updateTargetBitrate(std::int64_t bitsPerSecond) override { bitrate = bitsPerSecond; }

    // Set by start(), except on tunnel senders, which the factory hands out with this already
    // true.
    bool started = false;
    bool cancelled = false;
    std::int64_t bitrate = 0;
    std::string host;
    std::uint16_t port = 0;
    bool overTunnel = false;
};

// A session the test drives: every asynchronous operation waits until the
// test completes it.
class FakeVideoStreamSession final : public VideoStreamSession {
public:
    explicit FakeVideoStreamSession(VideoStreamSessionRequest request)
        : request(std::move(request)) {}

    // Keeps the callback without running it, so the capture counts as still starting until the
    // test passes `starts` to complete().
    void start(Done done) override { starts.push_back(std::move(done)); }
    // Marks the session invalidated at once but holds the callback, so a test can look at the time
    // between asking for a stop and its end. finishStop() ends that time.
    void stop(std::function<void()> done) override {
        invalidated = true;
        stops.push_back(std::move(done));
    }
    void invalidate() override { invalidated = true; }
    void requestKeyFrame() override { ++keyFrames; }
    void updateBitrate(std::int64_t bitsPerSecond) override {
        // Throws before recording, so `bitrates` lists accepted values only. The error stays set
        // and refuses each later update until the test clears it.
        if (bitrateError) std::rethrow_exception(bitrateError);
        bitrates.push_back(bitsPerSecond);
    }
    void updateCaptureTuning(int framesPerSecond, double scale, Done done) override {
        tunings.push_back({framesPerSecond, scale});
        tuningDones.push_back(std::move(done));
    }
    // Answers at once unless the test holds the answers.
    void updateCapturedCursorVisibility(bool visible, Done done) override {
        cursorVisibilityRequests.push_back(visible);
        // With the flag off, `done` runs inside this call, before the caller gets control back.
        // Clearing the flag later does not release answers already held; those still have to be
        // completed through `cursorVisibilityDones`.
        if (holdsCursorVisibility) {
            cursorVisibilityDones.push_back(std::move(done));
        } else {
            done(std::nullopt);
        }
    }
    // The returned handle is default-constructed and has no tie to the queued callback; the
    // refresh ends only when the test completes it from `refreshes`.
    TaskHandle refreshCaptureAfterDisplayTopologyChange(Done done) override {
        refreshes.push_back(std::move(done));
        return {};
    }
    // Held until the test completes it; a completion without error moves the
    // capture.
    void switchCaptureDisplay(std::uint32_t displayID, Done done) override {
        switchTargets.push_back(displayID);
        // The wrapper captures `this`, so the session must still be alive when the switch is
        // completed. Holding the shared pointer from the factory's `made` list is enough.
        switches.push_back(
            [this, displayID, done = std::move(done)](std::optional<Failure> failure) {
                // Moves the display before calling `done`, so a callback that asks for
                // currentCaptureDisplayID() already gets the new one. For example, a switch from 5
                // to 9 reports 5 while pending, 9 after success and still 5 after a failure.
                if (!failure) request.displayID = displayID;
                done(std::move(failure));
            });
    }
    std::uint32_t currentCaptureDisplayID() const override { return request.displayID; }
    // Reading empties the load: a second call without a new value from the test returns a default
    // EncoderLoad.
    EncoderLoad takeEncoderLoad() override { return std::exchange(encoderLoad, {}); }

    // Completes the oldest pending operation of a kind, failing with what
    // `error` becomes where the real session catches it.
    static void complete(std::deque<Done>& pending, std::exception_ptr error = nullptr) {
        // A fatal assertion leaves only this function, not the test that called it. With an empty
        // queue the failure is recorded, no callback runs and the test goes on.
        ASSERT_FALSE(pending.empty());
        // The callback is taken out of the queue before it runs, because it may start another
        // operation of the same kind and push onto this very deque. The new entry then waits its
        // turn and is not the one popped.
        auto done = std::move(pending.front());
        pending.pop_front();
        done(error ? std::optional(videoStreamFailureOf(error)) : std::nullopt);
    }
    // Stops need their own function because their callback takes no failure and so does not fit
    // complete(). The order is the same: oldest first, removed before it is called.
    void finishStop() {
        ASSERT_FALSE(stops.empty());
        auto done = std::move(stops.front());
        stops.pop_front();
        done();
    }

    // Starts as the request the controller made, but `displayID` follows each successful display
    // switch, so it is no longer the original value after one.
    VideoStreamSessionRequest request;
    std::deque<Done> starts;
    std::deque<std::function<void()>> stops;
    std::deque<Done> tuningDones;
    std::deque<Done> refreshes;
    std::deque<Done> switches;
    // Targets stay listed after their switch completes, while `switches` shrinks. After two
    // requests and one completion there are two targets and one pending switch.
    std::vector<std::uint32_t> switchTargets;
    bool holdsCursorVisibility = false;
    std::deque<Done> cursorVisibilityDones;
    std::vector<bool> cursorVisibilityRequests;
    // A history like `switchTargets`: an entry is added when the tuning is requested, whether it
    // later succeeds or fails.
    std::vector<std::pair<int, double>> tunings;
    std::vector<std::int64_t> bitrates;
    std::exception_ptr bitrateError;
    int keyFrames = 0;
    // True after stop() as well as invalidate(). To tell them apart, look at `stops`, which only
    // stop() fills.
    bool invalidated = false;
    EncoderLoad encoderLoad;
};

class FakeVideoStreamSessionFactory final : public VideoStreamSessionFactory {
public:
    std::shared_ptr<VideoStreamSession> make(VideoStreamSessionRequest request) override {
        // Throws before anything is added to `made`, so that list counts only sessions really
        // handed out. startSession() relies on this to notice that none was created.
        if (failure) std::rethrow_exception(failure);
        auto session = std::make_shared<FakeVideoStreamSession>(std::move(request));
        made.push_back(session);
        return session;
    }
    VideoEncoderKind hevcEncoderKind() override { return hevcEncoder; }
    // The newest session of any receiver, or null when there is none yet. With several receivers
    // streaming, use `made` to pick a particular one.
    std::shared_ptr<FakeVideoStreamSession> last() const {
        return made.empty() ? nullptr : made.back();
    }

    std::exception_ptr failure;
    VideoEncoderKind hevcEncoder = VideoEncoderKind::hardware;
    // Shares ownership, so a session can still be inspected and completed after the controller has
    // let go of it.
    std::vector<std::shared_ptr<FakeVideoStreamSession>> made;
};

class FakeVideoSenderFactory final : public VideoSenderFactory {
public:
    std::shared_ptr<VideoPacketSending> makeDatagramSender(const std::string& host,
                                                           std::uint16_t port, ConnectionPolicy,
                                                           const std::optional<NetworkInterface>&,
                                                           std::int64_t targetBitrate) override {
        auto sender = std::make_shared<FakeVideoSender>();
        sender->host = host;
        sender->port = port;
        sender->bitrate = targetBitrate;
        made.push_back(sender);
        return sender;
    }
    // Leaves `host` empty and `port` at 0, since a tunnel sender gets no address; `overTunnel` is
    // what tells it from a datagram sender.
    std::shared_ptr<VideoPacketSending> makeTunnelSender(USBMuxTunnel,
                                                         std::int64_t targetBitrate) override {
        auto sender = std::make_shared<FakeVideoSender>();
        sender->overTunnel = true;
        sender->started = true;
        sender->bitrate = targetBitrate;
        made.push_back(sender);
        return sender;
    }
    std::vector<std::shared_ptr<FakeVideoSender>> made;
};

// A layout seam that can refuse a refresh, notes what was saved and answers
// the placement the test keeps (none: the default edge it is asked with).
class RecordingStreamLayout final : public test::NullStreamLayoutSeam {
public:
    SavedStreamDisplayLayout savedDisplayLayout(const DeviceID& receiver,
                                                DisplayEdge defaultEdge) const override {
        // Noted even when a saved layout is returned, so a test can check which edge was asked for
        // in either case. The method is const, which is why the list is mutable.
        defaultEdges.push_back(defaultEdge);
        return saved ? *saved
                     : test::NullStreamLayoutSeam::savedDisplayLayout(receiver, defaultEdge);
    }
    void refreshDisplayLayout(const StreamLayoutRefresh&) override {
        // Counted before the possible throw, so refused refreshes are included in the total.
        ++refreshes;
        if (refreshFailure) throw std::runtime_error(*refreshFailure);
    }
    void saveQualityProfile(StreamQualityProfile profile, const DeviceID&) override {
        savedProfiles.push_back(profile);
    }
    void saveDisplayMode(const DisplayMode& mode, const DeviceID&) override {
        savedModes.push_back(mode);
    }

    int refreshes = 0;
    std::optional<std::string> refreshFailure;
    std::optional<SavedStreamDisplayLayout> saved;
    mutable std::vector<DisplayEdge> defaultEdges;
    std::vector<StreamQualityProfile> savedProfiles;
    std::vector<DisplayMode> savedModes;
};

// The cursor channels as the streams see them: nothing, unless the test
// makes the channel's setup act (a refused receiver, say).
class ScriptedStreamCursorInput final : public StreamCursorInputSeam {
public:
    void reconcileRemoteInputGrants() override {}
    void setupCursorChannel(const DeviceID& receiver) override {
        // Counted before the callback runs, so `onSetup` already sees its own setup in the number
        // and can act on, say, the second one only.
        ++setups;
        if (onSetup) onSetup(receiver);
    }
    void stopCursorChannel(const DeviceID&, bool) override {}
    void sendCursorOverlayConfiguration(const DeviceID&) override {}
    void setCapturedCursorReceiver(const std::optional<DeviceID>&, bool) override {}

    int setups = 0;
    std::function<void(const DeviceID&)> onSetup;
};

// Reports whatever the test last put in `state`; a change shows at the next call to current(),
// with no notification.
class FixedResourceState final : public StreamResourceStateReading {
public:
    StreamResourceState current() override { return state; }
    StreamResourceState state;
};

// Describes a 60 Hz receiver without HEVC support. A test that needs HEVC or another rate changes
// the returned copy before handing it to addReceiver().
inline ReceiverDescriptor displayReceiverDescriptor(const DeviceID& id, std::int64_t width = 1920,
                                                    std::int64_t height = 1080) {
    ReceiverDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = "iPad";
    descriptor.capabilities.nativeWidth = width;
    descriptor.capabilities.nativeHeight = height;
    descriptor.capabilities.maximumRefreshRate = 60;
    descriptor.capabilities.supportsHEVC = false;
    return descriptor;
}

// The record of an admitted display receiver whose display role is active,
// paired with `videoKey` as its video key; its channels are not announced yet.
inline PendingReceiver displayReceiverRecord(const ReceiverDescriptor& descriptor,
                                             const SymmetricKey& videoKey) {
    DeviceSessionRequest request{Uuid::random(), descriptor.id, DeviceSessionRoles::display};
    PendingReceiver record{PairedPeer{descriptor.id,
                                      descriptor.name,
                                      {},
                                      DirectionalSessionKeys(SymmetricKey(Bytes(32, 1)), {})},
                           nullptr,
                           std::nullopt,
                           ConnectionPolicy::automatic,
                           std::nullopt,
                           std::nullopt,
                           LinkKind::other,
                           StreamQualityProfile::automatic,
                           DeviceSessionConnectionState(request)};
    // Configuring begins before roles are negotiated, and both steps are taken here so that the
    // display role is in place when the controller first looks at the record.
    record.connectionState.beginConfiguring();
    record.connectionState.negotiate(DeviceSessionRoles::display);
    // Replaces whatever the constructor put in the video direction; the other keys stay as
    // constructed above.
    record.peer.sessionKeys.hostToReceiverVideo = videoKey;
    record.descriptor = descriptor;
    return record;
}

// The controller on a manual main actor with the software display manager,
// fake sessions, senders and tunnels, and receiver records the test holds.
struct VideoStreamHarness {
    // Declared first because the publisher, the display manager and the controller all refer to
    // it: members are destroyed in reverse order, so it outlives them.
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    // A non-owning view for tests; ownership of the bridge goes to the display manager, so don't
    // use this pointer once `displays` is replaced or gone.
    SoftwareVirtualDisplayBridge* bridge = nullptr;
    std::unique_ptr<VirtualDisplayManager> displays;
    std::shared_ptr<FakeVideoStreamSessionFactory> sessions =
        std::make_shared<FakeVideoStreamSessionFactory>();
    std::shared_ptr<FakeVideoSenderFactory> senders = std::make_shared<FakeVideoSenderFactory>();
    std::shared_ptr<PendingUSBTunnels> tunnels = std::make_shared<PendingUSBTunnels>();
    std::shared_ptr<FixedResourceState> resources = std::make_shared<FixedResourceState>();
    RecordingStreamLayout layout;
    ScriptedStreamCursorInput cursorInput;
    HostStatePublisher publisher{*mainActor};

    bool running = true;
    // The records the controller reads and edits through the delegate. Tests may change them
    // directly, but the controller isn't told about such a change.
    std::map<DeviceID, PendingReceiver> pending;
    std::map<DeviceID, std::optional<ControlEndpoint>> endpoints;
    // Messages to all receivers in sending order. The harness never clears it, so sentKinds() and
    // lastConfiguration() look at the whole run unless a test empties it.
    std::vector<std::pair<DeviceID, ControlMessage>> sent;
    std::vector<std::pair<DeviceID, std::string>> cleanups;
    std::vector<DeviceID> suppressed;
    // Receivers whose reconnection was left to the back-off.
    std::vector<DeviceID> backedOff;
    std::vector<DeviceID> readyRoles;
    int grantRefreshes = 0;
    int plannerRuns = 0;
    // The receivers handed to the layout's whole configuration change.
    std::vector<DeviceID> configurationChanges;

    // The model's side, on the records and counts above.
    class FakeStreamDelegate final : public VideoStreamController::Delegate {
    public:
        explicit FakeStreamDelegate(VideoStreamHarness& harness) : h_(harness) {}

        bool isRunning() const override { return h_.running; }
        DeviceID hostID() const override {
            return DeviceID{Uuid::parse("00000000-0000-0000-0000-0000000000AA").value()};
        }
        const std::map<DeviceID, PendingReceiver>& pending() const override { return h_.pending; }
        // Returns false without calling `edit` when the receiver has no record, for instance after
        // cleanup() has erased it.
        bool updatePending(const DeviceID& id,
                           const std::function<void(PendingReceiver&)>& edit) override {
            auto found = h_.pending.find(id);
            if (found == h_.pending.end()) return false;
            edit(found->second);
            return true;
        }
        void send(const DeviceID& id, ControlMessage message) override {
            h_.sent.emplace_back(id, std::move(message));
        }
        std::optional<ControlEndpoint> remoteEndpoint(const DeviceID& id) const override {
            auto found = h_.endpoints.find(id);
            // An unknown receiver and a known one whose endpoint is empty give the same answer, so
            // a test can drop an endpoint either way.
            return found == h_.endpoints.end() ? std::nullopt : found->second;
        }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            h_.cleanup(id, reason);
        }
        void reconnectAfterBackoff(const DeviceID& id) override { h_.backedOff.push_back(id); }
        void suppressAutomaticReconnect(const DeviceID& id) override {
            h_.suppressed.push_back(id);
        }
        void planAutomaticConnections() override { ++h_.plannerRuns; }
        void markRoleReady(const DeviceID& id, DeviceSessionRoles) override {
            h_.readyRoles.push_back(id);
        }
        void refreshRemoteInputGrants() override { ++h_.grantRefreshes; }
        void refreshCurrentPointer() override {}
        void displaysChanged(const std::vector<ConnectedDisplaySummary>&) override {}
        // As the layout does once it has stopped what the change interrupts.
        void handleDisplayConfigurationChange(const DeviceID& id,
                                              const ReceiverDescriptor&) override {
            h_.configurationChanges.push_back(id);
            // The detach is an argument, so it finishes before the rebuild starts and its result
            // is what the rebuild receives. This needs `controller` to be set, so it can't run
            // before the harness constructor is done.
            h_.controller->startStreamRebuild(id, h_.controller->detachStreamForRebuild(id));
        }

    private:
        // Stays valid because the harness can't be copied or moved: it holds a unique_ptr and
        // declares its own destructor.
        VideoStreamHarness& h_;
    };
    FakeStreamDelegate delegate{*this};
    std::shared_ptr<VideoStreamController> controller;

    VideoStreamHarness() {
        auto software = std::make_unique<SoftwareVirtualDisplayBridge>();
        // The raw pointer has to be taken here, as `software` is null after the move on the next
        // line.
        bridge = software.get();
        // The display manager must exist before the controller is created, since the services
        // carry its plain pointer.
        displays = std::make_unique<VirtualDisplayManager>(*mainActor, std::move(software));
        controller = VideoStreamController::create(
            VideoStreamController::Services{
                *mainActor, clock,
                VideoStreamPlatform{displays.get(), sessions, senders, resources}, tunnels, layout,
                cursorInput},
            publisher, delegate);
    }
    // Like the connection road: the streams end first, then the record.
    void cleanup(const DeviceID& id, const std::string& reason) {
        cleanups.emplace_back(id, reason);
        // Ending the streams while the record still exists lets the controller find and edit it
        // through the delegate; after the erase, updatePending() would return false. An ID without
        // a record is still noted in `cleanups`.
        controller->endStreams(id);
        pending.erase(id);
    }
    ~VideoStreamHarness() {
        // Drops the harness's hold on the controller first, then runs the tasks still queued while
        // the other members are alive, because such tasks may refer to them. Left to member
        // destruction, they would outlast what they use.
        controller.reset();
        mainActor->runUntilIdle();
    }

    // A display receiver that announced its video channel, reached at
    // 127.0.0.1 (or over USB with `usb`).
    DeviceID addReceiver(const ReceiverDescriptor* given = nullptr, bool usb = false) {
        const DeviceID id = given ? given->id : DeviceID::random();
        PendingReceiver record = displayReceiverRecord(
            given ? *given : displayReceiverDescriptor(id), SymmetricKey(Bytes(32, 0x42)));
        // displayReceiverRecord() leaves the channel unannounced; the port and token are what make
        // it announced. The port differs from the 51349 of the control endpoint, so a mix-up of
        // the two shows.
        record.videoPort = 50000;
        record.videoSessionToken = Bytes(16, 0x07);
        if (usb) record.usbDevice = USBMuxDevice{};
        pending.insert_or_assign(id, std::move(record));
        endpoints[id] = ControlEndpoint{ControlEndpoint::HostPort{"127.0.0.1", 51349}};
        return id;
    }

    // Starts the receiver's stream and runs the main actor until its session
    // exists (the capture start is still waiting).
    std::shared_ptr<FakeVideoStreamSession> startSession(const DeviceID& id) {
        const std::size_t before = sessions->made.size();
        controller->startVideoStream(id);
        mainActor->runUntilIdle();
        // Compares counts because last() would otherwise return an older session. With two made
        // before and still two after, the result is null; with three, it is the third.
        if (sessions->made.size() == before) return nullptr;
        return sessions->last();
    }
    // ... and lets its capture start succeed (or fail with `error`).
    std::shared_ptr<FakeVideoStreamSession> startCapture(const DeviceID& id,
                                                         std::exception_ptr error = nullptr) {
        auto session = startSession(id);
        if (!session) return nullptr;
        // Completes the oldest pending start, then the runner is drained again so that work queued
        // by the callback has run before the test looks.
        FakeVideoStreamSession::complete(session->starts, error);
        mainActor->runUntilIdle();
        return session;
    }
    // Plays the receiver's answer to the configuration currently in force. Call it only when the
    // stream has a configuration ID, as value() throws on an empty optional.
    void confirm(const DeviceID& id) {
        controller->handleStreamConfigurationReady(id,
                                                   controller->streamConfigurationID(id).value());
        mainActor->runUntilIdle();
    }
    // A copy of the row as published at this moment, or nothing if the receiver isn't listed;
    // fetch it again after further steps.
    std::optional<ConnectedDisplaySummary> row(const DeviceID& id) const {
        for (const auto& display : publisher.state().connectedDisplays) {
            if (display.id == id) return display;
        }
        return std::nullopt;
    }
    std::vector<ControlMessage::Kind> sentKinds(const DeviceID& id) const {
        std::vector<ControlMessage::Kind> kinds;
        for (const auto& [to, message] : sent) {
            if (to == id) kinds.push_back(message.kind());
        }
        return kinds;
    }
    std::optional<StreamConfiguration> lastConfiguration(const DeviceID& id) const {
        std::optional<StreamConfiguration> found;
        // Scans to the end and lets later matches overwrite earlier ones, so after two
        // configurations to this receiver the second is returned. Other kinds of message are
        // skipped, and with no match the result is empty.
        for (const auto& [to, message] : sent) {
            if (to != id) continue;
            if (const auto* c = message.getIf<ControlMessage::Kind::streamConfiguration>()) {
                found = c->payload;
            }
        }
        return found;
    }
};

// Wraps an error built from one case for `failure`, `bitrateError` or complete(). `Error` must be
// named by the caller, while `Case` is deduced; code that rethrows the pointer catches exactly
// that type.
template <typename Error, typename Case>
std::exception_ptr errorOf(Case c) {
    return std::make_exception_ptr(Error(c));
}

}  // namespace quorvel::testing
