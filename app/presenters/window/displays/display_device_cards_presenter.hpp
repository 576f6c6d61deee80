#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/presenters/window/displays/speaker_role_control_presenter.hpp"
#include "app/presenters/window/home/connected_devices_presenter.hpp"
#include "app/presenters/window/window_controls.hpp"

namespace quorvel {

struct HostWindowSnapshot;

// One receiver display's card, identified by the display.
struct DisplayDeviceCardPresentation {
    DeviceID id;
    std::string symbol;
    std::string name;
    // "2732×2048 · 120 Hz" and "자동 상한 · 2732px · 120 Hz · HEVC".
    std::string modeLine;
    std::string capLine;
    std::string capToolTip;
    ChipPresentation badge;
    ButtonPresentation cursor;
    ButtonPresentation sendWindow;
    SpeakerRoleControlPresentation speakerRole;
    ButtonPresentation presentation;
    MenuPresentation brightness;
    MenuPresentation quality;
    std::optional<LabelPresentation> mirroredNote;
    MenuPresentation more;
    std::string status;

    bool operator==(const DisplayDeviceCardPresentation&) const = default;
};

// The display cards section of the displays page and of the control
// center's displays page.
struct DisplayDeviceCardsPresentation {
    std::string title;
    std::string caption;
    bool empty = true;
    std::string emptyTitle;
    std::string emptySymbol;
    std::string emptyDescription;
    std::vector<DisplayDeviceCardPresentation> cards;

    bool operator==(const DisplayDeviceCardsPresentation&) const = default;
};

namespace DisplayDeviceCardTexts {
inline constexpr double brightnessOptions[] = {0.5, 0.7, 0.85, 1.0};
inline constexpr StreamQualityProfile qualityOptions[] = {
    StreamQualityProfile::automatic, StreamQualityProfile::lowLatency,
    StreamQualityProfile::balanced, StreamQualityProfile::quality};
}  // namespace DisplayDeviceCardTexts

// Pure.
DisplayDeviceCardsPresentation presentDisplayDeviceCards(const HostWindowSnapshot& snapshot);

}  // namespace quorvel
