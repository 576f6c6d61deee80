#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

// Whether receiver-side input automation is switched on: only when it is
// available and its setting reads as a "yes". Pure; any thread.
namespace quorvel::RemoteInputAutomationPolicy {

inline bool isAutomationEnabled(bool isAvailable, const std::optional<std::string>& value) {
    if (!isAvailable || !value) return false;
    std::string lowered = *value;
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on";
}

}  // namespace quorvel::RemoteInputAutomationPolicy
