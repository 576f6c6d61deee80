#pragma once

#include <cstdint>
#include <optional>

#include "app/model/host_state_publisher.hpp"
#include "app/model/seams/ambience_maintenance_seam.hpp"
#include "core/runtime/clock.hpp"

namespace quorvel {

// When the periodic ambience check may run. With the setting on, every start
// hands the check to the acoustic orchestration (`seam`) with the time from
// which it counts, taken at the first start and kept until a stop; while the
// host does not run the check is disarmed and the status says it waits for
// the start. Main actor only.
class AmbienceMaintenanceSchedule {
public:
    AmbienceMaintenanceSchedule(const Clock& clock, HostStatePublisher& publisher,
                                AmbienceMaintenanceSeam& seam);
    AmbienceMaintenanceSchedule(const AmbienceMaintenanceSchedule&) = delete;
    AmbienceMaintenanceSchedule& operator=(const AmbienceMaintenanceSchedule&) = delete;

    // Arms, re-evaluates or disarms the check for the published setting and
    // running state; the last step of a start.
    void schedule();
    // A stop: disarms the check, forgets its times and, with the setting on,
    // says that a restart resumes it.
    void stop();

    const std::optional<std::uint64_t>& enabledAtNanoseconds() const { return enabledAt_; }

private:
    const Clock& clock_;
    HostStatePublisher& publisher_;
    AmbienceMaintenanceSeam& seam_;
    std::optional<std::uint64_t> enabledAt_;
};

}  // namespace quorvel
