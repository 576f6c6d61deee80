#pragma once

// Private to the simulated receiver: its files alone include this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/pairing/pairing_code.hpp"
#include "tools/receiver-sim/receiver/simulated_receiver.hpp"
#include "tools/receiver-sim/room/simulated_clock_binding.hpp"
#include "transport/pairing/paired_peer.hpp"

namespace quorvel {

class CursorDatagramReceiver;
class FramedCursorReceiver;
class InputScriptPlayer;
class ReceiverInputSession;
class ReceiverPairingSession;
class SimulatedCalibrationSensor;
class SimulatedDeviceClock;
class SimulatedProgramAudioReceiver;
class SimulatedPulseSpeaker;
class SimulatedRangingReceiver;
class SimulatedSpeakerTestReceiver;
class SimulatedVideoReceiver;
struct PairingSessionState;

// One host's control connection and what its session opened. Everything but
// the record lives on `queue`; the record is read from any thread under its
// lock.
//
// Its work is spread over a file per job: the connection, its messages and
// the device session (simulated_receiver_link.cpp), pairing
// (..._pairing.cpp), the video, cursor and input channels (..._channels.cpp),
// program audio (..._audio.cpp), and the room's acoustic halves, the device
// clock, the moves and the calibration sensor (..._room.cpp).
class SimulatedReceiver::Link : public std::enable_shared_from_this<Link> {
public:
    using ControlSender = std::function<void(ControlMessage)>;

    Link(std::weak_ptr<SimulatedReceiver> owner, IoRuntime& runtime,
         std::shared_ptr<TaskRunner> queue, std::optional<std::string> peerHost, bool overCable);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Set once, before the link is shared.
    void bind(std::shared_ptr<ReceiverPairingSession> session);

    ReceiverPairingSession& session() const { return *session_; }

    // Plays the moves that wait for the signal (see scheduleSignalledMoves).
    void startSignalledMoves() { scheduleSignalledMoves(); }

    // Runs `task` with the audio channel on the link's queue, if one is open.
    void withAudio(std::function<void(SimulatedProgramAudioReceiver&)> task);
    // Runs `task` with the input session on the link's queue, if one is open.
    void withInput(std::function<void(ReceiverInputSession&)> task);

    HostRecord record() const;

private:
    template <class Change>
    void updateRecord(Change change) {
        std::lock_guard lock(recordMutex_);
        change(record_);
    }

    void say(const std::string& line) const;
    void send(ControlMessage message) const;
    ControlSender sender() const;
    // What a part's onLine says goes on the receiver's screen.
    std::function<void(const std::string&)> lineSink() const;

    // Pairing.
    void show(const PairingSessionState& state);
    void askApproval(const std::string& hostName);
    void paired(PairedPeer peer);

    // The room's acoustic halves and the device clock they convert with.
    void startSpeakerTest(SimulatedReceiver& owner);
    // The device clock this host runs with the receiver. Until it has
    // acknowledged a calibration the host runs none it could bind a start
    // to (the command-line tools never do), so starts use the room's truth.
    SimulatedClockState deviceClockState() const;
    SimulatedClockBindingSource clockState();
    void startPulse(SimulatedReceiver& owner);
    void startDeviceClock(SimulatedReceiver& owner);
    void startRoomMeasuring(SimulatedReceiver& owner);
    void startRoomEmitting(SimulatedReceiver& owner);
    void startRanging(SimulatedReceiver& owner);
    void startListening(SimulatedReceiver& owner);
    // The kinds the room's parts and the camera calibration take: false for
    // any other.
    bool handleRoomMessage(const ControlMessage& message, std::uint64_t receivedAt);
    void stopRoomParts();

    // The receiver moved in the room.
    void scheduleMoves(SimulatedReceiver& owner, const Uuid& deviceSession);
    void scheduleSignalledMoves();
    void startMove(const SimulatedSpeakerMove& move, const Uuid& deviceSession);

    // The camera calibration.
    void announceSensor(SimulatedReceiver& owner);
    void showStreamMode(const DisplayMode& mode);
    void answerSurfaceValidation(const CalibrationSurfaceValidation& request);

    // The connection's messages and the device session.
    void received(const ControlMessage& message, std::uint64_t receivedAt);
    void beginDeviceSession(const DeviceSessionRequest& request);
    void terminated(std::string reason);
    DeviceID peerReceiverID() const;

    // The channels a device session opens.
    // The kinds the input session, the cursor overlay and the video take:
    // false for any other.
    bool handleChannelMessage(const ControlMessage& message);
    void handleAudioMessage(const ControlMessage& message);
    void recordRoundTrip(double milliseconds);
    void announceOpenChannels();
    void announceAudio();
    std::uint16_t announcedCursorPort() const;
    void startVideo(SimulatedReceiver& owner);
    void startInput(SimulatedReceiver& owner);
    void playScript();
    void scheduleInputState(std::chrono::nanoseconds interval);
    void updateInputRecord();
    void stopInput();
    void showOverlay(const CursorOverlayConfiguration& configuration);
    void drawPointer();
    void startAudio(SimulatedReceiver& owner);
    void announceCursorWrongly(InputScriptStep::CursorReady::Fault fault);
    void closeCursorChannel();
    void closeChannels(std::function<void()> then = nullptr);
    void finishAudio(std::function<void()> then);

    const std::weak_ptr<SimulatedReceiver> owner_;
    IoRuntime& runtime_;
    const std::shared_ptr<TaskRunner> queue_;
    const std::optional<std::string> peerHost_;
    const bool overCable_;
    std::shared_ptr<ReceiverPairingSession> session_;

    // On the queue.
    // The pairing code on the receiver's screen, while one is.
    std::optional<PairingCode> codeOnScreen_;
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

}  // namespace quorvel
