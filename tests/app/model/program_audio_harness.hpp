/*
 * Runs a real ProgramAudioController over the real broadcaster while the parts around them are
 * recorded or scripted. A test adds speakers as pending records, opens their senders, completes an
 * isolation start by hand, and then inspects the senders, local-channel calls, sent messages and
 * published state. The controller calls back through the delegate, so it and the test work on the
 * same pending map and publisher. Its own tasks belong to the manual main actor, while the
 * broadcaster has a queue of the IoRuntime.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/local/stream_protocol.hpp>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/model/program_audio/program_audio_controller.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/support/pending_usb_tunnels.hpp"
#include "tests/transport/audio/audio_transport_support.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;

// A channel the broadcaster feeds, noting how it was made.
struct MadeAudioSender {
    // The same object the caller received, so what is sent through the channel can be read here.
    std::shared_ptr<test::RecordingSender> sender;
    std::string host;
    std::uint16_t port = 0;
    // Kept exactly as the caller gave it; tunnel senders have none.
    std::optional<std::uint64_t> copyDelay;
    bool overTunnel = false;
};

// Makes a new recording sender for each request and never refuses one. The entries stay in the
// order of creation, which is how a test matches them to speakers.
class RecordingAudioSenderFactory final : public ProgramAudioSenderFactory {
public:
    std::shared_ptr<ProgramAudioPacketSending> makeDatagramSender(
        const std::string& host, std::uint16_t port, ConnectionPolicy,
        const std::optional<NetworkInterface>&, std::optional<std::uint64_t> copyDelay) override {
        // The connection policy and network interface are not recorded, so tests cannot check them
        // here.
        made.push_back({std::make_shared<test::RecordingSender>(), host, port, copyDelay, false});
        return made.back().sender;
    }
    std::shared_ptr<ProgramAudioPacketSending> makeTunnelSender(USBMuxTunnel) override {
        // A tunnel has no address, so host and port stay empty and zero and `overTunnel` tells the
        // two kinds apart. The tunnel itself is not kept.
        made.push_back({std::make_shared<test::RecordingSender>(), {}, 0, std::nullopt, true});
        return made.back().sender;
    }
    // Adding a sender may move the entries, so hold on to the `sender` pointer rather than a
    // reference to an entry.
    std::vector<MadeAudioSender> made;
};

// An isolation whose start waits for the test and whose checks it scripts.
class ScriptableIsolation final : public ProgramAudioIsolation {
public:
    // Only stores the callback. The start stays under way until the test calls succeed() or
    // fail(), which leaves room to change other things in between.
    void beginAsync(std::function<void(Result)> done) override {
        ++begins;
        starts.push_back(std::move(done));
    }
    // Independent of `active`: a test can let a running isolation fail its check by clearing
    // `holds`.
    bool verifyIsolation() const override { return holds; }
    // Starts still waiting are kept, so a test can complete one after the stop and see how a late
    // answer is treated.
    void stop() override {
        ++stops;
        active = false;
    }
    bool isActive() const override { return active; }

    void succeed() {
        // A fatal assertion leaves only this function. With no start waiting the test is marked
        // failed, but its next statement still runs.
        ASSERT_FALSE(starts.empty());
        // Set before the callback runs, so that code asking isActive() from inside it already sees
        // a running isolation.
        active = true;
        // The oldest start is taken off the queue before it is called, so a callback that begins
        // another start finds the queue without its own entry.
        auto done = std::move(starts.front());
        starts.pop_front();
        // The numbers are fixed, but the Uuid is new for each success, so two isolations can be
        // told apart.
        done(MacProcessAudioIsolationSnapshot{1, Uuid::random(), 2, 3, 4, 5});
    }
    // Answers the oldest start and leaves `active` alone: it stays false unless an earlier start
    // succeeded.
    void fail(Failure failure) {
        ASSERT_FALSE(starts.empty());
        auto done = std::move(starts.front());
        starts.pop_front();
        done(std::move(failure));
    }

    std::deque<std::function<void(Result)>> starts;
    bool active = false;
    bool holds = true;
    int begins = 0;
    int stops = 0;
};

// Plays nothing and notes the calls. Ramped and immediate stops have separate counters, so a test
// can tell which way the sound was ended.
class ScriptableLocalChannel final : public MacLocalChannel {
public:
    void schedule(const CapturedProgramAudioChunk&, const Uuid&, std::uint64_t at) override {
        scheduledAt.push_back(at);
    }
    void start(const MacLocalSurroundPlaybackConfiguration& configuration,
               const MacProcessAudioIsolationSnapshot&) override {
        // Thrown before the configuration is noted, so `started` lists only starts that succeeded.
        // The error stays set and fails each later start until the test clears it.
        if (startError) std::rethrow_exception(startError);
        started.push_back(configuration);
    }
    void stop() override { ++rampedStops; }
    void stopImmediately() override { ++immediateStops; }
    void setVolume(double volume, const Uuid&) override { volumes.push_back(volume); }

    std::exception_ptr startError;
    std::vector<MacLocalSurroundPlaybackConfiguration> started;
    std::vector<double> volumes;
    // The instants the fanout asked each chunk to be played at.
    std::vector<std::uint64_t> scheduledAt;
    int rampedStops = 0;
    int immediateStops = 0;
};

// Only the second byte varies, so equal numbers give equal ids and different numbers different
// ones. The first byte keeps them apart from the harness's host id.
inline DeviceID speakerID(std::uint8_t n) {
    return DeviceID{Uuid({0x10, n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};
}

// The latency and the buffer are 480 frames each, which is 10 ms at the default 48 kHz. They are
// fixed in frames, so at 44.1 kHz each becomes about 10.9 ms.
inline MacLocalOutputRouteSnapshot stereoRoute(double rate = 48'000, std::uint32_t channels = 2) {
    MacLocalOutputRouteSnapshot route;
    route.deviceID = 7;
    route.sampleRate = rate;
    route.outputChannelCount = channels;
    route.deviceLatencyFrames = 480;
    route.bufferFrameSize = 480;
    route.isAlive = true;
    return route;
}

// The controller on a manual main actor over the real broadcaster and
// fanout, with recording senders, a scriptable isolation and local channel,
// and receiver records the test holds.
struct ProgramAudioHarness {
    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    ManualClock clock;
    IoRuntime io{1};
    InMemoryUserDefaults defaults;
    HostStatePublisher publisher{*mainActor};
    std::shared_ptr<ProgramAudioBroadcaster> broadcaster =
        ProgramAudioBroadcaster::create(io.makeQueue("app.quorvel.audio.broadcast"), clock);
    std::shared_ptr<RecordingAudioSenderFactory> senders =
        std::make_shared<RecordingAudioSenderFactory>();
    std::shared_ptr<ScriptableIsolation> isolation = std::make_shared<ScriptableIsolation>();
    std::shared_ptr<ScriptableLocalChannel> local = std::make_shared<ScriptableLocalChannel>();
    std::shared_ptr<PendingUSBTunnels> tunnels = std::make_shared<PendingUSBTunnels>();
    std::optional<MacLocalOutputRouteSnapshot> route = stereoRoute();
    // The default output is gone after this many more reads (never when
    // absent): an output that disappears while a start is under way.
    std::optional<int> routeReadsLeft;
    // Null unless a test installs one, and the delegate then reports that there is no clock
    // service.
    std::unique_ptr<ClockSynchronizationService> deviceClock;
    // What the acoustic flows say: a flow that keeps the sound off, and
    // whether a room measurement runs.
    std::optional<std::string> calibrationBlocker;
    bool roomMeasuring = false;
    DeviceID host = DeviceID{Uuid({0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};

    std::map<DeviceID, PendingReceiver> pending;
    std::vector<std::pair<DeviceID, ControlMessage>> sent;
    std::vector<std::pair<DeviceID, std::string>> cleanups;
    std::vector<DeviceID> readyRoles;
    std::vector<DeviceID> failedRoles;
    std::vector<std::string> privacyPanes;

    // The model's side, on the records and lists above.
    class FakeProgramAudioDelegate final : public ProgramAudioController::Delegate {
    public:
        explicit FakeProgramAudioDelegate(ProgramAudioHarness& harness) : h_(harness) {}

        DeviceID hostID() const override { return h_.host; }
        const std::map<DeviceID, PendingReceiver>& pending() const override { return h_.pending; }
        // An unknown id gives false and the edit is not run, so nothing is created by accident.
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
        // The same link-local endpoint for any id, even one without a pending record.
        std::optional<ControlEndpoint> remoteEndpoint(const DeviceID&) const override {
            return ControlEndpoint{ControlEndpoint::HostPort{"fe80::1%eth0", 51349}};
        }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            // Noted before the erase, because the id may be a reference into the record that is
            // about to go. References from addSpeaker to this receiver are invalid afterwards.
            h_.cleanups.emplace_back(id, reason);
            h_.pending.erase(id);
        }
        void markRoleReady(const DeviceID& id, DeviceSessionRoles) override {
            h_.readyRoles.push_back(id);
            // Marks the audio role whatever roles were passed. at() throws for a receiver that is
            // no longer pending.
            h_.pending.at(id).connectionState.markReady(DeviceSessionRoles::audio);
        }
        void failSpeakerRolePreparation(DeviceSessionRoles, const DeviceID& id,
                                        DeviceSessionConnectionFailure) override {
            // Only noted; the record stays in `pending` as it was.
            h_.failedRoles.push_back(id);
        }
        void restoreConfirmedSpeakerIdentificationPlan(std::span<const DeviceID>) override {}
        void openPrivacySettings(const std::string& pane, const std::string&) override {
            h_.privacyPanes.push_back(pane);
        }
        const ClockSynchronizationService* deviceClockService() const override {
            return h_.deviceClock.get();
        }
        std::optional<std::string> calibrationFlowBlocker() const override {
            return h_.calibrationBlocker;
        }
        bool roomMeasurementRunning() const override { return h_.roomMeasuring; }
        std::optional<ProgramAudioRoomCorrection> roomCorrection(const DeviceID&) const override {
            return std::nullopt;
        }
        void setProgramAudioVolume(double volume) override {
            h_.publisher.publish([&](HostPublishedState& s) {
                // 1.5 becomes 1 and -0.2 becomes 0. NaN needs the finite test, since clamp would
                // hand it through unchanged; infinities become 0 as well.
                s.programAudioVolume = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
            });
            // Called after the publish, so the controller finds the new volume in the state.
            h_.controller->groupVolumeChanged();
        }

    private:
        ProgramAudioHarness& h_;
    };
    FakeProgramAudioDelegate delegate{*this};
    std::shared_ptr<ProgramAudioController> controller;

    // With an analyzer the captured sound is metered for the skin analysis.
    explicit ProgramAudioHarness(
        std::shared_ptr<HostProgramAudioMaterialSkinAnalyzer> analyzer = nullptr) {
        // Published before the controller is created, so it starts on a running host at volume
        // 0.7.
        publisher.publish([](HostPublishedState& s) {
            s.isRunning = true;
            s.programAudioVolume = 0.7;
        });
        ProgramAudioPlatform platform{
            broadcaster,
            senders,
            isolation,
            local,
            [this](std::uint64_t) {
                // With routeReadsLeft at 2, two reads succeed while it falls to 0, and the third
                // drops the route and throws. The counter stays spent, so a test that restores
                // `route` must also clear or raise it, or the next read drops the route again.
                if (routeReadsLeft && (*routeReadsLeft)-- <= 0) route.reset();
                if (!route) {
                    throw MacLocalSurroundFeasibilityError(
                        MacLocalSurroundFeasibilityErrorCase::defaultOutputUnavailable);
                }
                return *route;
            },
            nullptr,
            std::move(analyzer)};
        // The controller takes its time from the main actor's now(), while `clock` is a separate
        // source handed in beside it and shared with the broadcaster.
        controller = ProgramAudioController::create(
            ProgramAudioController::Services{*mainActor, clock, defaults, platform, tunnels,
                                             [this] { return mainActor->now(); }},
            publisher, delegate);
    }
    // Lets go of the controller while the delegate, publisher and other members it was given are
    // still alive.
    ~ProgramAudioHarness() { controller.reset(); }

    // An admitted phone or tablet whose audio role (and optionally display)
    // is active, with its channel announced.
    PendingReceiver& addSpeaker(std::uint8_t n, const std::string& name, bool display = false,
                                LinkKind link = LinkKind::other) {
        const DeviceID id = speakerID(n);
        const DeviceSessionRoles roles =
            display ? DeviceSessionRoles::displayAndAudio : DeviceSessionRoles::audio;
        DeviceSessionRequest request{Uuid::random(), id, roles};
        PendingReceiver record{
            PairedPeer{id, name, {}, DirectionalSessionKeys(test::audioKey(), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            link,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState(request)};
        // The roles are negotiated once configuring has begun. The audio role is not ready yet;
        // markRoleReady does that when the controller reports it.
        record.connectionState.beginConfiguring();
        record.connectionState.negotiate(roles);
        ReceiverDescriptor descriptor;
        descriptor.id = id;
        descriptor.name = name;
        descriptor.capabilities.platform = DevicePlatform::iPadOS;
        record.descriptor = descriptor;
        // Speaker 3 gets port 52003; even 255 gives 52255, which fits 16 bits. The token is
        // derived from the same number, so both identify the speaker.
        record.audioPort = static_cast<std::uint16_t>(52000 + n);
        Bytes token = test::audioToken(n);
        record.audioSessionToken = token;
        // Adding the same number again replaces this record, but the published session list below
        // gains a second entry.
        pending.insert_or_assign(id, std::move(record));
        publisher.publish([&](HostPublishedState& s) {
            s.connectedDeviceSessions.push_back({id, name, roles, roles, {}, {}});
        });
        // Map entries do not move, so the reference stays valid while other speakers are added,
        // until this one is cleaned up.
        return pending.at(id);
    }
    // The same with its channel opened and registered.
    void addReadySpeaker(std::uint8_t n, const std::string& name, bool display = false,
                         LinkKind link = LinkKind::other) {
        // The record has to exist first, because the controller finds the speaker, its port and
        // its token through the pending map.
        addSpeaker(n, name, display, link);
        controller->startProgramAudioSender(speakerID(n));
    }
    // Publishes a whole new plan in place of an earlier one, with left and right first and the
    // others as spatial candidates. The controller is not called; it can only find the plan in the
    // state.
    void confirmLeftRight(const DeviceID& left, const DeviceID& right,
                          std::vector<DeviceID> others = {}) {
        SpeakerIdentificationPlan plan;
        plan.basis = SpeakerIdentificationBasis::userSelection;
        plan.assignments.push_back({left, SpeakerIdentificationRole::left});
        plan.assignments.push_back({right, SpeakerIdentificationRole::right});
        for (const auto& other : others) {
            plan.assignments.push_back({other, SpeakerIdentificationRole::spatialCandidate});
        }
        publisher.publish(
            [&](HostPublishedState& s) { s.confirmedSpeakerIdentificationPlan = plan; });
    }

    // The program-audio controls sent to a receiver, of one case.
    template <class Case>
    std::vector<Case> controlsTo(const DeviceID& id) const {
        std::vector<Case> found;
        for (const auto& [to, message] : sent) {
            // Three filters apply in turn: the receiver, the program-audio kind of message, and
            // the wanted case of its payload. What remains is copied in the order it was sent, and
            // no match gives an empty list.
            if (to != id) continue;
            if (const auto* audio = message.template getIf<ControlMessage::Kind::programAudio>()) {
                if (const auto* c = std::get_if<Case>(&audio->payload.value)) found.push_back(*c);
            }
        }
        return found;
    }
    // A reference to the live state, so values needed from before a step have to be copied.
    const HostPublishedState& state() const { return publisher.state(); }
};

}  // namespace quorvel::testing
