#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/acoustic/acoustic_calibration_messages.hpp"
#include "core/acoustic/acoustic_chirp_detector.hpp"
#include "core/protocol/control_message.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_clock_binding.hpp"
#include "tools/receiver-sim/room/simulated_ranging_fault.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The receiver's half of a two-device chirp measurement, in the simulated
// room. On `prepare` it checks the request (its own, bound to its current
// audio session, nothing else measuring), asks its user and reports ready;
// a ready request that gets no start within 35 s is dropped. On the start
// it converts the host instant to its own clock, refuses one already past
// or more than 5 s ahead, records from the target less its emission offset,
// plays its own chirp at the emission offset (its index is known, never
// detected) and, once the capture has ended, finds the other device's chirp
// inside the detection window and reports the interval between the two
// with its clock and its reported latencies. A cancel of the running
// attempt is answered once.
//
// A start must be bound to the device-clock calibration the receiver
// acknowledged last (another session, generation or calibration fails), and
// its host instant is converted through that calibration; a host that runs
// no device clock with the receiver gets the room's own
// relation between the two clocks.
//
// Threads: everything on `queue`.
class SimulatedRangingReceiver : public std::enable_shared_from_this<SimulatedRangingReceiver> {
public:
    static constexpr std::chrono::seconds kStartDeadline{35};

    struct Options {
        DeviceID receiver;
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        std::vector<SimulatedRangingFault> faults;
        // The receiver's current program-audio session token, if any: a
        // request must be bound to it.
        std::function<std::optional<Bytes>()> sessionToken;
        SimulatedClockBindingSource clockBinding;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedRangingReceiver> create(std::shared_ptr<TaskRunner> queue,
                                                            Options options, Sender send);
    SimulatedRangingReceiver(const SimulatedRangingReceiver&) = delete;
    SimulatedRangingReceiver& operator=(const SimulatedRangingReceiver&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;

    void handle(const AcousticCalibrationControl& control);
    // Drops the running attempt without a word (the host has gone).
    void stop();

private:
    enum class Step { ready, scheduled, measuring };
    struct Attempt {
        AcousticCalibrationRequest request;
        Step step = Step::ready;
        std::int64_t captureStartSample = 0;
        std::size_t captureSamples = 0;
        std::int64_t emissionIndex = 0;
        std::vector<TaskHandle> timers;
        // The calibration the start was bound to, when the host runs a
        // device clock.
        SimulatedClockState clock;
    };

    SimulatedRangingReceiver(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void prepare(const AcousticCalibrationRequest& request);
    void startAt(const AcousticCalibrationStart& start);
    void cancel(const AcousticCalibrationControl::Cancel& cancel);
    void finishCapture();
    void report(const Uuid& session, const Uuid& challenge, AcousticCalibrationPhase phase,
                std::optional<AcousticCalibrationFailure> failure = std::nullopt);
    // Reports the failure and forgets the attempt.
    void fail(AcousticCalibrationPhase phase, AcousticCalibrationFailure failure);
    void drop();
    bool has(SimulatedRangingFault::Kind kind) const;
    double faultMilliseconds(SimulatedRangingFault::Kind kind) const;
    void say(const std::string& line) const;
    template <class Task>
    TaskHandle after(std::chrono::nanoseconds delay, Task task);

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    AcousticChirpDetector detector_;
    std::optional<Attempt> attempt_;
};

}  // namespace quorvel
