#pragma once

#include <cstdint>
#include <functional>

#include "core/support/case_error.hpp"
#include "core/support/enum_names.hpp"

namespace quorvel {

enum class MasterMediaClockErrorCase { invalidLeadTime, timeOverflow };

QUORVEL_ENUM_NAMES(MasterMediaClockErrorCase, "invalidLeadTime", "timeOverflow");

using MasterMediaClockError = CaseError<MasterMediaClockErrorCase>;

// The host's source of "now" for media timing (the uptime clock in
// nanoseconds, injected so tests choose it) and of future presentation
// instants. Read on the host model's main actor.
struct MasterMediaClock {
    std::function<std::uint64_t()> nowProvider;

    // now + ⌈lead × 10⁶⌉ ns for a lead of 0 to 60,000 ms. The clock is read only
    // once the lead is accepted. Throws MasterMediaClockError.
    std::uint64_t presentationTime(double leadMilliseconds) const;
};

}  // namespace quorvel
