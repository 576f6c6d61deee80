#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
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
#include "transport/audio/framed_program_audio_receiver.hpp"
#include "transport/audio/program_audio_datagram_receiver.hpp"

namespace quorvel {

// The simulated receiver's program-audio channel. Both receivers share one
// port number (UDP on a free port, TCP on 127.0.0.1 at the same number) and
// are announced in programAudioReady with a fresh 16-byte token. Every
// control is validated and must name this receiver and its token; probes are
// answered on the receiver's own clock (the queue's monotonic time shifted by
// an offset and running fast or slow by a drift), a calibration is applied
// and acknowledged with a `synchronized` status. Packets must carry the
// configured stream id and open with the session's key before they count;
// each audio block is placed on the receiver's clock through the applied
// calibration: played when it arrives before its instant, late otherwise,
// concealed when it never arrives. While playing, health goes out every
// interval. All state lives on `queue`; control messages leave through
// `sendControl`.
class SimulatedProgramAudioReceiver
    : public std::enable_shared_from_this<SimulatedProgramAudioReceiver> {
public:
    struct Options {
        DeviceID receiver;
        SymmetricKey audioKey;                         // the pairing's host-to-receiver audio key
        std::string expectedRemoteHost = "127.0.0.1";  // the control peer's host
        std::string datagramBindAddress = "127.0.0.1";
        double clockOffsetMilliseconds = 0;
        double clockDriftPartsPerMillion = 0;
        std::chrono::nanoseconds healthInterval = std::chrono::seconds(1);
    };
    struct Arrival {
        std::uint64_t sequence = 0;
        std::uint8_t flags = 0;
        std::uint64_t presentationTimeNanoseconds = 0;
        std::uint16_t frameCount = 0;
    };
    struct Counters {
        std::uint64_t packets = 0;  // opened and in the window
        std::uint64_t played = 0;
        std::uint64_t late = 0;
        std::uint64_t concealed = 0;
        std::uint64_t unsynchronized = 0;  // arrived before any calibration
        std::uint64_t reordered = 0;
        std::uint64_t duplicates = 0;
        std::uint64_t tooOld = 0;
        std::uint64_t refusedControls = 0;
        std::uint64_t statusesSent = 0;
    };
    using ControlSender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedProgramAudioReceiver> create(asio::io_context& context,
                                                                 std::shared_ptr<TaskRunner> queue,
                                                                 Options options,
                                                                 ControlSender sendControl);
    ~SimulatedProgramAudioReceiver();

    // Opens both receivers and sends programAudioReady. Fails with a socket error.
    std::error_code start();
    void stop();
    // A control message from the host; any thread.
    void handleControlMessage(const ControlMessage& message);

    // The receiver's clock at a true monotonic instant, and now. Any thread.
    std::uint64_t receiverTime(std::uint64_t monotonicNanoseconds) const;
    std::uint64_t receiverNow() const { return receiverTime(queue_->now()); }
    std::uint64_t monotonicNow() const { return queue_->now(); }
    // Runs `task` on the queue, where the accessors below may be read.
    void runOnQueue(std::function<void()> task) { queue_->post(std::move(task)); }

    // On the queue.
    std::uint16_t audioPort() const { return port_; }
    const Bytes& audioSessionToken() const { return token_; }
    const Counters& counters() const { return counters_; }
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    const ProgramAudioPlayRecord& record() const { return record_; }
    const std::optional<DistributedAudioClockMapping>& appliedMapping() const { return mapping_; }

private:
    SimulatedProgramAudioReceiver(asio::io_context& context, std::shared_ptr<TaskRunner> queue,
                                  Options options, ControlSender sendControl);

    void controlArrived(const ControlMessage& message);
    void apply(const ProgramAudioControl& control);
    void packetArrived(const ProgramAudioPacket& packet, const Bytes& plaintext);
    void concealUpTo(std::uint64_t sequence, std::uint64_t presentationTime);
    void sendStatus(ProgramAudioStatusPhase phase,
                    std::optional<ProgramAudioFailure> failure = std::nullopt);
    void scheduleHealth();
    ProgramAudioPlaybackHealth health() const;
    bool names(const DeviceID& receiverID, const Bytes& token) const;

    asio::io_context& context_;
    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const ControlSender sendControl_;
    const Bytes token_;
    const std::uint64_t clockAnchor_;
    const std::shared_ptr<ProgramAudioStreamGate> gate_;

    std::shared_ptr<ProgramAudioDatagramReceiver> datagrams_;
    std::shared_ptr<FramedProgramAudioReceiver> stream_;
    std::uint16_t port_ = 0;
    std::optional<ProgramAudioConfiguration> configuration_;
    std::optional<DistributedAudioClockMapping> mapping_;
    std::optional<Uuid> clockGeneration_;
    std::optional<Uuid> calibrationID_;
    ProgramAudioStatusPhase phase_ = ProgramAudioStatusPhase::ready;
    std::optional<std::uint64_t> nextAudioSequence_;
    std::uint64_t lastPresentationTime_ = 0;
    Counters counters_;
    std::vector<Arrival> arrivals_;
    ProgramAudioPlayRecord record_;
    TaskHandle healthTimer_;
};

}  // namespace quorvel
