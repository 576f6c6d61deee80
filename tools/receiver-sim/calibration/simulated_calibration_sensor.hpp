#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/calibration_surface_validation.hpp"
#include "core/protocol/control_message.hpp"
#include "core/protocol/display_calibration_command.hpp"
#include "core/room/reference_calibration_sensor_readiness.hpp"
#include "core/runtime/task_runner.hpp"
#include "tools/receiver-sim/calibration/simulated_calibration_fault.hpp"
#include "tools/receiver-sim/calibration/simulated_display_stage.hpp"

namespace quorvel {

// The receiver's half of a camera calibration. As the reference iPhone it
// declares itself ready (rear camera, both permissions, one camera
// configuration for its life, a built-in microphone) and answers each round
// the host begins for it with a picture of the stage: every session display
// that stands on it, seen through a seeded camera pose with a little corner
// noise, held until the phone's stability tracker calls the hold stable,
// with its configuration as evidence. Its faults refuse, stay silent, report
// another configuration or a hand that never settles.
//
// Threads: everything on `queue`.
class SimulatedCalibrationSensor : public std::enable_shared_from_this<SimulatedCalibrationSensor> {
public:
    struct Options {
        DeviceID receiver;
        std::shared_ptr<SimulatedDisplayStage> stage;
        std::vector<SimulatedCalibrationFault> faults;
        std::uint64_t seed = 1;
        // Of the corners, in image fractions.
        double cornerNoise = 0.0005;
    };
    using Sender = std::function<void(ControlMessage)>;

    static std::shared_ptr<SimulatedCalibrationSensor> create(std::shared_ptr<TaskRunner> queue,
                                                              Options options, Sender send);
    SimulatedCalibrationSensor(const SimulatedCalibrationSensor&) = delete;
    SimulatedCalibrationSensor& operator=(const SimulatedCalibrationSensor&) = delete;

    // A line for the receiver's own screen.
    std::function<void(const std::string&)> onLine;

    const ReferenceCalibrationSensorReadiness& readiness() const { return readiness_; }
    // Sends the readiness report.
    void announce();
    void handle(const DisplayCalibrationCommand& command);

    // A display's answer to the host's surface question, or none when it
    // stays silent: it accepts exactly its own surface as it shows it now.
    static std::optional<ControlMessage> surfaceAnswer(
        const CalibrationSurfaceValidation& request, const DeviceID& self,
        const std::optional<DisplayMode>& shownMode,
        const std::vector<SimulatedCalibrationFault>& faults);

private:
    struct PassKey {};

public:
    SimulatedCalibrationSensor(PassKey, std::shared_ptr<TaskRunner> queue, Options options,
                               Sender send);

private:
    void beginRound(const DisplayCalibrationCommand::BeginRound& begin);
    bool has(SimulatedCalibrationFault fault) const;
    void say(const std::string& line) const;

    const std::shared_ptr<TaskRunner> queue_;
    const Options options_;
    const Sender send_;
    ReferenceCalibrationSensorReadiness readiness_;
    std::uint64_t rounds_ = 0;
};

}  // namespace quorvel
