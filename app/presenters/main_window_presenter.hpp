#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/host_shell_snapshot.hpp"

namespace quorvel {

// One readiness check as the window's status area lists it; `key` is the
// check's case name and identifies the row.
struct ReadinessRowPresentation {
    std::string key;
    std::string symbol;
    ConnectionReadinessLevel level = ConnectionReadinessLevel::passed;
    std::string title;
    std::string detail;

    bool operator==(const ReadinessRowPresentation&) const = default;
};

// The main window's status area: the model's one-line status, the permission
// guidance and the readiness checks.
struct MainWindowPresentation {
    std::string statusMessage;
    std::string permissionGuidance;
    bool isReady = true;
    std::vector<ReadinessRowPresentation> readinessRows;

    bool operator==(const MainWindowPresentation&) const = default;
};

namespace MainWindowTexts {
inline constexpr std::string_view identifier = "brelvane.host.main";
inline constexpr std::string_view title = "Brelvane";
inline constexpr int defaultWidth = 1120;
inline constexpr int defaultHeight = 760;
inline constexpr int minimumWidth = 940;
inline constexpr int minimumHeight = 640;
}  // namespace MainWindowTexts

// Pure.
MainWindowPresentation presentMainWindow(const HostShellSnapshot& model);

std::string_view readinessLevelSymbol(ConnectionReadinessLevel level);

}  // namespace quorvel
