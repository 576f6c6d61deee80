#pragma once

#include <cstdint>
#include <variant>

#include "core/clock/device_clock_message_error.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

// The control-channel payloads of the device clock, the common clock the host
// keeps with a receiver for its acoustic flows: probe, reply, calibration,
// acknowledgement and stop. Plain values; validate() only checks (never
// repairs) and is safe on any thread.

namespace quorvel {

namespace DeviceClockMessageLimits {
// The longest a receiver may take between receiving a probe and replying.
inline constexpr std::uint64_t maximumReceiverProcessingNanoseconds = 100'000'000;
}  // namespace DeviceClockMessageLimits

struct DeviceClockProbe {
    Uuid sessionID;
    DeviceID receiverID;
    Uuid generation;
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;

    void validate() const;  // throws DeviceClockMessageError
    bool operator==(const DeviceClockProbe&) const = default;
};

struct DeviceClockReply {
    Uuid sessionID;
    DeviceID receiverID;
    Uuid generation;
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;
    std::uint64_t receiverReceivedNanoseconds = 0;
    std::uint64_t receiverSentNanoseconds = 0;

    void validate() const;  // throws DeviceClockMessageError
    bool operator==(const DeviceClockReply&) const = default;
};

struct DeviceClockCalibration {
    Uuid sessionID;
    DeviceID receiverID;
    Uuid generation;
    Uuid calibrationID;
    DistributedAudioClockMapping mapping;

    void validate() const;  // throws DeviceClockMessageError
    bool operator==(const DeviceClockCalibration&) const = default;
};

struct DeviceClockAcknowledgement {
    Uuid sessionID;
    DeviceID receiverID;
    Uuid generation;
    Uuid calibrationID;

    void validate() const;  // throws DeviceClockMessageError
    bool operator==(const DeviceClockAcknowledgement&) const = default;
};

// Host-to-receiver device-clock command: {"probe": {"_0": …}},
// {"calibration": {"_0": …}} or {"stop": {"sessionID", "receiverID", "generation"}}.
struct DeviceClockControl {
    struct Probe {
        DeviceClockProbe probe;
        bool operator==(const Probe&) const = default;
    };
    struct Calibration {
        DeviceClockCalibration calibration;
        bool operator==(const Calibration&) const = default;
    };
    struct Stop {
        Uuid sessionID;
        DeviceID receiverID;
        Uuid generation;
        bool operator==(const Stop&) const = default;
    };
    using Case = std::variant<Probe, Calibration, Stop>;
    Case value;

    static DeviceClockControl probe(DeviceClockProbe probe) { return {Probe{std::move(probe)}}; }
    static DeviceClockControl calibration(DeviceClockCalibration calibration) {
        return {Calibration{std::move(calibration)}};
    }
    static DeviceClockControl stop(Uuid sessionID, DeviceID receiverID, Uuid generation) {
        return {Stop{sessionID, receiverID, generation}};
    }

    void validate() const;  // throws DeviceClockMessageError
    bool operator==(const DeviceClockControl&) const = default;
};

QUORVEL_JSON_DECLARE(DeviceClockProbe);
QUORVEL_JSON_DECLARE(DeviceClockReply);
QUORVEL_JSON_DECLARE(DeviceClockCalibration);
QUORVEL_JSON_DECLARE(DeviceClockAcknowledgement);
QUORVEL_JSON_DECLARE(DeviceClockControl);

}  // namespace quorvel
