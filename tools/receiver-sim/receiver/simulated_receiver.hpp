#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/input/cursor_packet.hpp"
#include "core/input/remote_input_grant.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/pairing/qr_pairing_advertisement.hpp"
#include "core/pairing/qr_pairing_invitation.hpp"
#include "core/protocol/control_message.hpp"
#include "core/protocol/receiver_capabilities.hpp"
#include "core/protocol/receiver_descriptor.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_fault.hpp"
#include "tools/receiver-sim/calibration/simulated_calibration_fault.hpp"
#include "tools/receiver-sim/calibration/simulated_display_stage.hpp"
#include "tools/receiver-sim/input/input_script.hpp"
#include "tools/receiver-sim/receiver_trust_store.hpp"
#include "tools/receiver-sim/room/simulated_listener.hpp"
#include "tools/receiver-sim/room/simulated_listening_receiver.hpp"
#include "tools/receiver-sim/room/simulated_ranging_fault.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"
#include "tools/receiver-sim/room/simulated_room_emitting_speaker.hpp"
#include "tools/receiver-sim/room/simulated_room_measuring_receiver.hpp"
#include "tools/receiver-sim/room/simulated_speaker_move.hpp"
#include "tools/receiver-sim/room/simulated_speaker_test_fault.hpp"
#include "transport/control/control_connection_timeouts.hpp"
#include "transport/control/control_endpoint.hpp"
#include "transport/control/control_stream.hpp"
#include "transport/pairing/pairing_admission_controller.hpp"

namespace spdlog {
class logger;
}

namespace quorvel {

class IoRuntime;

// The device the simulated receiver claims to be. Its tier, largest stream
// side and stream refresh rate follow from the panel, refresh rate, hardware
// HEVC and memory, as a real receiver derives them.
struct SimulatedReceiverHardware {
    DevicePlatform platform = DevicePlatform::iPadOS;
    int operatingSystemMajorVersion = 18;
    std::int64_t nativeWidth = 2732;
    std::int64_t nativeHeight = 2048;
    std::int64_t refreshRate = 120;
    bool supportsHEVC = true;
    std::uint64_t physicalMemoryBytes = 8ull << 30;
    // The room-measurement protocol it speaks as a measuring iPhone.
    std::optional<std::uint16_t> roomAcousticMeasurementProtocolVersion;

    ReceiverCapabilities capabilities() const;
};

// A companion receiver assembled from the receiver-side transport, for the
// binary, the tests and the benchmarks. For every host that connects (typed
// address, discovered service or USB tunnel, all handed in as control
// streams) it pairs with a code its user approves, or resumes a host it
// trusts, and keeps the host's trust. Once the host begins a device session
// it describes itself (receiverDescriptor) and opens and announces only the
// channels the session's roles need and it really serves: video with its
// cursor channel for the display role (receiverReady, cursorChannelReady,
// statistics every interval from its video receiver), program audio for the
// audio role (programAudioReady). A wider request with the same session id is
// a role upgrade, answered before the new channel opens. A display session
// also asks to drive the computer with the input kinds the receiver declared
// (inputCapabilityRequest, after its descriptor), acknowledges each grant that
// holds for it, asks again when its grant is revoked, plays its input script
// once granted, says its grant state every second and draws the computer's
// pointer from the cursor channel into its latest picture.
//
// Threads: each host's pairing session and channels live on that session's
// queue (or on `Options::queue` for all of them, so a test can run them on
// virtual time); the public operations may be called from any thread, and
// the callbacks run on a session's queue.
class SimulatedReceiver : public std::enable_shared_from_this<SimulatedReceiver> {
public:
    static constexpr std::chrono::milliseconds kStatisticsInterval{250};
    static constexpr std::string_view kStopReason = "수신기를 종료합니다.";
    static constexpr std::size_t kKeptMessages = 256;

    struct Options {
        std::string name = "Quorvel 수신기 시뮬레이터";
        SimulatedReceiverHardware hardware;
        bool autoApprove = false;
        // Where the channels' sockets bind.
        std::string channelBindAddress = "127.0.0.1";
        // Offer program audio as soon as a host has paired, before any device
        // session: for hosts that never begin one (the host command-line tool).
        bool offersProgramAudioOnPairing = false;
        double clockOffsetMilliseconds = 0;
        double clockDriftPartsPerMillion = 0;
        double outputLatencyMilliseconds = kSimulatedOutputLatencyMilliseconds;
        // What its audio channels put on, and what their user does.
        std::vector<SimulatedProgramAudioFault> audioFaults;
        std::vector<SimulatedRemoteAction> remoteActions;
        SimulatedProgramAudioTimetable timetable = SimulatedProgramAudioTimetable::session;
        // Its place in a simulated room, where it takes part in chirp
        // measurements; without a room it ignores them.
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex roomDevice = 0;
        std::vector<SimulatedRangingFault> rangingFaults;
        // Its part in listener localization there: who makes the cue, how
        // it misbehaves, how far its clock calibration is truly off, and how
        // it is moved once a device session has begun.
        std::shared_ptr<SimulatedListener> listener;
        std::vector<SimulatedListeningReceiver::Fault> listeningFaults;
        double listeningClockErrorMilliseconds = 0;
        std::vector<SimulatedSpeakerMove> moves;
        // Its part in a room measurement there, with how it misbehaves: as
        // the measuring iPhone (in a calibration-sensor session) it records
        // and analyses each speaker's chirp; as an emitting iPad (in an
        // audio session) it plays the chirp on its device clock.
        std::optional<SimulatedRoomMeasuringReceiver::Faults> measuresRoom;
        std::optional<SimulatedRoomEmittingSpeaker::Faults> emitsRoomChirp;
        // The displays a camera calibration sees: a display session puts its
        // picture's size there, a calibration-sensor session photographs it.
        std::shared_ptr<SimulatedDisplayStage> stage;
        std::vector<SimulatedCalibrationFault> calibrationFaults;
        // How it answers a speaker test, and where each test's tones are
        // written (a WAV and its sidecar).
        std::vector<SimulatedSpeakerTestFault> speakerTestFaults;
        std::optional<std::filesystem::path> speakerTestWavPath;
        // Where each ended audio channel writes what it played.
        std::optional<std::filesystem::path> wavPath;
        // Decode the video, keeping the latest picture here when given.
        bool decodesVideo = false;
        std::optional<std::filesystem::path> framesDirectory;
        // Write the video elementary stream it received here.
        std::optional<std::filesystem::path> streamDump;
        bool answersStreamConfigurationReady = true;
        // A display session asks for input; the script plays from the first
        // grant; the grant state is said this often.
        bool asksForInput = true;
        // Announces its cursor channel with both ports already closed, as
        // a receiver whose sockets died would.
        bool closesCursorPorts = false;
        // Over the cable, announces this cursor port instead of the device's.
        std::optional<std::uint16_t> cableCursorPort;
        std::optional<InputScript> inputScript;
        std::chrono::nanoseconds inputStateInterval = std::chrono::seconds(1);
        std::chrono::nanoseconds statisticsInterval = kStatisticsInterval;
        // A scanned QR invitation: only the host whose signing key it names
        // may pair with this receiver.
        std::optional<QRPairingInvitation> qrInvitation;
        // The code shown for every pairing (tests); drawn at random otherwise.
        std::optional<PairingCode> displayedCode;
        // One queue for every session and channel; each session gets a queue
        // of its own on the runtime when absent.
        std::shared_ptr<TaskRunner> queue;
        ControlConnectionTimeouts timeouts = ControlConnectionTimeouts::host();
        std::shared_ptr<spdlog::logger> pathLog;
    };

    // What one host's session has seen so far; see `hosts()`.
    struct HostRecord {
        std::optional<DeviceID> hostID;
        bool paired = false;
        std::optional<DeviceSessionRequest> deviceSession;
        // What it announced: one token serves video and cursor.
        std::optional<std::uint16_t> videoPort;
        std::optional<Bytes> videoSessionToken;
        std::optional<std::uint16_t> cursorPort;
        std::optional<std::uint16_t> audioPort;
        std::optional<Bytes> audioSessionToken;
        // Cursor records shown and records dropped, over UDP and the cable.
        std::uint64_t cursorRecords = 0;
        std::uint64_t cursorDropped = 0;
        std::optional<CursorPacket> lastCursor;
        std::optional<CursorOverlayConfiguration> cursorOverlay;
        // The clock calibration its audio channel acknowledged last.
        std::optional<ProgramAudioClockCalibration> clockCalibration;
        // The input grant it holds, acknowledged; grants it refused; events
        // it sent.
        std::optional<RemoteInputGrant> inputGrant;
        std::uint64_t refusedInputGrants = 0;
        std::uint64_t inputEventsSent = 0;
        // Sealed messages from the host: how many, and the latest of them
        // (a long session would otherwise keep every clock probe).
        std::uint64_t receivedCount = 0;
        std::vector<ControlMessage> received;
        std::optional<std::string> ended;  // why the session ended
    };

    // Set before the first accept.
    // A line for the receiver's own screen (its code, what happens).
    std::function<void(const std::string&)> onLine;
    // Asked unless auto-approving: may `hostName` use this receiver?
    std::function<void(const std::string& hostName, std::function<void(bool)> answer)>
        onApprovalRequest;

    static std::shared_ptr<SimulatedReceiver> create(IoRuntime& runtime, ReceiverTrustStore& store,
                                                     Options options);
    ~SimulatedReceiver();
    SimulatedReceiver(const SimulatedReceiver&) = delete;
    SimulatedReceiver& operator=(const SimulatedReceiver&) = delete;

    // A host's control stream, already started; `endpoint` is where it came
    // from (the admission limits count attempts per address); `overCable`:
    // it came through the USB cable's tunnel to the device's control port.
    void accept(std::shared_ptr<ControlStream> stream, std::optional<ControlEndpoint> endpoint,
                bool overCable = false);

    // Sends a sealed message to every paired host, whatever it is: a test
    // can send what a faulty or hostile receiver would.
    void sendSecureMessage(ControlMessage message);
    // The receiver's user drives the computer: the event goes under each
    // host's grant, numbered, to every host that granted input.
    void sendInput(RemoteInputEvent event);
    // The same, with what a hostile receiver would send.
    void sendInputFault(InputScriptStep::Fault fault);
    void replayLastInput();
    void requestWindowTransfer(WindowTransferDestination destination);
    // The receiver's user, on every host's audio channel that is open: asks
    // the group to pause or play, moves the group volume, picks a skin for
    // the group (see SimulatedProgramAudioReceiver).
    void requestPlaybackState(ProgramAudioPlaybackState state);
    void requestGroupVolume(double volume);
    void requestSkin(SpeakerSkinStyle skin);
    // Plays the moves that wait for a signal (`afterSignal`), in every
    // host's device session.
    void startSignalledMoves();
    // Says goodbye with `reason` to every host (a host not yet paired is
    // dropped) and stops accepting.
    void disconnectAll(std::string reason = std::string(kStopReason));
    // Waits until every session has ended, or the bound has passed; true
    // when none is left.
    bool waitUntilAllEnded(std::chrono::milliseconds bound);
    // Waits until a session has ended (with `once`) or `stop` becomes true.
    void waitUntilDone(const std::function<bool()>& stop, bool once);

    const DeviceID& deviceID() const { return store_.deviceID(); }
    // Where it stands in the room, counted from 1; each move adds one.
    std::uint64_t placementRevision() const { return placementRevision_.load(); }
    // The loopback port where the latest display session's cursor stream
    // waits for the cable's tunnel to the device's cursor port (0: none yet).
    std::uint16_t cursorStreamPort() const { return cursorStreamPort_.load(); }
    ReceiverDescriptor descriptor() const;
    // The tag a host that trusts this receiver recognises it by.
    Bytes trustedDiscoveryTag() const;
    // The answer to the scanned invitation for the discovery record.
    std::optional<QRPairingAdvertisement> qrAdvertisement() const;

    // A copy of every host's record: the ended ones, then the running ones.
    std::vector<HostRecord> hosts() const;

private:
    class Link;

    SimulatedReceiver(IoRuntime& runtime, ReceiverTrustStore& store, Options options);
    void say(const std::string& line) const;
    void linkEnded(const std::shared_ptr<Link>& link);

    IoRuntime& runtime_;
    ReceiverTrustStore& store_;
    const Options options_;
    // The name it pairs and describes itself with: the one it advertises,
    // cleaned of control characters and cut to whole characters.
    const std::string name_;
    // Its own clock's drift counts from here, on the process's monotonic clock.
    const std::uint64_t clockAnchor_;
    PairingAdmissionController admission_{5, 20, 60};

    std::atomic<std::uint16_t> cursorStreamPort_{0};
    std::atomic<std::uint64_t> placementRevision_{1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool accepting_ = true;
    std::size_t endedCount_ = 0;
    std::vector<std::shared_ptr<Link>> links_;  // sessions still running
    std::vector<HostRecord> endedRecords_;
};

}  // namespace quorvel
