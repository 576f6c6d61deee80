#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol/control_message.hpp"
#include "core/room/room_acoustic_measurement_analyzer.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/room/simulated_room.hpp"

namespace quorvel {

// The measuring iPhone of a room measurement, in the simulated room. On
// `prepare` it checks the request (its own, in a session, nothing else
// measuring, and bound to its run: the first request of a run fixes the
// run's binding token, and a later one of the same run with another token
// is refused), asks its user and reports ready. On the start it
// converts the host instant to its own clock, records from half a second
// before the target over the request's capture duration, reports
// `measuring`, then `analyzing` once the capture has ended, analyses its
// recording on the device (the recording is wiped there) and reports
// `completed` with the numbers-only report. A cancel of the running
// measurement is answered once.
//
// Until the device clock is served here, a start's host instant is
// converted with the room's own relation between the two clocks.
//
// Threads: everything on `queue`.
class SimulatedRoomMeasuringReceiver
    : public std::enable_shared_from_this<SimulatedRoomMeasuringReceiver> {
public:
    // How long the recording runs before the scheduled emission.
    static constexpr std::chrono::milliseconds kLeadIn{500};

    // How the phone misbehaves.
    struct Faults {
        bool deny = false;                        // its user refuses (rejected)
        bool noMicrophonePermission = false;      // the microphone is not allowed
        bool busy = false;                        // its audio is in use elsewhere
        bool bluetoothRoute = false;              // its input is a Bluetooth headset
        bool nanReport = false;                   // the report carries NaN as its delay
        bool otherPlacementRevision = false;      // the report names the next placement
        std::chrono::milliseconds lateReport{0};  // the report comes this late
    };

    struct Options {
        DeviceID receiver;
        std::shared_ptr<SimulatedRoom> room;
        SimulatedRoom::DeviceIndex device = 0;
        Faults faults;
        // Whether a host session has it serving as the calibration sensor:
        // without one it measures for nobody.
        std::function<bool()> inSession;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedRoomMeasuringReceiver> create(std::shared_ptr<TaskRunner> queue,
                                                                  Options options, Sender send);
    SimulatedRoomMeasuringReceiver(const SimulatedRoomMeasuringReceiver&) = delete;
    SimulatedRoomMeasuringReceiver& operator=(const SimulatedRoomMeasuringReceiver&) = delete;

    // A line for the phone's own screen.
    std::function<void(const std::string&)> onLine;

    void handle(const RoomAcousticMeasurementControl& control);
    // Drops the running measurement without a word (the host has gone).
    void stop();

private:
    enum class Step { ready, scheduled, measuring };
    struct Attempt {
        RoomAcousticMeasurementRequest request;
        Step step = Step::ready;
        std::int64_t captureStartSample = 0;
        std::size_t captureSamples = 0;
        std::int64_t emissionIndex = 0;
        std::vector<TaskHandle> timers;
    };

    SimulatedRoomMeasuringReceiver(std::shared_ptr<TaskRunner> queue, Options options, Sender send);

    void prepare(const RoomAcousticMeasurementRequest& request);
    void startAt(const RoomAcousticMeasurementStart& start);
    void cancel(const RoomAcousticMeasurementControl::Cancel& cancel);
    void finishCapture();
    void report(const Uuid& session, const Uuid& challenge, RoomAcousticMeasurementPhase phase,
                std::optional<RoomAcousticMeasurementFailure> failure = std::nullopt);
    // Reports the failure and forgets the measurement.
    void fail(RoomAcousticMeasurementPhase phase, RoomAcousticMeasurementFailure failure);
    void drop();
    void say(const std::string& line) const;
    template <class Task>
    TaskHandle after(std::chrono::nanoseconds delay, Task task);

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    RoomAcousticMeasurementAnalyzer analyzer_;
    std::optional<Attempt> attempt_;
    // The run whose request it took last, and that run's binding token.
    std::optional<std::pair<Uuid, Bytes>> run_;
};

}  // namespace quorvel
