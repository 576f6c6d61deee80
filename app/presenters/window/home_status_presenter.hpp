#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/readiness/connection_readiness_diagnostic.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One readiness check as the status area lists it; `key` is the check's case
// name and identifies the row.
struct ReadinessRowPresentation {
    std::string key;
    std::string symbol;
    ConnectionReadinessLevel level = ConnectionReadinessLevel::passed;
    std::string title;
    std::string detail;

    bool operator==(const ReadinessRowPresentation&) const = default;
};

// The home page's status area, until the home workspace's own sections
// take its place: the model's one-line status, the permission guidance and
// the readiness checks.
struct HomeStatusAreaPresentation {
    std::string statusMessage;
    std::string permissionGuidance;
    bool isReady = true;
    std::vector<ReadinessRowPresentation> readinessRows;

    bool operator==(const HomeStatusAreaPresentation&) const = default;
};

// Pure.
HomeStatusAreaPresentation presentHomeStatusArea(const HostWindowSnapshot& snapshot);

std::string_view readinessLevelSymbol(ConnectionReadinessLevel level);

}  // namespace quorvel
