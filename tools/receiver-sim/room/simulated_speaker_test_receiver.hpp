#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/surround/receiver_speaker_test.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"
#include "tools/receiver-sim/room/simulated_speaker_test_fault.hpp"
#include "tools/receiver-sim/room/simulated_tone_recording.hpp"

namespace quorvel {

// The receiver's half of the speaker identification test. A command passes
// the receiver's checks when it is well formed, names this receiver, is
// bound to its current audio session token and no other test holds its
// speakers; then it answers `scheduled`, counts down, answers `started`,
// plays each step's tone (into the room, when it stands in one) and answers
// `completed` with the channels it rendered once the last tone ended. A
// command it refuses is answered `rejected` with the reason. A cancel of the
// running test retracts the tones not yet begun and is answered
// `cancelled` once; a cancel of anything else is ignored.
//
// Every played tone is kept with its instant on the receiver's own clock,
// on the computer's clock as the receiver's acknowledged calibration maps
// it back, and in true time; with a WAV path each test's tones are written
// there as 48 kHz stereo from the countdown's end, with a sidecar of one
// line per tone.
//
// Threads: everything on `queue`.
class SimulatedSpeakerTestReceiver
    : public std::enable_shared_from_this<SimulatedSpeakerTestReceiver> {
public:
    static constexpr double kOutputVolume = 0.5;
    static constexpr double kSampleRateHz = kToneRecordingRateHz;

    struct Options {
        DeviceID receiver;
        // Where its tones are heard; without a room they are only recorded.
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        std::vector<SimulatedSpeakerTestFault> faults;
        // The receiver's current program-audio session token, if any.
        std::function<std::optional<Bytes>()> sessionToken;
        // One of its own clock readings on the computer's clock, through the
        // calibration it acknowledged; none without one. Absent: the room's
        // own relation between the two clocks.
        std::function<std::optional<std::uint64_t>(std::int64_t)> hostTimeOfReceiverTime;
        std::optional<std::filesystem::path> wavPath;
    };
    struct PlayedTone {
        ReceiverSpeakerTestChannel channel = ReceiverSpeakerTestChannel::center;
        double frequencyHz = 0;
        std::uint64_t durationMilliseconds = 0;
        double peakDBFS = 0;
        std::int64_t receiverNanoseconds = 0;
        std::optional<std::uint64_t> hostNanoseconds;
        std::uint64_t trueNanoseconds = 0;
        bool operator==(const PlayedTone&) const = default;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedSpeakerTestReceiver> create(std::shared_ptr<TaskRunner> queue,
                                                                Options options, Sender send);
    SimulatedSpeakerTestReceiver(const SimulatedSpeakerTestReceiver&) = delete;
    SimulatedSpeakerTestReceiver& operator=(const SimulatedSpeakerTestReceiver&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;

    void handle(const ReceiverSpeakerTestControl& control);
    // Drops the running test without a word (the host has gone).
    void stop();
    // The tones of the latest test that played any.
    const std::vector<PlayedTone>& tones() const { return tones_; }

    // Writes `tones` as the test's WAV and `path` + ".tones"
    // (writeRecordedTones).
    static std::error_code writeTones(const std::filesystem::path& path,
                                      const std::vector<PlayedTone>& tones);

private:
    struct Running {
        ReceiverSpeakerTestCommand command;
        // When the countdown ends: the tones are placed from this instant,
        // however late a busy machine runs the timer that starts them.
        std::uint64_t origin = 0;
        std::vector<TaskHandle> timers;
        // Room sample times of the tones handed to the room.
        std::vector<std::int64_t> emissions;
    };

    SimulatedSpeakerTestReceiver(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void start(const ReceiverSpeakerTestCommand& command);
    void accept(const ReceiverSpeakerTestCommand& command);
    void begin();
    void finish();
    void cancel(const ReceiverSpeakerTestControl::Cancel& cancel);
    void drop();
    void report(const ReceiverSpeakerTestCommand& command, ReceiverSpeakerTestPhase phase,
                std::optional<ReceiverSpeakerTestFailure> failure = std::nullopt,
                std::vector<ReceiverSpeakerTestChannel> rendered = {});
    bool has(SimulatedSpeakerTestFault::Kind kind) const;
    double faultMilliseconds(SimulatedSpeakerTestFault::Kind kind) const;
    // True time (room time) to the receiver's clock and its clock to the
    // computer's.
    std::int64_t receiverTime(std::uint64_t trueTime) const;
    std::optional<std::uint64_t> hostTime(std::int64_t receiverTime) const;
    std::uint64_t now() const;
    void say(const std::string& line) const;
    template <class Task>
    TaskHandle after(std::chrono::nanoseconds delay, Task task);

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    std::optional<Running> running_;
    std::vector<TaskHandle> lateStarts_;
    std::vector<PlayedTone> tones_;
};

}  // namespace quorvel
