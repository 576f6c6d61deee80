#pragma once

#include <cstdint>

namespace quorvel {

// The periodic ambience check of the acoustic calibration orchestration: it
// evaluates the room, may start an automatic measurement, publishes its own
// status and arms its next turn (every 30 minutes by default). The model core
// decides only when it may run. Main actor only.
class AmbienceMaintenanceSeam {
public:
    virtual ~AmbienceMaintenanceSeam() = default;

    // Evaluates now and arms the next turn; `enabledAtNanoseconds` is the host
    // uptime from which the maintenance counts.
    virtual void evaluate(std::uint64_t enabledAtNanoseconds) = 0;
    // Drops the armed next turn.
    virtual void disarm() = 0;
    // Drops the armed next turn and forgets when the last check completed.
    virtual void reset() = 0;
};

// Until the acoustic orchestration exists there is no check to run and no turn
// to arm: every call does nothing, and the model core's own status texts are
// all the user sees.
class NullAmbienceMaintenanceSeam final : public AmbienceMaintenanceSeam {
public:
    void evaluate(std::uint64_t) override {}
    void disarm() override {}
    void reset() override {}
};

}  // namespace quorvel
