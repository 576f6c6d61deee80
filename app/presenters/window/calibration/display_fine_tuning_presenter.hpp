#pragma once

#include <string>
#include <vector>

#include "app/presenters/window/displays/speaker_role_control_presenter.hpp"
#include "app/presenters/window/sound/speaker_channel_cards_presenter.hpp"
#include "core/layout/display_mode_catalog.hpp"

namespace quorvel {

struct ConnectedDisplaySummary;
struct HostWindowSnapshot;

// One fine-tuning card per connected receiver display at the end of the
// calibration panel: the header with the disconnect, the control row with
// the presentation button and the three menus (mode and quality, colour,
// position), and the display's speaker-role control. Check marks compare exactly: a stored 0.6
// reads 60% and checks nothing. Pure; main actor.
struct DisplayFineTuningCardPresentation {
    DeviceID id;
    std::string headerSymbol;
    std::string name;
    // "화면 확장 · 2732×2048 · 60 Hz · STATUS"; the status is its tip.
    std::string infoLine;
    std::string infoToolTip;
    ButtonPresentation disconnect;
    ButtonPresentation presentation;
    MenuPresentation modeMenu;
    MenuPresentation colourMenu;
    MenuPresentation positionMenu;
    // Row 3: the display's speaker role, named "host.connected-display.…".
    SpeakerRoleControlPresentation speakerRole;

    bool operator==(const DisplayFineTuningCardPresentation&) const = default;
};

std::vector<DisplayFineTuningCardPresentation> presentDisplayFineTuningCards(
    const HostWindowSnapshot& snapshot);
DisplayFineTuningCardPresentation presentDisplayFineTuningCard(
    const HostWindowSnapshot& snapshot, const ConnectedDisplaySummary& display);

// "고선명 HiDPI · 작업 공간 1366×1024 · 출력 2732×2048 · HiDPI · 60 Hz".
std::string menuTitle(const DisplayModeOption& option);

}  // namespace quorvel
