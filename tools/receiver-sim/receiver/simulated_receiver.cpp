#include "tools/receiver-sim/receiver/simulated_receiver.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/protocol/device_session_policies.hpp"
#include "core/protocol/receiver_discovery_name.hpp"
#include "core/protocol/receiver_hardware_profile.hpp"
#include "core/protocol/video_payload_validation.hpp"
#include "core/runtime/clock.hpp"
#include "hostkit/usb/usbmux_device.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_receiver.hpp"
#include "tools/receiver-sim/audio/simulated_receiver_clock.hpp"
#include "tools/receiver-sim/calibration/simulated_calibration_sensor.hpp"
#include "tools/receiver-sim/input/input_script_player.hpp"
#include "tools/receiver-sim/input/receiver_input_session.hpp"
#include "tools/receiver-sim/room/simulated_clock_binding.hpp"
#include "tools/receiver-sim/room/simulated_device_clock.hpp"
#include "tools/receiver-sim/room/simulated_pulse_speaker.hpp"
#include "tools/receiver-sim/room/simulated_ranging_receiver.hpp"
#include "tools/receiver-sim/room/simulated_speaker_test_receiver.hpp"
#include "tools/receiver-sim/video/simulated_video_receiver.hpp"
#include "transport/control/control_connection.hpp"
#include "transport/cursor/cursor_datagram_receiver.hpp"
#include "transport/cursor/framed_cursor_receiver.hpp"
#include "transport/discovery/trusted_discovery_identity.hpp"
#include "transport/pairing/receiver_pairing_session.hpp"
#include "transport/runtime/io_runtime.hpp"
#include "transport/runtime/serial_queue.hpp"

namespace quorvel {

namespace {

using Kind = ControlMessageKind;
using State = PairingSessionState;

// The host part of a control peer's endpoint, for the channels' sender
// checks; a dual-stack listener reports IPv4 peers as mapped addresses.
std::optional<std::string> peerHost(const std::optional<ControlEndpoint>& endpoint) {
    if (!endpoint) return std::nullopt;
    const auto* hostPort = std::get_if<ControlEndpoint::HostPort>(&endpoint->value);
    if (!hostPort) return std::nullopt;
    std::string host = hostPort->host;
    constexpr std::string_view mapped = "::ffff:";
    if (host.starts_with(mapped) && host.find('.') != std::string::npos) {
        host.erase(0, mapped.size());
    }
    return host;
}

}  // namespace

ReceiverCapabilities SimulatedReceiverHardware::capabilities() const {
    const auto profile =
        ReceiverCompatibilityProfile::mobile(operatingSystemMajorVersion, nativeWidth, nativeHeight,
                                             refreshRate, supportsHEVC, physicalMemoryBytes);
    ReceiverCapabilities capabilities;
    capabilities.platform = platform;
    capabilities.nativeWidth = nativeWidth;
    capabilities.nativeHeight = nativeHeight;
    capabilities.maximumRefreshRate = profile.maximumRefreshRate();
    capabilities.maximumStreamPixelDimension = profile.maximumStreamPixelDimension();
    capabilities.compatibilityTier = profile.tier();
    capabilities.supportsHEVC = supportsHEVC;
    capabilities.supportsTouch = true;
    capabilities.roomAcousticMeasurementProtocolVersion = roomAcousticMeasurementProtocolVersion;
    if (profile.permitsRemoteInput) {
        capabilities.remoteInputCapabilities =
            RemoteInputCapabilities::keyboardAndTrackpad | RemoteInputCapabilities::touch;
    }
    return capabilities;
}

// One host's control connection and what its session opened. Everything but
// the record lives on `queue`; the record is read from any thread under its
// lock.
class SimulatedReceiver::Link : public std::enable_shared_from_this<Link> {
public:
    Link(std::weak_ptr<SimulatedReceiver> owner, IoRuntime& runtime,
         std::shared_ptr<TaskRunner> queue, std::optional<std::string> peerHost, bool overCable)
        : owner_(std::move(owner)),
          runtime_(runtime),
          queue_(std::move(queue)),
          peerHost_(std::move(peerHost)),
          overCable_(overCable) {}

    // Set once, before the link is shared.
    void bind(std::shared_ptr<ReceiverPairingSession> session) {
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
            spdlog::debug("heartbeat round trip {:.3f} ms", milliseconds);
            if (auto self = weak.lock()) {
                if (self->video_) self->video_->recordRoundTrip(milliseconds);
            }
        };
        session_->onTerminated = [weak](std::string reason) {
            if (auto self = weak.lock()) self->terminated(std::move(reason));
        };
    }

    ReceiverPairingSession& session() const { return *session_; }

    // Runs `task` with the audio channel on the link's queue, if one is open.
    // Plays the moves that wait for the signal (see scheduleSignalledMoves).
    void startSignalledMoves() { scheduleSignalledMoves(); }

    void withAudio(std::function<void(SimulatedProgramAudioReceiver&)> task) {
        queue_->post([weak = weak_from_this(), task = std::move(task)] {
            auto self = weak.lock();
            if (self && self->audio_) task(*self->audio_);
        });
    }

    // Runs `task` with the input session on the link's queue, if one is open.
    void withInput(std::function<void(ReceiverInputSession&)> task) {
        queue_->post([weak = weak_from_this(), task = std::move(task)] {
            auto self = weak.lock();
            if (self && self->input_) {
                task(*self->input_);
                self->updateInputRecord();
            }
        });
    }

    HostRecord record() const {
        std::lock_guard lock(recordMutex_);
        HostRecord copy = record_;
        if (cursor_) {
            copy.cursorRecords = cursor_->deliveredCount() + framedCursor_->deliveredCount();
            copy.cursorDropped = cursor_->droppedCount() + framedCursor_->droppedCount();
        }
        return copy;
    }

private:
    template <class Change>
    void updateRecord(Change change) {
        std::lock_guard lock(recordMutex_);
        change(record_);
    }

    void say(const std::string& line) const {
        if (auto owner = owner_.lock()) owner->say(line);
    }

    void send(ControlMessage message) const { session_->sendSecureMessage(std::move(message)); }

    SimulatedVideoReceiver::ControlSender sender() const {
        return [weak = std::weak_ptr<ReceiverPairingSession>(session_)](ControlMessage message) {
            if (auto session = weak.lock()) session->sendSecureMessage(std::move(message));
        };
    }

    void show(const PairingSessionState& state) {
        if (auto* code = std::get_if<State::DisplayingCode>(&state.value)) {
            // The code is this receiver's screen: it is shown, never logged.
            say("pairing code: " + code->code.description());
            say("QUORVEL-PAIRING-CODE " + code->code.digits());
        } else if (auto* resuming = std::get_if<State::Resuming>(&state.value)) {
            say("resuming trusted pairing with " + resuming->peerName);
        } else if (auto* approval = std::get_if<State::AwaitingLocalApproval>(&state.value)) {
            askApproval(approval->peerName);
        } else if (auto* failed = std::get_if<State::Failed>(&state.value)) {
            say("failed: " + failed->message);
        } else if (state.is<State::WaitingForPeer>()) {
            say("host connected");
        }
    }

    void askApproval(const std::string& hostName) {
        auto owner = owner_.lock();
        if (!owner) return;
        if (owner->options_.autoApprove) {
            say("approving " + hostName + " automatically");
            session_->approveLocalConnection();
            return;
        }
        if (!owner->onApprovalRequest) {
            say("no one here to approve " + hostName + ": refused");
            session_->rejectLocalConnection();
            return;
        }
        owner->onApprovalRequest(
            hostName, [weak = std::weak_ptr<ReceiverPairingSession>(session_)](bool approved) {
                auto session = weak.lock();
                if (!session) return;
                if (approved) {
                    session->approveLocalConnection();
                } else {
                    session->rejectLocalConnection();
                }
            });
    }

    void paired(PairedPeer peer) {
        auto owner = owner_.lock();
        if (!owner) return;
        try {
            owner->store_.trustHost(peer.id, peer.signingPublicKey);
        } catch (const std::exception& error) {
            spdlog::error("could not keep the host's trust: {}", error.what());
        }
        updateRecord([&](HostRecord& record) {
            record.hostID = peer.id;
            record.paired = true;
        });
        peer_ = std::move(peer);
        say("paired: the connection is sealed");
        startDeviceClock(*owner);
        if (owner->options_.offersProgramAudioOnPairing) startAudio(*owner);
        if (owner->options_.room) {
            startRanging(*owner);
            startListening(*owner);
            startPulse(*owner);
            if (owner->options_.measuresRoom) startRoomMeasuring(*owner);
            if (owner->options_.emitsRoomChirp) startRoomEmitting(*owner);
        }
        startSpeakerTest(*owner);
    }

    void startSpeakerTest(SimulatedReceiver& owner) {
        SimulatedSpeakerTestReceiver::Options test;
        test.receiver = owner.deviceID();
        test.room = owner.options_.room;
        test.device = owner.options_.roomDevice;
        test.faults = owner.options_.speakerTestFaults;
        test.wavPath = owner.options_.speakerTestWavPath;
        test.sessionToken = [weak = weak_from_this()]() -> std::optional<Bytes> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->record().audioSessionToken;
        };
        // What it says it played, on the computer's clock, is what its
        // acknowledged device-clock calibration makes of its own clock.
        test.hostTimeOfReceiverTime =
            [weak = weak_from_this(), room = owner.options_.room,
             device = owner.options_.roomDevice](std::int64_t own) -> std::optional<std::uint64_t> {
            auto self = weak.lock();
            const auto clock = self ? self->deviceClockState() : SimulatedClockState{};
            return hostInstantOfDeviceTime(room.get(), device, clock, own);
        };
        speakerTest_ = SimulatedSpeakerTestReceiver::create(queue_, std::move(test), sender());
        speakerTest_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    // The device clock this host runs with the receiver. Until it has
    // acknowledged a calibration the host runs none it could bind a start
    // to (the command-line tools never do), so starts use the room's truth.
    SimulatedClockState deviceClockState() const {
        if (!deviceClock_) return {};
        const auto acknowledged = deviceClock_->acknowledged();
        if (!acknowledged) return {};
        return {true, SimulatedClockBinding{acknowledged->sessionID, acknowledged->generation,
                                            acknowledged->calibrationID, acknowledged->mapping}};
    }

    SimulatedClockBindingSource clockState() {
        return [weak = weak_from_this()]() -> SimulatedClockState {
            auto self = weak.lock();
            return self ? self->deviceClockState() : SimulatedClockState{};
        };
    }

    void startPulse(SimulatedReceiver& owner) {
        SimulatedPulseSpeaker::Options pulse;
        pulse.receiver = owner.deviceID();
        pulse.room = owner.options_.room;
        pulse.device = owner.options_.roomDevice;
        pulse.faults = owner.options_.rangingFaults;
        pulse.session = [weak =
                             weak_from_this()]() -> std::optional<SimulatedPulseSpeaker::Session> {
            auto self = weak.lock();
            if (!self || !self->deviceSession_) return std::nullopt;
            const auto token = self->record().audioSessionToken;
            if (!token) return std::nullopt;
            return SimulatedPulseSpeaker::Session{self->deviceSession_->id, *token};
        };
        pulse.clockBinding = clockState();
        pulse.wavPath = owner.options_.speakerTestWavPath;
        pulse_ = SimulatedPulseSpeaker::create(queue_, std::move(pulse), sender());
        pulse_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    void startDeviceClock(SimulatedReceiver& owner) {
        SimulatedDeviceClock::Options clock;
        clock.receiver = owner.deviceID();
        clock.room = owner.options_.room;
        clock.device = owner.options_.roomDevice;
        // Its own clock, which its program audio reads too (outside a room,
        // whose clocks are the room's).
        clock.uptime = [own = SimulatedReceiverClock{owner.options_.clockOffsetMilliseconds,
                                                     owner.options_.clockDriftPartsPerMillion,
                                                     owner.clockAnchor_}] {
            return own.at(SystemClock().uptimeNanoseconds());
        };
        if (clock.room) {
            const RoomDevice device = clock.room->device(clock.device);
            clock.jitterMilliseconds = device.hostClockJitterMilliseconds;
            clock.jitterSeed = device.noiseSeed;
        }
        clock.deviceSession = [weak = weak_from_this()]() -> std::optional<Uuid> {
            auto self = weak.lock();
            if (!self || !self->deviceSession_) return std::nullopt;
            return self->deviceSession_->id;
        };
        deviceClock_ = std::make_shared<SimulatedDeviceClock>(std::move(clock), sender());
        deviceClock_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    void startRoomMeasuring(SimulatedReceiver& owner) {
        SimulatedRoomMeasuringReceiver::Options measuring;
        measuring.receiver = owner.deviceID();
        measuring.room = owner.options_.room;
        measuring.device = owner.options_.roomDevice;
        measuring.faults = *owner.options_.measuresRoom;
        measuring.inSession = [weak = weak_from_this()] {
            auto self = weak.lock();
            return self && self->deviceSession_ &&
                   self->deviceSession_->roles.contains(DeviceSessionRoles::calibrationSensor);
        };
        measuring_ = SimulatedRoomMeasuringReceiver::create(queue_, std::move(measuring), sender());
        measuring_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    // An emission is bound to the device clock's acknowledged calibration;
    // with a host that runs none, to the one its program audio acknowledged
    // last.
    void startRoomEmitting(SimulatedReceiver& owner) {
        SimulatedRoomEmittingSpeaker::Options emitting;
        emitting.speaker = owner.deviceID();
        emitting.room = owner.options_.room;
        emitting.device = owner.options_.roomDevice;
        emitting.faults = *owner.options_.emitsRoomChirp;
        emitting.binding =
            [weak = weak_from_this()]() -> std::optional<SimulatedRoomEmittingSpeaker::Binding> {
            auto self = weak.lock();
            if (!self || !self->deviceSession_ ||
                !self->deviceSession_->roles.contains(DeviceSessionRoles::audio)) {
                return std::nullopt;
            }
            const auto record = self->record();
            if (!record.audioSessionToken) return std::nullopt;
            // A host that runs the device clock binds the chirp to its
            // acknowledged calibration, whether or not the sound plays.
            const SimulatedClockState device = self->deviceClockState();
            if (device.acknowledged) {
                return SimulatedRoomEmittingSpeaker::Binding{
                    self->deviceSession_->id, *record.audioSessionToken,
                    device.acknowledged->generation, device.acknowledged->calibrationID};
            }
            if (!record.clockCalibration) return std::nullopt;
            return SimulatedRoomEmittingSpeaker::Binding{
                self->deviceSession_->id, *record.audioSessionToken,
                record.clockCalibration->clockGeneration, record.clockCalibration->calibrationID};
        };
        emitting_ = SimulatedRoomEmittingSpeaker::create(queue_, std::move(emitting), sender());
        emitting_->onProgramAudioMuted = [weakOwner = owner_](bool muted) {
            if (auto owner = weakOwner.lock()) {
                owner->say(muted ? "program audio muted for a room measurement"
                                 : "program audio may play again");
            }
        };
    }

    void startRanging(SimulatedReceiver& owner) {
        SimulatedRangingReceiver::Options ranging;
        ranging.receiver = owner.deviceID();
        ranging.room = owner.options_.room;
        ranging.device = owner.options_.roomDevice;
        ranging.faults = owner.options_.rangingFaults;
        ranging.sessionToken = [weak = weak_from_this()]() -> std::optional<Bytes> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            return self->record().audioSessionToken;
        };
        ranging.clockBinding = clockState();
        ranging_ = SimulatedRangingReceiver::create(queue_, std::move(ranging), sender());
        ranging_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    void startListening(SimulatedReceiver& owner) {
        SimulatedListeningReceiver::Options listening;
        listening.receiver = owner.deviceID();
        listening.name = owner.name_;
        listening.room = owner.options_.room;
        listening.device = owner.options_.roomDevice;
        listening.listener = owner.options_.listener;
        listening.faults = owner.options_.listeningFaults;
        listening.clockErrorMilliseconds = owner.options_.listeningClockErrorMilliseconds;
        std::weak_ptr<Link> weak = weak_from_this();
        listening.deviceSession = [weak]() -> std::optional<Uuid> {
            auto self = weak.lock();
            if (!self || !self->deviceSession_) return std::nullopt;
            return self->deviceSession_->id;
        };
        // The device clock's acknowledged calibration, which the host binds
        // the capture to; a host that runs none (the receivers' own road)
        // binds it to the program-audio clock.
        listening.clockCalibration =
            [weak]() -> std::optional<SimulatedListeningReceiver::Calibration> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            if (self->deviceClock_) {
                if (const auto acknowledged = self->deviceClock_->acknowledged()) {
                    return SimulatedListeningReceiver::Calibration{
                        acknowledged->calibrationID, acknowledged->mapping.confidence,
                        acknowledged->mapping.uncertaintyMilliseconds};
                }
            }
            const auto calibration = self->record().clockCalibration;
            if (!calibration) return std::nullopt;
            return SimulatedListeningReceiver::Calibration{
                calibration->calibrationID, calibration->mapping.confidence,
                calibration->mapping.uncertaintyMilliseconds};
        };
        listening.placementRevision = [weakOwner = owner_]() -> std::uint64_t {
            auto owner = weakOwner.lock();
            return owner ? owner->placementRevision() : 0;
        };
        listening_ = SimulatedListeningReceiver::create(queue_, std::move(listening), sender());
        listening_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    // The session's moves, each from its own start on.
    void scheduleMoves(SimulatedReceiver& owner, const Uuid& deviceSession) {
        for (auto& timer : moveTimers_) timer.cancel();
        moveTimers_.clear();
        for (const auto& move : owner.options_.moves) {
            if (move.afterSignal) continue;
            moveTimers_.push_back(queue_->postDelayed(
                move.startsAfter, [weak = weak_from_this(), move, deviceSession] {
                    if (auto self = weak.lock()) self->startMove(move, deviceSession);
                }));
        }
    }

    // The moves that wait for the signal, each from now on, in the device
    // session running when it comes.
    void scheduleSignalledMoves() {
        queue_->post([weak = weak_from_this()] {
            auto self = weak.lock();
            auto owner = self ? self->owner_.lock() : nullptr;
            if (!owner || !self->deviceSession_) return;
            for (const auto& move : owner->options_.moves) {
                if (!move.afterSignal) continue;
                self->moveTimers_.push_back(self->queue_->postDelayed(
                    move.startsAfter, [weak, move, deviceSession = self->deviceSession_->id] {
                        if (auto link = weak.lock()) link->startMove(move, deviceSession);
                    }));
            }
        });
    }

    void startMove(const SimulatedSpeakerMove& move, const Uuid& deviceSession) {
        auto owner = owner_.lock();
        if (!owner) return;
        const std::uint64_t before = owner->placementRevision_.fetch_add(1);
        if (move.movesTo && owner->options_.room) {
            auto device = owner->options_.room->device(owner->options_.roomDevice);
            device.place = *move.movesTo;
            owner->options_.room->replaceDevice(owner->options_.roomDevice, device);
        }
        say("moved: placement revision " + std::to_string(before + 1));
        auto handles = move.play(
            *queue_, owner->deviceID(), deviceSession, before,
            [send = sender()](SpeakerPlacementMotionReport report) {
                send(ControlMessage::make<Kind::speakerPlacementMotion>(std::move(report)));
            });
        moveTimers_.insert(moveTimers_.end(), handles.begin(), handles.end());
    }

    // `receivedAt`: when its connection took it in, on the connection
    // queue's clock (the room's, when the receiver stands in one).
    void received(const ControlMessage& message, std::uint64_t receivedAt) {
        if (message.kind() == Kind::programAudio || message.kind() == Kind::deviceClock) {
            // Probes come ten a second: not worth a line each.
            spdlog::debug("received {}", message.caseKey());
        } else {
            spdlog::info("received {}", message.caseKey());
        }
        updateRecord([&](HostRecord& record) {
            ++record.receivedCount;
            if (record.received.size() == kKeptMessages)
                record.received.erase(record.received.begin());
            record.received.push_back(message);
        });
        if (input_ && input_->handle(message)) {
            updateInputRecord();
        } else if (auto* overlay = message.getIf<Kind::cursorOverlayConfiguration>()) {
            showOverlay(overlay->payload);
        } else if (auto* begin = message.getIf<Kind::beginDeviceSession>()) {
            beginDeviceSession(begin->payload);
        } else if (auto* configuration = message.getIf<Kind::streamConfiguration>()) {
            showStreamMode(configuration->payload.displayMode);
            if (video_) video_->handleControlMessage(message);
        } else if (auto* command = message.getIf<Kind::calibrationCommand>()) {
            if (sensor_) sensor_->handle(command->payload);
        } else if (auto* request = message.getIf<Kind::calibrationSurfaceValidationRequest>()) {
            answerSurfaceValidation(request->payload);
        } else if (auto* appearance = message.getIf<Kind::displayAppearance>()) {
            const auto& value = appearance->payload;
            say("display appearance: brightness " + std::to_string(value.brightness) +
                ", contrast " + std::to_string(value.contrast) + ", saturation " +
                std::to_string(value.saturation) + ", white point " +
                std::to_string(value.whitePointKelvin) + " K");
        } else if (auto* clock = message.getIf<Kind::deviceClock>()) {
            if (deviceClock_) deviceClock_->handle(clock->payload, receivedAt);
        } else if (auto* test = message.getIf<Kind::speakerTest>()) {
            if (speakerTest_) speakerTest_->handle(test->payload);
        } else if (auto* acoustic = message.getIf<Kind::acousticCalibration>()) {
            if (ranging_) ranging_->handle(acoustic->payload);
        } else if (auto* pulse = message.getIf<Kind::surroundGroupPulse>()) {
            if (pulse_) pulse_->handle(pulse->payload);
        } else if (auto* listen = message.getIf<Kind::listenerLocalization>()) {
            if (listening_) listening_->handle(listen->payload);
        } else if (auto* measure = message.getIf<Kind::roomAcousticMeasurement>()) {
            if (measuring_) measuring_->handle(measure->payload);
        } else if (auto* emit = message.getIf<Kind::roomAcousticSpeakerEmission>()) {
            if (emitting_) emitting_->handle(emit->payload);
        } else if (auto* goodbye = message.getIf<Kind::disconnect>()) {
            // The host said goodbye, and why: close our side rather than wait
            // for its.
            say("the host ended the connection: " + goodbye->reason);
            session_->cancel();
        } else if (audio_) {
            audio_->handleControlMessage(message);
        }
    }

    // A new session id describes the receiver and opens what its roles
    // need; the same id with the same roles asks to prepare the channels
    // again, which re-announces what is open (a host that forgot a channel
    // learns it anew, one that kept it sees the same values); the same id
    // with more roles is a role upgrade.
    void beginDeviceSession(const DeviceSessionRequest& request) {
        auto owner = owner_.lock();
        if (!owner || !peer_) return;
        try {
            request.validate();
        } catch (const DeviceSessionError& error) {
            spdlog::warn("device session request refused: {}", error.what());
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
        if (roles.contains(DeviceSessionRoles::calibrationSensor)) {
            if (!sensor_) startSensor(*owner);
            sensor_->announce();
        }
        if (roles.contains(DeviceSessionRoles::audio)) {
            if (audio_) {
                announceAudio();
            } else {
                startAudio(*owner);
            }
        }
    }

    void announceOpenChannels() {
        if (video_) {
            send(ControlMessage::make<Kind::receiverReady>(peerReceiverID(), video_->videoPort(),
                                                           video_->videoSessionToken()));
        }
        if (video_ && cursor_) {
            send(ControlMessage::make<Kind::cursorChannelReady>(
                peerReceiverID(), announcedCursorPort(), video_->videoSessionToken()));
        }
        if (audio_) announceAudio();
    }

    void announceAudio() {
        auto audio = audio_;
        // The audio channel's values are read on its own queue.
        audio->runOnQueue([audio, send = sender(), receiver = peerReceiverID()] {
            send(ControlMessage::make<Kind::programAudioReady>(receiver, audio->audioPort(),
                                                               audio->audioSessionToken()));
        });
    }

    // A host that came over the cable reaches the cursor channel through the
    // device's fixed cursor port, which the cable maps to the stream end; any
    // other host sends datagrams to the port the receiver bound.
    std::uint16_t announcedCursorPort() const {
        if (!overCable_) return cursor_->port();
        const auto owner = owner_.lock();
        return owner && owner->options_.cableCursorPort ? *owner->options_.cableCursorPort
                                                        : USBMuxPorts::cursor;
    }

    DeviceID peerReceiverID() const {
        auto owner = owner_.lock();
        return owner ? owner->deviceID() : DeviceID{};
    }

    void startVideo(SimulatedReceiver& owner) {
        const auto& options = owner.options_;
        SimulatedVideoReceiver::Options video;
        video.receiver = owner.deviceID();
        video.videoKey = peer_->sessionKeys.hostToReceiverVideo;
        video.capabilities = options.hardware.capabilities();
        video.expectedRemoteHost = peerHost_;
        video.datagramBindAddress = options.channelBindAddress;
        video.answersStreamConfigurationReady = options.answersStreamConfigurationReady;
        video.decodes = options.decodesVideo || options.framesDirectory.has_value();
        video.framesDirectory = options.framesDirectory;
        video.streamDump = options.streamDump;
        video.statisticsInterval = options.statisticsInterval;
        auto receiver = SimulatedVideoReceiver::create(runtime_.context(), queue_, video, sender());
        // start() announces the channel in receiverReady.
        if (auto error = receiver->start()) {
            say("video unavailable: " + error.message());
            return;
        }
        spdlog::info("video channel open on UDP and TCP port {}", receiver->videoPort());
        video_ = std::move(receiver);
        updateRecord([&](HostRecord& record) {
            record.videoPort = video_->videoPort();
            record.videoSessionToken = video_->videoSessionToken();
        });

        // The cursor channel shares the video's token; its datagram end
        // hears the control peer only, its stream end waits for the USB
        // tunnel to the device's cursor port.
        std::optional<CursorPacketProtector> protector;
        try {
            protector.emplace(peer_->sessionKeys.hostToReceiverVideo, video_->videoSessionToken());
        } catch (const CursorPacketError& error) {
            say(std::string("cursor channel unavailable: ") + error.what());
            return;
        }
        auto cursor = CursorDatagramReceiver::create(runtime_.context(), queue_, *protector,
                                                     ConnectionPolicy::automatic, peerHost_,
                                                     options.channelBindAddress);
        auto framed = FramedCursorReceiver::create(runtime_.context(), queue_, 0, *protector);
        for (CursorPacketReceiving* end : {static_cast<CursorPacketReceiving*>(cursor.get()),
                                           static_cast<CursorPacketReceiving*>(framed.get())}) {
            end->onPacket = [weak = weak_from_this()](double, const CursorPacket& packet) {
                if (auto self = weak.lock()) {
                    self->updateRecord([&](HostRecord& record) { record.lastCursor = packet; });
                    self->lastCursor_ = packet;
                    self->drawPointer();
                }
            };
        }
        framed->onReady = [weakOwner = owner_](std::uint16_t port) {
            if (auto owner = weakOwner.lock()) owner->cursorStreamPort_ = port;
        };
        if (auto error = cursor->start()) {
            say("cursor channel unavailable: " + error.message());
            return;
        }
        if (auto error = framed->start()) {
            cursor->stop();
            say("cursor channel unavailable: " + error.message());
            return;
        }
        spdlog::info("cursor channel open on UDP port {}", cursor->port());
        updateRecord([&](HostRecord& record) {
            record.cursorPort = cursor->port();
            cursor_ = cursor;
            framedCursor_ = framed;
        });
        if (owner.options_.closesCursorPorts) closeCursorChannel();
        send(ControlMessage::make<Kind::cursorChannelReady>(owner.deviceID(), announcedCursorPort(),
                                                            video_->videoSessionToken()));
    }

    // Asks for every input kind the receiver declared; the script, when
    // there is one, plays from the first grant.
    void startInput(SimulatedReceiver& owner) {
        const auto supported = owner.options_.hardware.capabilities().remoteInputCapabilities;
        if (!owner.options_.asksForInput || supported.isEmpty()) return;
        input_ = std::make_shared<ReceiverInputSession>(
            owner.deviceID(), supported, sender(),
            [queue = queue_] { return std::max<std::uint64_t>(queue->now(), 1); });
        input_->sendAsJson =
            [weak = std::weak_ptr<ReceiverPairingSession>(session_)](ControlMessage message) {
                if (auto session = weak.lock())
                    session->sendSecureMessageAsJson(std::move(message));
            };
        input_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
        input_->onGranted = [weak = weak_from_this()](const RemoteInputGrant&) {
            if (auto self = weak.lock()) self->playScript();
        };
        input_->requestCapabilities();
        updateInputRecord();
        scheduleInputState(owner.options_.inputStateInterval);
    }

    void playScript() {
        auto owner = owner_.lock();
        if (!owner || !owner->options_.inputScript || script_) return;
        script_ = InputScriptPlayer::create(queue_, input_, *owner->options_.inputScript,
                                            owner->deviceID());
        script_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
        script_->onCloseCursor = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->closeCursorChannel();
        };
        script_->onCursorReady = [weak =
                                      weak_from_this()](InputScriptStep::CursorReady::Fault fault) {
            if (auto self = weak.lock()) self->announceCursorWrongly(fault);
        };
        script_->start();
    }

    void scheduleInputState(std::chrono::nanoseconds interval) {
        inputStateTimer_ = queue_->postDelayed(interval, [weak = weak_from_this(), interval] {
            auto self = weak.lock();
            if (!self || !self->input_) return;
            self->updateInputRecord();
            self->say(self->input_->stateLine());
            self->scheduleInputState(interval);
        });
    }

    void updateInputRecord() {
        if (!input_) return;
        updateRecord([&](HostRecord& record) {
            record.inputGrant = input_->grant();
            record.refusedInputGrants = input_->refusedGrants();
            record.inputEventsSent = input_->sentCount();
        });
    }

    void stopInput() {
        inputStateTimer_.cancel();
        if (script_) script_->stop();
        script_.reset();
        input_.reset();
    }

    void startSensor(SimulatedReceiver& owner) {
        SimulatedCalibrationSensor::Options sensor;
        sensor.receiver = owner.deviceID();
        sensor.stage = owner.options_.stage;
        sensor.faults = owner.options_.calibrationFaults;
        sensor_ = SimulatedCalibrationSensor::create(queue_, std::move(sensor), sender());
        sensor_->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
    }

    // The picture the host streams is what the stage shows of this display.
    void showStreamMode(const DisplayMode& mode) {
        shownMode_ = mode;
        auto owner = owner_.lock();
        if (owner && owner->options_.stage)
            owner->options_.stage->resize(owner->deviceID(),
                                          {mode.logicalWidth(), mode.logicalHeight()});
    }

    void answerSurfaceValidation(const CalibrationSurfaceValidation& request) {
        auto owner = owner_.lock();
        if (!owner) return;
        auto answer = SimulatedCalibrationSensor::surfaceAnswer(
            request, owner->deviceID(), shownMode_, owner->options_.calibrationFaults);
        if (!answer) return say("surface confirmation ignored");
        const bool accepted = answer->getIf<Kind::calibrationSurfaceValidationResponse>()->accepted;
        say(accepted ? "surface confirmed" : "surface not confirmed");
        send(std::move(*answer));
    }

    // The host's overlay configuration sizes the pointer's place; one for
    // another receiver or session is refused and changes nothing.
    void showOverlay(const CursorOverlayConfiguration& configuration) {
        try {
            validate(configuration, peerReceiverID());
        } catch (const std::exception& error) {
            say(std::string("cursor overlay refused: ") + error.what());
            return;
        }
        if (!video_ || configuration.videoSessionToken != video_->videoSessionToken()) {
            say("cursor overlay refused: not this receiver's video session");
            return;
        }
        overlay_ = configuration;
        updateRecord([&](HostRecord& record) { record.cursorOverlay = configuration; });
        drawPointer();
    }

    void drawPointer() {
        if (!video_) return;
        std::optional<PointerMark> mark;
        if (overlay_ && lastCursor_) mark = pointerMark(*overlay_, *lastCursor_);
        video_->showPointer(mark);
    }

    void startAudio(SimulatedReceiver& owner) {
        const auto& options = owner.options_;
        SimulatedProgramAudioReceiver::Options audio;
        audio.receiver = owner.deviceID();
        audio.audioKey = peer_->sessionKeys.hostToReceiverAudio;
        audio.expectedRemoteHost = peerHost_.value_or(options.channelBindAddress);
        audio.datagramBindAddress = options.channelBindAddress;
        audio.clockOffsetMilliseconds = options.clockOffsetMilliseconds;
        audio.clockDriftPartsPerMillion = options.clockDriftPartsPerMillion;
        // On the process's clock it is the device clock's own; a test's
        // virtual queue keeps a time of its own.
        if (!options.queue) audio.clockAnchorNanoseconds = owner.clockAnchor_;
        audio.outputLatencyMilliseconds = options.outputLatencyMilliseconds;
        audio.faults = options.audioFaults;
        audio.remoteActions = options.remoteActions;
        audio.timetable = options.timetable;
        auto queue =
            options.queue ? options.queue : runtime_.makeQueue("app.quorvel.audio.receiver");
        auto receiver = SimulatedProgramAudioReceiver::create(runtime_.context(), std::move(queue),
                                                              audio, sender());
        receiver->onLine = [weakOwner = owner_](const std::string& line) {
            if (auto owner = weakOwner.lock()) owner->say(line);
        };
        receiver->onClockCalibration =
            [weak = weak_from_this()](const std::optional<ProgramAudioClockCalibration>& c) {
                if (auto self = weak.lock()) {
                    self->updateRecord([&](HostRecord& record) { record.clockCalibration = c; });
                }
            };
        // start() announces the channel in programAudioReady.
        if (auto error = receiver->start()) {
            say("program audio unavailable: " + error.message());
            return;
        }
        say("program audio ready");
        audio_ = std::move(receiver);
        audio_->runOnQueue([weak = weak_from_this(), audio = audio_] {
            if (auto self = weak.lock()) {
                self->updateRecord([&](HostRecord& record) {
                    record.audioPort = audio->audioPort();
                    record.audioSessionToken = audio->audioSessionToken();
                });
            }
        });
    }

    // A cursorChannelReady the host must refuse: port 0, another receiver's
    // id, or another port than the one announced.
    void announceCursorWrongly(InputScriptStep::CursorReady::Fault fault) {
        auto owner = owner_.lock();
        if (!owner || !video_ || !cursor_) return;
        using Fault = InputScriptStep::CursorReady::Fault;
        const std::uint16_t announced = announcedCursorPort();
        const std::uint16_t port =
            fault == Fault::bad ? 0
            : fault == Fault::changed
                ? static_cast<std::uint16_t>(announced == 65535 ? 1 : announced + 1)
                : announced;
        const DeviceID receiver = fault == Fault::foreign ? DeviceID::random() : owner->deviceID();
        send(ControlMessage::make<Kind::cursorChannelReady>(receiver, port,
                                                            video_->videoSessionToken()));
    }

    // Both ends stop listening; what the host sends next finds no port.
    void closeCursorChannel() {
        if (cursor_) cursor_->stop();
        if (framedCursor_) framedCursor_->stop();
        say("cursor channel closed");
    }

    void closeChannels(std::function<void()> then = nullptr) {
        stopInput();
        overlay_.reset();
        lastCursor_.reset();
        if (video_) video_->cancel();
        video_.reset();
        if (cursor_) cursor_->stop();
        if (framedCursor_) framedCursor_->stop();
        finishAudio(std::move(then));
    }

    // Reads the channel's results on its queue and writes the record of what
    // it played; `then` runs once that is done.
    void finishAudio(std::function<void()> then) {
        auto audio = std::exchange(audio_, nullptr);
        // Its calibration went with it.
        updateRecord([](HostRecord& record) { record.clockCalibration.reset(); });
        if (!audio) {
            if (then) then();
            return;
        }
        audio->stop();
        auto owner = owner_.lock();
        std::optional<std::filesystem::path> path = owner ? owner->options_.wavPath : std::nullopt;
        audio->runOnQueue([audio, path, weakOwner = owner_, then = std::move(then)] {
            const auto& counters = audio->counters();
            std::string text = "sound: played " + std::to_string(counters.played) + " blocks, " +
                               std::to_string(counters.late) + " late, " +
                               std::to_string(counters.concealed) + " concealed, " +
                               std::to_string(counters.underruns) + " underruns";
            if (const auto& mapping = audio->appliedMapping()) {
                const std::uint64_t now = audio->monotonicNow();
                const auto mapped = mapping->receiverTime(now);
                const double error =
                    mapped ? std::fabs(static_cast<double>(*mapped) -
                                       static_cast<double>(audio->receiverTime(now))) /
                                 1e3
                           : -1;
                char line[96];
                std::snprintf(line, sizeof line, "; clock error %.1f us", error);
                text += line;
            }
            if (path) {
                text += audio->record().write(path->string())
                            ? "; could not write " + path->string()
                            : "; wrote " + path->string();
            }
            if (auto owner = weakOwner.lock()) owner->say(text);
            if (then) then();
        });
    }

    void terminated(std::string reason) {
        say("session ended: " + reason);
        if (ranging_) ranging_->stop();
        if (speakerTest_) speakerTest_->stop();
        if (listening_) listening_->stop();
        if (pulse_) pulse_->stop();
        if (measuring_) measuring_->stop();
        if (emitting_) emitting_->stop();
        for (auto& timer : moveTimers_) timer.cancel();
        updateRecord([&](HostRecord& record) { record.ended = reason; });
        closeChannels([weakOwner = owner_, self = shared_from_this()] {
            if (auto owner = weakOwner.lock()) owner->linkEnded(self);
        });
    }

    const std::weak_ptr<SimulatedReceiver> owner_;
    IoRuntime& runtime_;
    const std::shared_ptr<TaskRunner> queue_;
    const std::optional<std::string> peerHost_;
    const bool overCable_;
    std::shared_ptr<ReceiverPairingSession> session_;

    // On the queue.
    std::optional<PairedPeer> peer_;
    std::optional<DeviceSessionRequest> deviceSession_;
    std::shared_ptr<SimulatedVideoReceiver> video_;
    std::shared_ptr<SimulatedProgramAudioReceiver> audio_;
    // The device clock every other half that plays or hears at a host
    // instant converts with.
    std::shared_ptr<SimulatedDeviceClock> deviceClock_;
    std::shared_ptr<SimulatedRangingReceiver> ranging_;
    std::shared_ptr<SimulatedSpeakerTestReceiver> speakerTest_;
    std::shared_ptr<SimulatedListeningReceiver> listening_;
    std::shared_ptr<SimulatedPulseSpeaker> pulse_;
    std::shared_ptr<SimulatedRoomMeasuringReceiver> measuring_;
    std::shared_ptr<SimulatedRoomEmittingSpeaker> emitting_;
    std::vector<TaskHandle> moveTimers_;
    std::shared_ptr<SimulatedCalibrationSensor> sensor_;
    std::optional<DisplayMode> shownMode_;
    std::shared_ptr<ReceiverInputSession> input_;
    std::shared_ptr<InputScriptPlayer> script_;
    TaskHandle inputStateTimer_;
    std::optional<CursorOverlayConfiguration> overlay_;
    std::optional<CursorPacket> lastCursor_;

    mutable std::mutex recordMutex_;
    HostRecord record_;
    // Set under the record's lock.
    std::shared_ptr<CursorDatagramReceiver> cursor_;
    std::shared_ptr<FramedCursorReceiver> framedCursor_;
};

std::shared_ptr<SimulatedReceiver> SimulatedReceiver::create(IoRuntime& runtime,
                                                             ReceiverTrustStore& store,
                                                             Options options) {
    return std::shared_ptr<SimulatedReceiver>(
        new SimulatedReceiver(runtime, store, std::move(options)));
}

SimulatedReceiver::SimulatedReceiver(IoRuntime& runtime, ReceiverTrustStore& store, Options options)
    : runtime_(runtime),
      store_(store),
      options_(std::move(options)),
      name_(ReceiverDiscoveryName::normalizedDeviceName(options_.name, "Receiver")),
      clockAnchor_(SystemClock().uptimeNanoseconds()) {}

SimulatedReceiver::~SimulatedReceiver() {
    for (const auto& link : links_) link->session().cancel();
}

void SimulatedReceiver::say(const std::string& line) const {
    if (onLine) onLine(line);
}

void SimulatedReceiver::accept(std::shared_ptr<ControlStream> stream,
                               std::optional<ControlEndpoint> endpoint, bool overCable) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_) {
            stream->cancel();
            return;
        }
    }
    // A flood of attempts from one address (or from everywhere) is refused.
    if (endpoint && !admission_.allowsAttempt(*endpoint, std::chrono::system_clock::now())) {
        stream->cancel();
        spdlog::warn("pairing attempt refused by the admission limits");
        return;
    }
    ControlConnection::Options connection;
    connection.streamAlreadyStarted = true;
    connection.timeouts = options_.timeouts;
    connection.pathLog = options_.pathLog;
    auto control = options_.queue
                       ? ControlConnection::make(options_.queue, std::move(stream), connection)
                       : ControlConnection::wrap(runtime_, std::move(stream), connection);
    auto queue =
        options_.queue ? options_.queue : runtime_.makeQueue(ReceiverPairingSession::kQueueLabel);
    std::optional<Bytes> expectedHostKeyHash;
    if (options_.qrInvitation) expectedHostKeyHash = options_.qrInvitation->hostSigningKeyHash;
    auto link =
        std::make_shared<Link>(weak_from_this(), runtime_, queue, peerHost(endpoint), overCable);
    ReceiverTrustStore* store = &store_;
    try {
        link->bind(ReceiverPairingSession::make(
            control, queue, store_.deviceID(), name_, store_.identity(), expectedHostKeyHash,
            [store](const DeviceID& host) { return store->trustedHostKey(host); },
            options_.displayedCode));
    } catch (const std::exception& error) {
        spdlog::error("cannot pair on this connection: {}", error.what());
        control->cancel();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        links_.push_back(link);
    }
    link->session().start();
}

void SimulatedReceiver::sendSecureMessage(ControlMessage message) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) link->session().sendSecureMessage(message);
}

void SimulatedReceiver::sendInput(RemoteInputEvent event) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([event, id = deviceID()](ReceiverInputSession& input) {
            input.send(onDisplay(event, id));
        });
    }
}

void SimulatedReceiver::sendInputFault(InputScriptStep::Fault fault) {
    using Fault = InputScriptStep::Fault;
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([fault](ReceiverInputSession& input) {
            switch (fault) {
                case Fault::foreignGrant:
                    input.sendUnderForeignGrant({RemoteInputEvent::RelativePointerMove{1, 1}});
                    break;
                case Fault::unissuedAcknowledgement:
                    input.acknowledgeUnissuedGrant();
                    break;
                case Fault::ungrantedAcknowledgement:
                    input.acknowledgeWithoutGrant();
                    break;
                case Fault::otherDisplay:
                    input.requestForAnotherDisplay();
                    break;
                case Fault::beyondDescriptor:
                    input.requestBeyondDescriptor();
                    break;
            }
        });
    }
}

void SimulatedReceiver::replayLastInput() {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([](ReceiverInputSession& input) { input.replayLast(); });
    }
}

void SimulatedReceiver::requestWindowTransfer(WindowTransferDestination destination) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withInput([destination](ReceiverInputSession& input) {
            input.requestWindowTransfer(destination);
        });
    }
}

void SimulatedReceiver::requestPlaybackState(ProgramAudioPlaybackState state) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withAudio(
            [state](SimulatedProgramAudioReceiver& audio) { audio.requestPlaybackState(state); });
    }
}

void SimulatedReceiver::requestGroupVolume(double volume) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withAudio(
            [volume](SimulatedProgramAudioReceiver& audio) { audio.requestGroupVolume(volume); });
    }
}

void SimulatedReceiver::requestSkin(SpeakerSkinStyle skin) {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) {
        link->withAudio([skin](SimulatedProgramAudioReceiver& audio) { audio.requestSkin(skin); });
    }
}

void SimulatedReceiver::startSignalledMoves() {
    std::lock_guard lock(mutex_);
    for (const auto& link : links_) link->startSignalledMoves();
}

void SimulatedReceiver::disconnectAll(std::string reason) {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    for (const auto& link : links_) link->session().disconnect(reason);
}

bool SimulatedReceiver::waitUntilAllEnded(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return links_.empty(); });
}

void SimulatedReceiver::waitUntilDone(const std::function<bool()>& stop, bool once) {
    std::unique_lock lock(mutex_);
    // `stop` may read a flag a signal handler sets, which cannot notify.
    while (!(once && endedCount_ > 0) && !stop()) {
        changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void SimulatedReceiver::linkEnded(const std::shared_ptr<Link>& link) {
    std::shared_ptr<Link> ended;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(links_.begin(), links_.end(), link);
        if (found == links_.end()) return;
        ended = *found;
        links_.erase(found);
        endedRecords_.push_back(ended->record());
        ++endedCount_;
    }
    changed_.notify_all();
}

ReceiverDescriptor SimulatedReceiver::descriptor() const {
    ReceiverDescriptor descriptor;
    descriptor.id = store_.deviceID();
    descriptor.name = name_;
    descriptor.capabilities = options_.hardware.capabilities();
    return descriptor;
}

Bytes SimulatedReceiver::trustedDiscoveryTag() const {
    return TrustedDiscoveryIdentity::tag(store_.deviceID().rawValue,
                                         store_.identity().signingPublicKey())
        .value_or(Bytes{});
}

std::optional<QRPairingAdvertisement> SimulatedReceiver::qrAdvertisement() const {
    if (!options_.qrInvitation) return std::nullopt;
    try {
        return options_.qrInvitation->makeAdvertisement(store_.deviceID(),
                                                        store_.identity().signingPublicKey(),
                                                        std::chrono::system_clock::now());
    } catch (const QRPairingInvitationError& error) {
        spdlog::warn("cannot answer the QR invitation: {}", error.what());
        return std::nullopt;
    }
}

std::vector<SimulatedReceiver::HostRecord> SimulatedReceiver::hosts() const {
    std::lock_guard lock(mutex_);
    auto records = endedRecords_;
    for (const auto& link : links_) records.push_back(link->record());
    return records;
}

}  // namespace quorvel
