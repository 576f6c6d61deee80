// The link's connection: the pairing session's callbacks, the messages the
// host sends once the connection is sealed, the device session they begin,
// and the end of it all.
#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <utility>

#include "core/protocol/device_session_policies.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"

namespace quorvel {

namespace {
using Kind = ControlMessageKind;
}  // namespace

SimulatedReceiver::Link::Link(std::weak_ptr<SimulatedReceiver> owner, IoRuntime& runtime,
                              std::shared_ptr<TaskRunner> queue,
                              std::optional<std::string> peerHost, bool overCable)
    : owner_(std::move(owner)),
      runtime_(runtime),
      queue_(std::move(queue)),
      peerHost_(std::move(peerHost)),
      overCable_(overCable) {}

SimulatedReceiver::Link::~Link() = default;

void SimulatedReceiver::Link::bind(std::shared_ptr<ReceiverPairingSession> session) {
    session_ = std::move(session);
    std::weak_ptr<Link> weak = shared_from_this();
    session_->onStateChange = [weak](PairingSessionState state) {
        if (auto self = weak.lock()) self->show(state);
    };
    session_->onPaired = [weak](PairedPeer peer) {
        if (auto self = weak.lock()) self->paired(std::move(peer));
    };
    session_->onSecureMessageWithReceiveTime = [weak](DeviceID, ControlMessage message,
                                                      std::uint64_t receivedAt) {
        if (auto self = weak.lock()) self->received(message, receivedAt);
    };
    session_->onRoundTripMeasurement = [weak](double milliseconds) {
        if (spdlog::should_log(spdlog::level::debug)) {
            char line[64];
            std::snprintf(line, sizeof line, "heartbeat round trip %.3f ms", milliseconds);
            spdlog::debug(spdlog::string_view_t(line));
        }
        if (auto self = weak.lock()) self->recordRoundTrip(milliseconds);
    };
    session_->onTerminated = [weak](std::string reason) {
        if (auto self = weak.lock()) self->terminated(std::move(reason));
    };
}

void SimulatedReceiver::Link::withAudio(std::function<void(SimulatedProgramAudioReceiver&)> task) {
    queue_->post([weak = weak_from_this(), task = std::move(task)] {
        auto self = weak.lock();
        if (self && self->audio_) task(*self->audio_);
    });
}

void SimulatedReceiver::Link::withInput(std::function<void(ReceiverInputSession&)> task) {
    queue_->post([weak = weak_from_this(), task = std::move(task)] {
        auto self = weak.lock();
        if (self && self->input_) {
            task(*self->input_);
            self->updateInputRecord();
        }
    });
}

void SimulatedReceiver::Link::say(const std::string& line) const {
    if (auto owner = owner_.lock()) owner->say(line);
}

std::function<void(const std::string&)> SimulatedReceiver::Link::lineSink() const {
    return [weakOwner = owner_](const std::string& line) {
        if (auto owner = weakOwner.lock()) owner->say(line);
    };
}

void SimulatedReceiver::Link::send(ControlMessage message) const {
    session_->sendSecureMessage(std::move(message));
}

SimulatedReceiver::Link::ControlSender SimulatedReceiver::Link::sender() const {
    return [weak = std::weak_ptr<ReceiverPairingSession>(session_)](ControlMessage message) {
        if (auto session = weak.lock()) session->sendSecureMessage(std::move(message));
    };
}

DeviceID SimulatedReceiver::Link::peerReceiverID() const {
    auto owner = owner_.lock();
    return owner ? owner->deviceID() : DeviceID{};
}

// `receivedAt`: when its connection took it in, on the connection queue's
// clock (the room's, when the receiver stands in one).
void SimulatedReceiver::Link::received(const ControlMessage& message, std::uint64_t receivedAt) {
    if (message.kind() == Kind::programAudio || message.kind() == Kind::deviceClock) {
        // Probes come ten a second: not worth a line each.
        if (spdlog::should_log(spdlog::level::debug)) {
            spdlog::debug(spdlog::string_view_t("received " + std::string(message.caseKey())));
        }
    } else {
        spdlog::info(spdlog::string_view_t("received " + std::string(message.caseKey())));
    }
    updateRecord([&](HostRecord& record) {
        ++record.receivedCount;
        if (record.received.size() == kKeptMessages) record.received.erase(record.received.begin());
        record.received.push_back(message);
    });
    // The channels' and the room's kinds are their own, and input takes its
    // kinds only while a session asks for input; what nobody takes goes to
    // the audio channel.
    if (handleChannelMessage(message)) return;
    if (auto* begin = message.getIf<Kind::beginDeviceSession>()) {
        beginDeviceSession(begin->payload);
    } else if (handleRoomMessage(message, receivedAt)) {
        return;
    } else if (auto* goodbye = message.getIf<Kind::disconnect>()) {
        // The host said goodbye, and why: close our side rather than wait
        // for its.
        say("the host ended the connection: " + goodbye->reason);
        session_->cancel();
    } else {
        handleAudioMessage(message);
    }
}

// A new session id describes the receiver and opens what its roles need; the
// same id with the same roles asks to prepare the channels again, which
// re-announces what is open (a host that forgot a channel learns it anew, one
// that kept it sees the same values); the same id with more roles is a role
// upgrade.
void SimulatedReceiver::Link::beginDeviceSession(const DeviceSessionRequest& request) {
    auto owner = owner_.lock();
    if (!owner || !peer_) return;
    try {
        request.validate();
    } catch (const DeviceSessionError& error) {
        spdlog::warn(
            spdlog::string_view_t(std::string("device session request refused: ") + error.what()));
        return;
    }
    if (request.receiverID != owner->deviceID()) {
        spdlog::warn("device session request names another receiver");
        return;
    }
    const auto supported =
        DeviceSessionRoleSupport::supportedRoles(owner->options_.hardware.platform);
    if (deviceSession_ && deviceSession_->id == request.id) {
        if (request.roles == deviceSession_->roles) {
            announceOpenChannels();
            return;
        }
        const auto failure =
            DeviceSessionRoleUpgradePolicy::failure(*deviceSession_, request, supported);
        send(ControlMessage::make<Kind::deviceSessionRoleUpgradeResult>(
            DeviceSessionRoleUpgradeResult{request, !failure.has_value(), failure}));
        if (failure) return;
    } else {
        // Whatever an earlier session opened belongs to it.
        closeChannels();
        send(ControlMessage::make<Kind::receiverDescriptor>(owner->descriptor()));
        scheduleMoves(*owner, request.id);
    }
    deviceSession_ = request;
    updateRecord([&](HostRecord& record) { record.deviceSession = request; });
    const auto roles = request.roles & supported;
    if (roles.contains(DeviceSessionRoles::display) && !video_) startVideo(*owner);
    if (roles.contains(DeviceSessionRoles::display) && video_ && !input_) startInput(*owner);
    if (roles.contains(DeviceSessionRoles::calibrationSensor)) announceSensor(*owner);
    if (roles.contains(DeviceSessionRoles::audio)) {
        if (audio_) {
            announceAudio();
        } else {
            startAudio(*owner);
        }
    }
}

void SimulatedReceiver::Link::terminated(std::string reason) {
    say("session ended: " + reason);
    stopRoomParts();
    updateRecord([&](HostRecord& record) { record.ended = reason; });
    closeChannels([weakOwner = owner_, self = shared_from_this()] {
        if (auto owner = weakOwner.lock()) owner->linkEnded(self);
    });
}

}  // namespace quorvel
