#pragma once

#include <chrono>
#include <optional>

#include "core/support/enum_names.hpp"

namespace quorvel {

// After how long an active connection is ended. Coded as its case name.
enum class ActiveConnectionTimeout { disabled, oneHour, oneDay };

QUORVEL_ENUM_NAMES(ActiveConnectionTimeout, "disabled", "oneHour", "oneDay");

// Seconds, or absent for disabled.
std::optional<double> interval(ActiveConnectionTimeout timeout);
// The moment the connection must end, or absent for disabled.
std::optional<std::chrono::system_clock::time_point> deadline(
    ActiveConnectionTimeout timeout, std::chrono::system_clock::time_point activeSince);

}  // namespace quorvel
