#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/acoustic/acoustic_flows_controller.hpp"
#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_state_publisher.hpp"
#include "app/model/summaries/host_summaries.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/manual_task_runner.hpp"
#include "hostkit/settings/user_defaults.hpp"
#include "tests/transport/audio/audio_transport_support.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;

inline DeviceID acousticDevice(std::uint8_t n) {
    return DeviceID{Uuid({0x20, n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})};
}

// A receiver's own clock as the room sees it: its time is host time × (1 +
// drift) + offset, and a message takes `oneWay` each way.
struct ReceiverClockModel {
    std::int64_t offsetNanoseconds = 40'000'000;
    double driftPartsPerMillion = 0;
    std::uint64_t oneWayNanoseconds = 1'000'000;
    std::uint64_t processingNanoseconds = 200'000;

    std::uint64_t receiverTime(std::uint64_t hostTime) const {
        const double scaled = static_cast<double>(hostTime) * (1.0 + driftPartsPerMillion * 1e-6);
        return static_cast<std::uint64_t>(std::llround(scaled) + offsetNanoseconds);
    }
};

// The acoustic flows on a manual main actor, with receiver records the test
// holds and a pairing double per receiver that records what is sent to it
// and, when told to, answers the device clock the way a receiver does: each
// probe with a reply on its own clock, each calibration with its
// acknowledgement.
struct AcousticFlowsRig {
    struct Receiver {
        ReceiverClockModel clock;
        bool answersProbes = true;
        bool acknowledgesCalibrations = true;
    };

    // What the model answers the flows, from the rig's fields below.
    struct FakeFlowsDelegate final : AcousticFlowsController::Delegate,
                                     AcousticFlowsController::SoundDelegate,
                                     AcousticFlowsController::RoomDelegate {
        explicit FakeFlowsDelegate(AcousticFlowsRig& rig) : rig(rig) {}

        const std::map<DeviceID, PendingReceiver>& pending() const override { return rig.pending; }
        void send(const DeviceID& id, ControlMessage message) override {
            rig.sent.emplace_back(id, message);
            rig.sentAt.push_back(rig.mainActor->now());
            rig.answer(id, message);
            if (rig.onSend) rig.onSend(id, message);
        }
        void cleanupReceiver(const DeviceID& id, const std::string& reason) override {
            rig.cleanups.emplace_back(id, reason);
            rig.flows->receiverEnded(id, false);
            rig.flows->stopDeviceClock(id);
            rig.pending.erase(id);
        }
        std::string deviceDisplayName(const DeviceID& id) const override {
            return quorvel::deviceDisplayName(rig.publisher.state(), id);
        }
        const DisplayLayout& layout() const override { return rig.layout; }
        DisplayLayoutController* displayLayouts() override { return nullptr; }
        bool cameraCalibrationRunning() const override { return rig.cameraCalibration; }
        bool calibrationApplicationPending() const override { return rig.calibrationApplication; }
        UserDefaults& defaults() override { return unsavedDefaults; }
        void placementMoveAccepted(const DeviceID&, std::uint64_t) override {}

        void saveConfirmedSpeakerIdentificationPlan(const SpeakerIdentificationPlan&) override {}
        // No computer sound to restart.
        std::optional<std::string> programAudioUnavailableReason() const override {
            return std::string();
        }
        void stopProgramAudioQuietly() override {}
        void startProgramAudioGroup() override {}
        std::optional<double> programAudioOutputLatencyMilliseconds(
            const DeviceID&) const override {
            return std::nullopt;
        }

        const std::map<DeviceID, ReferenceCalibrationSensorReadiness>& sensorReadiness()
            const override {
            return rig.sensorReadiness;
        }
        std::optional<std::uint64_t> listenerPlacementRevision(const DeviceID& id) const override {
            auto found = rig.placementRevisions.find(id);
            if (found == rig.placementRevisions.end()) return std::nullopt;
            return found->second;
        }
        void roomMeasurementEnded() override { ++rig.roomMeasurementEnds; }
        void roomMeasurementCompleted(bool automatic) override {
            rig.roomMeasurementCompletions.push_back(automatic);
        }
        void roomCorrectionsChanged(const RoomAcousticCorrections&) override {}

        AcousticFlowsRig& rig;
        // The learned cue profiles of a host without stored defaults.
        InMemoryUserDefaults unsavedDefaults;
    };

    std::shared_ptr<ManualTaskRunner> mainActor = std::make_shared<ManualTaskRunner>();
    HostStatePublisher publisher{*mainActor};
    std::map<DeviceID, PendingReceiver> pending;
    std::map<DeviceID, Receiver> receivers;
    DisplayLayout layout;
    bool cameraCalibration = false;
    bool calibrationApplication = false;
    std::vector<std::pair<DeviceID, ControlMessage>> sent;
    // The host time at which each entry of `sent` went out.
    std::vector<std::uint64_t> sentAt;
    // Another receiver half that hears what is sent.
    std::function<void(const DeviceID&, const ControlMessage&)> onSend;
    std::vector<std::pair<DeviceID, std::string>> cleanups;
    // The room measurement's inputs and who hears how its runs end.
    std::map<DeviceID, ReferenceCalibrationSensorReadiness> sensorReadiness;
    std::map<DeviceID, std::uint64_t> placementRevisions;
    int roomMeasurementEnds = 0;
    std::vector<bool> roomMeasurementCompletions;
    FakeFlowsDelegate delegates{*this};
    std::shared_ptr<AcousticFlowsController> flows;

    AcousticFlowsRig() {
        publisher.publish([](HostPublishedState& s) { s.isRunning = true; });
        flows = AcousticFlowsController::create(
            AcousticFlowsController::Services{*mainActor, [this] { return mainActor->now(); }},
            publisher, delegates, delegates, delegates);
    }
    ~AcousticFlowsRig() { flows.reset(); }

    // An admitted tablet with an active audio role; `ready` also makes the
    // role ready with its transport and token, as an audio-ready speaker.
    PendingReceiver& addReceiver(std::uint8_t n, const std::string& name, bool ready = true,
                                 DevicePlatform platform = DevicePlatform::iPadOS) {
        const DeviceID id = acousticDevice(n);
        const DeviceSessionRoles roles = DeviceSessionRoles::displayAndAudio;
        DeviceSessionRequest request{Uuid::random(), id, roles};
        PendingReceiver record{
            PairedPeer{id, name, {}, DirectionalSessionKeys(test::audioKey(), {})},
            nullptr,
            std::nullopt,
            ConnectionPolicy::automatic,
            std::nullopt,
            std::nullopt,
            LinkKind::other,
            StreamQualityProfile::automatic,
            DeviceSessionConnectionState(request)};
        record.connectionState.beginConfiguring();
        record.connectionState.negotiate(roles);
        ReceiverDescriptor descriptor;
        descriptor.id = id;
        descriptor.name = name;
        descriptor.capabilities.platform = platform;
        record.descriptor = descriptor;
        if (ready) {
            record.connectionState.markReady(DeviceSessionRoles::audio);
            record.audioTransportReady = true;
            record.audioSessionToken = test::audioToken(n);
        }
        pending.insert_or_assign(id, std::move(record));
        receivers.try_emplace(id);
        publisher.publish([&](HostPublishedState& s) {
            s.connectedDeviceSessions.push_back({id, name, roles, roles, {}, {}});
        });
        return pending.at(id);
    }
    // The same, admitted: its device clock starts with its session.
    PendingReceiver& admit(std::uint8_t n, const std::string& name, bool ready = true) {
        PendingReceiver& record = addReceiver(n, name, ready);
        flows->startDeviceClock(record.peer.id, record.connectionState.request().id);
        return record;
    }
    void addDisplay(std::uint8_t n, std::int64_t layoutOrder,
                    std::optional<DisplayPoint> origin = std::nullopt) {
        const DeviceID id = acousticDevice(n);
        ConnectedDisplaySummary row;
        row.id = id;
        row.name = pending.contains(id) ? pending.at(id).peer.name : "화면";
        row.layoutOrder = layoutOrder;
        publisher.publish([&](HostPublishedState& s) { s.connectedDisplays.push_back(row); });
        if (origin) {
            DisplayNode node;
            node.id = id;
            node.origin = *origin;
            node.size = {1366, 1024};
            layout.displays.push_back(node);
        }
    }
    Uuid sessionOf(std::uint8_t n) const {
        return pending.at(acousticDevice(n)).connectionState.request().id;
    }

    // What the pairing double does with a device-clock command: a reply
    // arrives `oneWay` after the receiver sent it, an acknowledgement one
    // round trip after the calibration went out.
    void answer(const DeviceID& id, const ControlMessage& message) {
        const auto* clock = message.getIf<ControlMessage::Kind::deviceClock>();
        if (!clock) return;
        auto found = receivers.find(id);
        if (found == receivers.end()) return;
        const Receiver& receiver = found->second;
        if (const auto* probe = std::get_if<DeviceClockControl::Probe>(&clock->payload.value)) {
            if (!receiver.answersProbes) return;
            const auto& p = probe->probe;
            const std::uint64_t arrival = p.hostSentNanoseconds + receiver.clock.oneWayNanoseconds;
            DeviceClockReply reply{
                p.sessionID,
                p.receiverID,
                p.generation,
                p.sequence,
                p.hostSentNanoseconds,
                receiver.clock.receiverTime(arrival),
                receiver.clock.receiverTime(arrival + receiver.clock.processingNanoseconds)};
            const std::uint64_t back =
                receiver.clock.processingNanoseconds + 2 * receiver.clock.oneWayNanoseconds;
            mainActor->postDelayed(std::chrono::nanoseconds(back),
                                   [this, id, reply, at = p.hostSentNanoseconds + back] {
                                       if (flows) flows->handleDeviceClockReply(reply, id, at);
                                   });
        } else if (const auto* calibration =
                       std::get_if<DeviceClockControl::Calibration>(&clock->payload.value)) {
            if (!receiver.acknowledgesCalibrations) return;
            const auto& c = calibration->calibration;
            DeviceClockAcknowledgement ack{c.sessionID, c.receiverID, c.generation,
                                           c.calibrationID};
            mainActor->postDelayed(std::chrono::nanoseconds(2 * receiver.clock.oneWayNanoseconds),
                                   [this, id, ack] {
                                       if (flows) flows->handleDeviceClockAcknowledgement(ack, id);
                                   });
        }
    }

    // The device-clock commands sent to a receiver, of one case, with the
    // host time at which each went out.
    template <class Case>
    std::vector<Case> clockCommandsTo(const DeviceID& id) const {
        std::vector<Case> found;
        for (const auto& [to, message] : sent) {
            if (to != id) continue;
            if (const auto* clock = message.template getIf<ControlMessage::Kind::deviceClock>()) {
                if (const auto* c = std::get_if<Case>(&clock->payload.value)) found.push_back(*c);
            }
        }
        return found;
    }
    // When each device-clock command of one case went to a receiver.
    template <class Case>
    std::vector<std::uint64_t> clockCommandTimes(const DeviceID& id) const {
        std::vector<std::uint64_t> times;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i].first != id) continue;
            if (const auto* clock =
                    sent[i].second.template getIf<ControlMessage::Kind::deviceClock>()) {
                if (std::holds_alternative<Case>(clock->payload.value)) times.push_back(sentAt[i]);
            }
        }
        return times;
    }
    const HostPublishedState& state() const { return publisher.state(); }
};

}  // namespace quorvel::testing
