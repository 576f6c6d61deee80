#pragma once

#include <cstdint>

#include "core/audio/program_audio_error.hpp"
#include "core/clock/distributed_audio_clock_mapping.hpp"
#include "core/support/bytes.hpp"
#include "core/support/device_id.hpp"
#include "core/support/json_fwd.hpp"
#include "core/support/uuid.hpp"

namespace quorvel {

// The program-audio clock exchange with one receiver: the host's probe, the
// receiver's four-timestamp reply and the calibration the receiver is to
// apply. Each is bound to the receiver's program-audio session and token;
// instants are host master-clock nanoseconds, receiver instants the
// receiver's own clock.

struct ProgramAudioClockProbe {
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    Uuid clockGeneration;
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;

    // Throws ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioClockProbe&) const = default;
};

// The probe's fields returned unchanged, plus the receiver's own times.
struct ProgramAudioClockReply {
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    Uuid clockGeneration;
    std::uint64_t sequence = 0;
    std::uint64_t hostSentNanoseconds = 0;
    std::uint64_t receiverReceivedNanoseconds = 0;
    std::uint64_t receiverSentNanoseconds = 0;

    // At most 100 ms between receiving the probe and sending the reply.
    static constexpr std::uint64_t maximumProcessingNanoseconds = 100'000'000;

    // Throws ProgramAudioError(invalidConfiguration).
    void validate() const;

    bool operator==(const ProgramAudioClockReply&) const = default;
};

struct ProgramAudioClockCalibration {
    Uuid sessionID;
    DeviceID receiverID;
    Bytes audioSessionToken;
    Uuid clockGeneration;
    Uuid calibrationID;
    DistributedAudioClockMapping mapping;

    // Throws ProgramAudioError(invalidConfiguration), also in place of the
    // mapping's own error.
    void validate() const;

    bool operator==(const ProgramAudioClockCalibration&) const = default;
};

QUORVEL_JSON_DECLARE(ProgramAudioClockProbe);
QUORVEL_JSON_DECLARE(ProgramAudioClockReply);
QUORVEL_JSON_DECLARE(ProgramAudioClockCalibration);

}  // namespace quorvel
