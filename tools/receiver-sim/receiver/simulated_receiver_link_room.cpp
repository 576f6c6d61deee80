// The link's part in the room: the device clock, the acoustic halves that
// play and hear at its instants (speaker test, ranging, listening, the
// group pulse, room measurement and emission), the receiver's moves, and the
// camera calibration of the stage it stands on.
#include <string>
#include <utility>

#include "core/runtime/clock.hpp"
#include "tools/receiver-sim/audio/simulated_receiver_clock.hpp"
#include "tools/receiver-sim/calibration/simulated_calibration_sensor.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver_link.hpp"
#include "tools/receiver-sim/room/simulated_device_clock.hpp"
#include "tools/receiver-sim/room/simulated_pulse_speaker.hpp"
#include "tools/receiver-sim/room/simulated_ranging_receiver.hpp"
#include "tools/receiver-sim/room/simulated_speaker_test_receiver.hpp"

namespace quorvel {

namespace {
using Kind = ControlMessageKind;
}  // namespace

// Passes the host's room, clock and calibration messages to the parts that act on them, and builds
// those parts from the owner's options. The parts are made at pairing, before a device session or
// an audio token need exist, so they get callbacks that look up the link's state when asked and
// give an empty answer until it is there. The acoustic parts tie their work to the clock
// calibration the link has acknowledged. Moves raise the owner's placement revision, which the
// listening part reads. The callbacks hold weak pointers, because the link owns the parts.
bool SimulatedReceiver::Link::handleRoomMessage(const ControlMessage& message,
                                                std::uint64_t receivedAt) {
    if (auto* command = message.getIf<Kind::calibrationCommand>()) {
        if (sensor_) sensor_->handle(command->payload);
    } else if (auto* request = message.getIf<Kind::calibrationSurfaceValidationRequest>()) {
        answerSurfaceValidation(request->payload);
    } else if (auto* appearance = message.getIf<Kind::displayAppearance>()) {
        const auto& value = appearance->payload;
        say("display appearance: brightness " + std::to_string(value.brightness) + ", contrast " +
            std::to_string(value.contrast) + ", saturation " + std::to_string(value.saturation) +
            ", white point " + std::to_string(value.whitePointKelvin) + " K");
    } else if (auto* clock = message.getIf<Kind::deviceClock>()) {
        // Only the clock needs the arrival time: taking the time here instead would add the delay
        // of getting this far to its measurement.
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
    } else {
        return false;
    }
    // True also when the part for the message does not exist: a group pulse sent to a receiver
    // without a room is taken and dropped.
    return true;
}

// Stops the parts but keeps them. Each is tested first, since the options decide which were ever
// made.
void SimulatedReceiver::Link::stopRoomParts() {
    if (ranging_) ranging_->stop();
    if (speakerTest_) speakerTest_->stop();
    if (listening_) listening_->stop();
    if (pulse_) pulse_->stop();
    if (measuring_) measuring_->stop();
    if (emitting_) emitting_->stop();
    // The list also holds the handles of moves already playing, so their remaining reports are
    // cancelled along with moves yet to start.
    for (auto& timer : moveTimers_) timer.cancel();
}

void SimulatedReceiver::Link::startSpeakerTest(SimulatedReceiver& owner) {
    SimulatedSpeakerTestReceiver::Options test;
    test.receiver = owner.deviceID();
    test.room = owner.options_.room;
    test.device = owner.options_.roomDevice;
    test.faults = owner.options_.speakerTestFaults;
    test.wavPath = owner.options_.speakerTestWavPath;
    // Read at each call, since the audio channel may open after the speaker test was made; before
    // that there is no token.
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
        // With the link gone the default state is used, the same as for a clock with nothing
        // acknowledged.
        const auto clock = self ? self->deviceClockState() : SimulatedClockState{};
        // The room goes as a plain pointer and may be null, because the speaker test also runs
        // outside a room.
        return hostInstantOfDeviceTime(room.get(), device, clock, own);
    };
    speakerTest_ = SimulatedSpeakerTestReceiver::create(queue_, std::move(test), sender());
    speakerTest_->onLine = lineSink();
}

SimulatedClockState SimulatedReceiver::Link::deviceClockState() const {
    // A missing clock and a clock with nothing acknowledged give the same empty state, so callers
    // need only one test.
    if (!deviceClock_) return {};
    const auto acknowledged = deviceClock_->acknowledged();
    if (!acknowledged) return {};
    return {true, SimulatedClockBinding{acknowledged->sessionID, acknowledged->generation,
                                        acknowledged->calibrationID, acknowledged->mapping}};
}

SimulatedClockBindingSource SimulatedReceiver::Link::clockState() {
    // Gives a function rather than a value: the calibration changes while the parts live, and a
    // copy taken at pairing would stay empty.
    return [weak = weak_from_this()]() -> SimulatedClockState {
        auto self = weak.lock();
        return self ? self->deviceClockState() : SimulatedClockState{};
    };
}

void SimulatedReceiver::Link::startPulse(SimulatedReceiver& owner) {
    SimulatedPulseSpeaker::Options pulse;
    pulse.receiver = owner.deviceID();
    pulse.room = owner.options_.room;
    pulse.device = owner.options_.roomDevice;
    pulse.faults = owner.options_.rangingFaults;
    // A pulse session needs both the device session's id and the audio token; with either one
    // missing there is none.
    pulse.session = [weak = weak_from_this()]() -> std::optional<SimulatedPulseSpeaker::Session> {
        auto self = weak.lock();
        if (!self || !self->deviceSession_) return std::nullopt;
        const auto token = self->record().audioSessionToken;
        if (!token) return std::nullopt;
        return SimulatedPulseSpeaker::Session{self->deviceSession_->id, *token};
    };
    pulse.clockBinding = clockState();
    pulse.wavPath = owner.options_.speakerTestWavPath;
    pulse_ = SimulatedPulseSpeaker::create(queue_, std::move(pulse), sender());
    pulse_->onLine = lineSink();
}

void SimulatedReceiver::Link::startDeviceClock(SimulatedReceiver& owner) {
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
    // Jitter and its seed come from the room's device, so they are set only in a room; outside one
    // they keep their defaults.
    if (clock.room) {
        const RoomDevice device = clock.room->device(clock.device);
        clock.jitterMilliseconds = device.hostClockJitterMilliseconds;
        clock.jitterSeed = device.noiseSeed;
    }
    // Asked at each use, because the device session begins after pairing and may be replaced by
    // another.
    clock.deviceSession = [weak = weak_from_this()]() -> std::optional<Uuid> {
        auto self = weak.lock();
        if (!self || !self->deviceSession_) return std::nullopt;
        return self->deviceSession_->id;
    };
    deviceClock_ = std::make_shared<SimulatedDeviceClock>(std::move(clock), sender());
    deviceClock_->onLine = lineSink();
}

void SimulatedReceiver::Link::startRoomMeasuring(SimulatedReceiver& owner) {
    SimulatedRoomMeasuringReceiver::Options measuring;
    measuring.receiver = owner.deviceID();
    measuring.room = owner.options_.room;
    measuring.device = owner.options_.roomDevice;
    // Read without a test: paired() calls this only when measuresRoom is set, and any other caller
    // must check that too.
    measuring.faults = *owner.options_.measuresRoom;
    // Measuring needs a running device session that gives this receiver the calibrationSensor
    // role; the audio role alone is not enough.
    measuring.inSession = [weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->deviceSession_ &&
               self->deviceSession_->roles.contains(DeviceSessionRoles::calibrationSensor);
    };
    measuring_ = SimulatedRoomMeasuringReceiver::create(queue_, std::move(measuring), sender());
    measuring_->onLine = lineSink();
}

// An emission is bound to the device clock's acknowledged calibration; with
// a host that runs none, to the one its program audio acknowledged last.
void SimulatedReceiver::Link::startRoomEmitting(SimulatedReceiver& owner) {
    SimulatedRoomEmittingSpeaker::Options emitting;
    emitting.speaker = owner.deviceID();
    emitting.room = owner.options_.room;
    emitting.device = owner.options_.roomDevice;
    // As with measuring, the caller must have checked that emitsRoomChirp is set.
    emitting.faults = *owner.options_.emitsRoomChirp;
    // Gives no binding unless there is a device session with the audio role, an audio token and an
    // acknowledged calibration from one of the two clocks.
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
        // The device clock wins when both are there: with its generation at 3 and program audio's
        // at 7, the chirp is bound to generation 3 and to that clock's calibration id.
        if (device.acknowledged) {
            return SimulatedRoomEmittingSpeaker::Binding{
                self->deviceSession_->id, *record.audioSessionToken,
                device.acknowledged->generation, device.acknowledged->calibrationID};
        }
        // finishAudio clears this calibration, so after the sound has ended a host without a
        // device clock gets no binding.
        if (!record.clockCalibration) return std::nullopt;
        return SimulatedRoomEmittingSpeaker::Binding{
            self->deviceSession_->id, *record.audioSessionToken,
            record.clockCalibration->clockGeneration, record.clockCalibration->calibrationID};
    };
    emitting_ = SimulatedRoomEmittingSpeaker::create(queue_, std::move(emitting), sender());
    // Holds the owner rather than the link, as all it does is print a line.
    emitting_->onProgramAudioMuted = [weakOwner = owner_](bool muted) {
        if (auto owner = weakOwner.lock()) {
            owner->say(muted ? "program audio muted for a room measurement"
                             : "program audio may play again");
        }
    };
}

void SimulatedReceiver::Link::startRanging(SimulatedReceiver& owner) {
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
    // Looked up for each use, so ranging follows a calibration acknowledged after this part was
    // made.
    ranging.clockBinding = clockState();
    ranging_ = SimulatedRangingReceiver::create(queue_, std::move(ranging), sender());
    ranging_->onLine = lineSink();
}

void SimulatedReceiver::Link::startListening(SimulatedReceiver& owner) {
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
    // The device clock's acknowledged calibration, which the host binds the
    // capture to; a host that runs none (the receivers' own road) binds it to
    // the program-audio clock.
    listening.clockCalibration =
        [weak]() -> std::optional<SimulatedListeningReceiver::Calibration> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        // The device clock comes first here as well. A clock that exists but has nothing
        // acknowledged falls through to the program-audio calibration.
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
    // The revision is the owner's, not the link's, and startMove raises it, so each call gives the
    // value after the latest move.
    listening.placementRevision = [weakOwner = owner_]() -> std::uint64_t {
        auto owner = weakOwner.lock();
        return owner ? owner->placementRevision() : 0;
    };
    listening_ = SimulatedListeningReceiver::create(queue_, std::move(listening), sender());
    listening_->onLine = lineSink();
}

// The session's moves, each from its own start on.
void SimulatedReceiver::Link::scheduleMoves(SimulatedReceiver& owner, const Uuid& deviceSession) {
    // A new schedule replaces the old one, so moves left over from an earlier session do not run
    // into this one.
    for (auto& timer : moveTimers_) timer.cancel();
    moveTimers_.clear();
    for (const auto& move : owner.options_.moves) {
        // Moves that wait for the signal are left to scheduleSignalledMoves; scheduling them here
        // would play them twice.
        if (move.afterSignal) continue;
        moveTimers_.push_back(
            queue_->postDelayed(move.startsAfter, [weak = weak_from_this(), move, deviceSession] {
                if (auto self = weak.lock()) self->startMove(move, deviceSession);
            }));
    }
}

// The moves that wait for the signal, each from now on, in the device session
// running when it comes.
void SimulatedReceiver::Link::scheduleSignalledMoves() {
    // Posted, so that the session and the timer list are touched on the link's queue, whichever
    // thread brings the signal.
    queue_->post([weak = weak_from_this()] {
        auto self = weak.lock();
        auto owner = self ? self->owner_.lock() : nullptr;
        // A signal that comes with no device session running is dropped, not kept for the next
        // one.
        if (!owner || !self->deviceSession_) return;
        for (const auto& move : owner->options_.moves) {
            if (!move.afterSignal) continue;
            // Added to the list without clearing it, so the timed moves go on. Each further signal
            // schedules these moves once more.
            self->moveTimers_.push_back(self->queue_->postDelayed(
                move.startsAfter, [weak, move, deviceSession = self->deviceSession_->id] {
                    if (auto link = weak.lock()) link->startMove(move, deviceSession);
                }));
        }
    });
}

void SimulatedReceiver::Link::startMove(const SimulatedSpeakerMove& move,
                                        const Uuid& deviceSession) {
    auto owner = owner_.lock();
    if (!owner) return;
    // fetch_add returns the value before the step: from revision 4, before is 4, the owner now
    // stands at 5 and the line below says 5. The move is played with the 4. The step is taken even
    // when the move names no destination.
    const std::uint64_t before = owner->placementRevision_.fetch_add(1);
    if (move.movesTo && owner->options_.room) {
        // The device is copied, given its new place and put back whole, so its other properties
        // stay as they were.
        auto device = owner->options_.room->device(owner->options_.roomDevice);
        device.place = *move.movesTo;
        owner->options_.room->replaceDevice(owner->options_.roomDevice, device);
    }
    say("moved: placement revision " + std::to_string(before + 1));
    auto handles =
        move.play(*queue_, owner->deviceID(), deviceSession, before,
                  [send = sender()](SpeakerPlacementMotionReport report) {
                      send(ControlMessage::make<Kind::speakerPlacementMotion>(std::move(report)));
                  });
    // Kept with the timers, so that a new schedule or stopRoomParts also ends the reports of a
    // move under way.
    moveTimers_.insert(moveTimers_.end(), handles.begin(), handles.end());
}

void SimulatedReceiver::Link::announceSensor(SimulatedReceiver& owner) {
    // The sensor is made once and then reused; later calls only announce it again.
    if (!sensor_) {
        SimulatedCalibrationSensor::Options sensor;
        sensor.receiver = owner.deviceID();
        sensor.stage = owner.options_.stage;
        sensor.faults = owner.options_.calibrationFaults;
        sensor_ = SimulatedCalibrationSensor::create(queue_, std::move(sensor), sender());
        sensor_->onLine = lineSink();
    }
    sensor_->announce();
}

// The picture the host streams is what the stage shows of this display.
void SimulatedReceiver::Link::showStreamMode(const DisplayMode& mode) {
    // Kept before the stage is looked at, because answerSurfaceValidation compares against it even
    // when there is no stage.
    shownMode_ = mode;
    auto owner = owner_.lock();
    if (owner && owner->options_.stage)
        owner->options_.stage->resize(owner->deviceID(),
                                      {mode.logicalWidth(), mode.logicalHeight()});
}

void SimulatedReceiver::Link::answerSurfaceValidation(const CalibrationSurfaceValidation& request) {
    auto owner = owner_.lock();
    if (!owner) return;
    auto answer = SimulatedCalibrationSensor::surfaceAnswer(request, owner->deviceID(), shownMode_,
                                                            owner->options_.calibrationFaults);
    // No answer means the faults ask for silence or the request gets none; the line is printed and
    // the host hears nothing.
    if (!answer) return say("surface confirmation ignored");
    // Read before the send below, which moves the answer away.
    const bool accepted = answer->getIf<Kind::calibrationSurfaceValidationResponse>()->accepted;
    say(accepted ? "surface confirmed" : "surface not confirmed");
    send(std::move(*answer));
}

}  // namespace quorvel
