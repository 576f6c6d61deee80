#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/program_audio_configuration.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/crypto/symmetric_key.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/audio/program_audio_play_record.hpp"
#include "tools/receiver-sim/audio/simulated_program_audio_fault.hpp"
#include "tools/receiver-sim/audio/simulated_receiver_clock.hpp"
#include "tools/receiver-sim/audio/simulated_speaker_skin.hpp"
#include "transport/audio/framed_program_audio_receiver.hpp"
#include "transport/audio/program_audio_datagram_receiver.hpp"

namespace quorvel {

// The simulated receiver's program-audio channel. Both receivers share one
// port number (UDP on a free port, TCP on 127.0.0.1 at the same number) and
// are announced in programAudioReady with a fresh 16-byte token.
//
// Every control is validated and must name this receiver and its token;
// all but `start` must also name the session it started. A `start` opens a
// fresh playout (counters from zero, no calibration yet) and is answered
// with `ready` and the output latency; a bad one with `rejected`
// (invalidConfiguration). Probes are answered on the receiver's own clock
// (the queue's monotonic time shifted by an offset and running fast or slow
// by a drift); a calibration is applied and acknowledged with
// `synchronized`. `update` changes the mix and volume from the current
// instant on, blocks already buffered included; `setPlaybackState` pauses
// or resumes and is answered with `paused` or `playing`; `stop` ends the
// playout with `stopped`.
//
// Packets must carry the configured stream id and open with the session's
// key before they count; each audio block is placed on the receiver's clock
// through the applied calibration: played when it arrives before its
// instant, late otherwise, concealed when it never arrives, cut when the
// playout pauses or stops before its instant. While playing,
// `playing` goes out with the playout's health every interval; the faults
// of `Options::faults` strike at those reports. The receiver's user can ask
// the group to pause, play or change volume, and pick a skin for the group
// (`request...`, or `Options::remoteActions` on a timetable). Each start,
// update, pause, resume and stop it applies, each fault that strikes and
// each request of its user is told through `onLine` and marked in the
// record among the blocks; each start and update also shows the volume on
// the dial. A skin selection is checked like every control; one it wears
// is told and marked with what it applies (the equalizer, the material's
// composition at the level it last played, the cross-fade from the sound it
// wore before, the interior tint, the internal skin's asset), a refused one
// is told and changes nothing.
//
// All state lives on `queue`; control messages leave through `sendControl`.
class SimulatedProgramAudioReceiver
    : public std::enable_shared_from_this<SimulatedProgramAudioReceiver> {
public:
    static constexpr double kDefaultOutputLatencyMilliseconds = kSimulatedOutputLatencyMilliseconds;
    // A block whose loudest sample reaches this share of full scale is heard.
    static constexpr double kAudiblePeak = 0.001;

    using Timetable = SimulatedProgramAudioTimetable;

    struct Options {
        DeviceID receiver;
        SymmetricKey audioKey;                         // the pairing's host-to-receiver audio key
        std::string expectedRemoteHost = "127.0.0.1";  // the control peer's host
        std::string datagramBindAddress = "127.0.0.1";
        double clockOffsetMilliseconds = 0;
        double clockDriftPartsPerMillion = 0;
        // Where the drift counts from, on the queue's clock: the channel's
        // creation unless the receiver's device clock runs from an earlier one.
        std::optional<std::uint64_t> clockAnchorNanoseconds;
        // From the receiver's clock reaching a block's instant to its sound.
        double outputLatencyMilliseconds = kDefaultOutputLatencyMilliseconds;
        std::chrono::nanoseconds healthInterval = std::chrono::seconds(1);
        std::vector<SimulatedProgramAudioFault> faults;
        std::vector<SimulatedRemoteAction> remoteActions;
        Timetable timetable = Timetable::session;
    };
    struct Arrival {
        std::uint64_t sequence = 0;
        std::uint8_t flags = 0;
        std::uint64_t presentationTimeNanoseconds = 0;
        std::uint16_t frameCount = 0;
    };
    // Since the channel opened; each playout's health counts from its start.
    struct Counters {
        std::uint64_t packets = 0;  // opened and in the window
        std::uint64_t played = 0;
        std::uint64_t late = 0;
        std::uint64_t concealed = 0;
        std::uint64_t underruns = 0;
        std::uint64_t unsynchronized = 0;  // arrived before any calibration
        std::uint64_t notPlaying = 0;      // arrived while paused, failed or stopped
        std::uint64_t reordered = 0;
        std::uint64_t duplicates = 0;
        std::uint64_t tooOld = 0;
        std::uint64_t refusedControls = 0;
        std::uint64_t statusesSent = 0;
        std::uint64_t acknowledgementsWithheld = 0;
        std::uint64_t remoteCommandsSent = 0;
        std::uint64_t requestsWithoutSession = 0;
        std::uint64_t skinRequestsSent = 0;
        std::uint64_t skinsApplied = 0;
    };
    enum class Playout { idle, ready, playing, paused, failed };
    using ControlSender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedProgramAudioReceiver> create(asio::io_context& context,
                                                                 std::shared_ptr<TaskRunner> queue,
                                                                 Options options,
                                                                 ControlSender sendControl);
    ~SimulatedProgramAudioReceiver();
    SimulatedProgramAudioReceiver(const SimulatedProgramAudioReceiver&) = delete;
    SimulatedProgramAudioReceiver& operator=(const SimulatedProgramAudioReceiver&) = delete;

    // One line per event the receiver applies or makes, on the queue; set
    // before start().
    std::function<void(const std::string&)> onLine;
    // The calibration it acknowledged, on the queue; none once a new start
    // drops it. Set before start().
    std::function<void(const std::optional<ProgramAudioClockCalibration>&)> onClockCalibration;

    // Opens both receivers and sends programAudioReady. Fails with a socket error.
    std::error_code start();
    void stop();
    // A control message from the host; any thread. Program-audio controls
    // and the skin group's context and selections are handled, the rest
    // ignored.
    void handleControlMessage(const ControlMessage& message);

    // The receiver's user, any thread; each returns the request's id. A
    // playback or volume request needs a started session and is not sent
    // without one (counted in `requestsWithoutSession`).
    Uuid requestPlaybackState(ProgramAudioPlaybackState state);
    Uuid requestGroupVolume(double volume);
    Uuid requestSkin(SpeakerSkinStyle skin);

    // The receiver's clock at a true monotonic instant, and now. Any thread.
    std::uint64_t receiverTime(std::uint64_t monotonicNanoseconds) const;
    std::uint64_t receiverNow() const { return receiverTime(queue_->now()); }
    std::uint64_t monotonicNow() const { return queue_->now(); }
    // The true instant at which a block due at `receiverNanoseconds` on this
    // receiver's clock is heard: the clock's reading mapped back, plus the
    // output latency.
    std::uint64_t heardAt(std::uint64_t receiverNanoseconds) const;
    // Runs `task` on the queue, where the accessors below may be read.
    void runOnQueue(std::function<void()> task) { queue_->post(std::move(task)); }

    // On the queue.
    std::uint16_t audioPort() const { return port_; }
    const Bytes& audioSessionToken() const { return token_; }
    const Counters& counters() const { return counters_; }
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    const ProgramAudioPlayRecord& record() const { return record_; }
    const std::optional<DistributedAudioClockMapping>& appliedMapping() const { return mapping_; }
    const std::optional<ProgramAudioConfiguration>& configuration() const { return configuration_; }
    Playout playout() const { return playout_; }
    const std::optional<SpeakerSkinGroupContext>& skinGroupContext() const { return skinContext_; }
    SpeakerSkinStyle skin() const { return skin_; }
    // What the last skin it wore applies; none before the first.
    const std::optional<SimulatedSpeakerSkin>& wornSkin() const { return wornSkin_; }
    // The level of the last block it played, in dBFS (-120 for silence).
    double playbackLevelDBFS() const { return playbackLevelDBFS_; }

private:
    // A block placed but not heard yet, kept so that a change of mix or
    // volume before its instant still reaches it.
    struct BufferedBlock {
        std::size_t index = 0;
        std::uint64_t receiverNanoseconds = 0;
        Bytes pcm;
    };
    // Exactly one of state and volume.
    struct RemoteRequest {
        std::optional<ProgramAudioPlaybackState> state;
        std::optional<double> volume;
    };
    struct FaultState {
        SimulatedProgramAudioFault fault;
        std::optional<std::uint32_t> remaining;
    };

    SimulatedProgramAudioReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                                  Options options, ControlSender sendControl);

    Uuid sendRemoteCommand(RemoteRequest request);
    void controlArrived(const ControlMessage& message);
    void apply(const ProgramAudioControl& control);
    void startPlayout(const ProgramAudioConfiguration& configuration);
    void updatePlayout(const ProgramAudioConfiguration& configuration);
    void answerProbe(const ProgramAudioClockProbe& probe);
    void applyCalibration(const ProgramAudioClockCalibration& calibration);
    void setPlaybackState(const ProgramAudioPlaybackStateControl& control);
    void stopPlayout(const ProgramAudioControl::Stop& stop);
    void skinContextArrived(const SpeakerSkinGroupContext& context);
    void skinSelectionArrived(const SpeakerSkinGroupSelectionCommand& command);
    void say(const std::string& line) const;

    void packetArrived(const ProgramAudioPacket& packet, const Bytes& plaintext);
    void concealUpTo(std::uint64_t sequence, std::uint64_t presentationTime);
    void forgetHeardBlocks();
    // What was buffered is not heard: the playout paused, stopped or began anew.
    void cutBuffered();
    void sendStatus(ProgramAudioStatusPhase phase,
                    std::optional<ProgramAudioFailure> failure = std::nullopt);
    void reject(std::optional<Uuid> sessionID);
    void scheduleHealth();
    void reportHealth();
    void scheduleRemoteActions();
    void perform(const SimulatedRemoteAction& action);
    // Says `event` and marks it in the record at this instant.
    void tell(const std::string& event);
    // The same without the "sound: " of the playout's events.
    void note(const std::string& line);
    void mark(const std::string& text);
    // The output's loudest gain on either side, for the rendered level.
    double loudestGain() const;
    // The faults of this kind due now, each used once.
    std::optional<SimulatedProgramAudioFault> strike(SimulatedProgramAudioFault::Kind kind);
    ProgramAudioPlaybackHealth health();
    bool names(const DeviceID& receiverID, const Bytes& token) const;
    bool namesSession(const Uuid& sessionID, const DeviceID& receiverID, const Bytes& token) const;

    asio::io_context& context_;
    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const ControlSender sendControl_;
    const Bytes token_;
    const SimulatedReceiverClock clock_;
    const std::shared_ptr<ProgramAudioStreamGate> gate_;

    std::shared_ptr<ProgramAudioDatagramReceiver> datagrams_;
    std::shared_ptr<FramedProgramAudioReceiver> stream_;
    std::uint16_t port_ = 0;
    std::optional<ProgramAudioConfiguration> configuration_;
    ProgramAudioOutputGains gains_;
    std::optional<DistributedAudioClockMapping> mapping_;
    std::optional<Uuid> clockGeneration_;
    std::optional<Uuid> calibrationID_;
    Playout playout_ = Playout::idle;
    std::optional<std::uint64_t> firstStartAt_;
    std::optional<std::uint64_t> firstSoundAt_;
    bool remoteActionsScheduled_ = false;
    std::vector<FaultState> faults_;
    std::uint32_t concealNext_ = 0;
    std::optional<std::uint64_t> nextAudioSequence_;
    std::uint64_t lastPresentationTime_ = 0;
    double lastLeadMilliseconds_ = 0;
    double worstLatenessMilliseconds_ = 0;
    std::uint32_t peakScheduledFrames_ = 0;
    double sourcePeak_ = 0;
    Counters counters_;
    Counters playoutStart_;  // the counters when the playout started
    std::vector<Arrival> arrivals_;
    std::deque<BufferedBlock> buffered_;
    ProgramAudioPlayRecord record_;
    std::optional<SpeakerSkinGroupContext> skinContext_;
    SpeakerSkinStyle skin_ = SpeakerSkinStyle::classic;
    std::optional<SimulatedSpeakerSkin> wornSkin_;
    double playbackLevelDBFS_ = -120;
    TaskHandle healthTimer_;
    std::vector<TaskHandle> remoteTimers_;
};

}  // namespace quorvel
