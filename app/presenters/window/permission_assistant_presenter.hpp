#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/presenters/window/window_controls.hpp"
#include "core/readiness/host_permission_setup_planner.hpp"

namespace quorvel {

struct HostWindowSnapshot;

namespace PermissionAssistantTexts {
inline constexpr std::string_view identifier = "host.permission-assistant";
inline constexpr std::string_view continueIdentifier = "host.permission-assistant.continue";
inline constexpr std::string_view title = "Brelvane 권한 설정";
inline constexpr std::string_view note =
    "Linux 보안상 앱이 권한 스위치를 대신 켤 수는 없습니다. 아래 버튼을 누르면 지금 필요한 항목의 "
    "정확한 설정 화면을 바로 엽니다.";
inline constexpr std::string_view later = "나중에";
inline constexpr int width = 560;
// The window behind it is dimmed with black at this opacity.
inline constexpr double dimOpacity = 0.2;
// The card comes and goes with a fade from this scale; a step change eases
// out over this long.
inline constexpr double enterScale = 0.98;
inline constexpr int stepChangeMilliseconds = 160;
}  // namespace PermissionAssistantTexts

// One of the three permission rows.
struct PermissionAssistantRow {
    std::string title;
    std::string symbol;
    ColourRole colour = ColourRole::green;
    std::string subtitle;

    bool operator==(const PermissionAssistantRow&) const = default;
};

// The assistant for the model's current step: its tile, title, text and
// action, and the three permission rows.
struct PermissionAssistantPresentation {
    HostPermissionSetupStep step = HostPermissionSetupStep::complete;
    std::string symbol;
    ColourRole colour = ColourRole::green;
    std::string stepTitle;
    std::string stepText;
    std::string actionTitle;
    std::vector<PermissionAssistantRow> rows;

    bool operator==(const PermissionAssistantPresentation&) const = default;
};

// Pure.
PermissionAssistantPresentation presentPermissionAssistant(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
