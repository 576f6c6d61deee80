/*
 * Builds one fine-tuning card per connected display, with its header, its buttons, three menus and
 * the speaker role control. The small helpers at the top make menu items: some just show a value,
 * the others carry a command bound to the display's id. The card reads the display's own summary
 * for current values, the snapshot's audio part for the available modes, and the control center
 * nodes for the speaker role. Mirroring changes the header symbol and the presentation button, and
 * disables the mode and position menus. Nothing is applied here.
 */
#include "app/presenters/window/calibration/display_fine_tuning_presenter.hpp"

#include <array>

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/window/calibration/camera_calibration_presenter.hpp"
#include "app/presenters/window/displays/speaker_role_control_presenter.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

namespace {

using SoundCommand::AppearanceStep;

// The order here is the order in the menu. The sizes of these arrays are written out, so a new
// entry needs a new count, and a count larger than the list would add zero-valued entries.
constexpr std::array<StreamQualityProfile, 4> kQualityCaps = {
    StreamQualityProfile::automatic, StreamQualityProfile::lowLatency,
    StreamQualityProfile::balanced, StreamQualityProfile::quality};
constexpr std::array<double, 4> kPanelBrightnessOptions = {0.5, 0.7, 0.85, 1.0};
constexpr std::array<DisplayEdge, 4> kPlacementOptions = {DisplayEdge::left, DisplayEdge::right,
                                                          DisplayEdge::above, DisplayEdge::below};

// Names the preset alone; menuTitle adds the sizes, scale and refresh rate. The empty string after
// the switch is for a value outside the listed cases.
std::string_view presetTitle(DisplayModePreset preset) {
    switch (preset) {
        case DisplayModePreset::native:
            return "고선명 HiDPI";
        case DisplayModePreset::recommended:
            return "넓은 작업 공간 (권장)";
        case DisplayModePreset::largerText:
            return "큰 글자";
    }
    return "";
}

// Used both for the position menu's own symbol, from the display's current edge, and for the
// entries that move it to an edge.
std::string_view edgeSymbol(DisplayEdge edge) {
    switch (edge) {
        case DisplayEdge::left:
            return "rectangle.lefthalf.inset.filled";
        case DisplayEdge::right:
            return "rectangle.righthalf.inset.filled";
        case DisplayEdge::above:
            return "rectangle.tophalf.inset.filled";
        case DisplayEdge::below:
            return "rectangle.bottomhalf.inset.filled";
    }
    return "";
}

// Marks the current choice in a list of alternatives by its symbol: a filled check mark for the
// chosen entry and an empty circle for the others.
const char* check(bool checked) {
    return checked ? "checkmark.circle.fill" : "circle";
}

// A line that shows a value and does nothing: it has no command and is disabled, so it cannot be
// chosen.
MenuItemPresentation readOut(std::string text, bool dividerBefore = false) {
    MenuItemPresentation item{std::move(text), "", std::nullopt};
    item.enabled = false;
    item.dividerBefore = dividerBefore;
    return item;
}

// An entry that can be chosen. The divider flag belongs to the entry below the line, so a new
// group is started by passing true for its first entry.
MenuItemPresentation item(std::string text, std::string symbol, HostWindowCommand command,
                          bool dividerBefore = false) {
    MenuItemPresentation out{std::move(text), std::move(symbol), std::move(command)};
    out.dividerBefore = dividerBefore;
    return out;
}

// Puts the shared minus sign between the two parts, so the lowering entries use the same
// character: "대비 " and "5%" become one label with the sign in between.
std::string minus(std::string_view before, std::string_view after) {
    return std::string(before) + kMinusSign + std::string(after);
}

// Lists the current values first, then the picture steps, the panel brightness choices, the white
// point steps and the reset. The entries work on the display whose id they carry.
MenuPresentation colourMenu(const ConnectedDisplaySummary& display) {
    const DisplayAppearanceConfiguration& look = display.appearance;
    const DeviceID& id = display.id;
    // The command names a step and not an amount. The 5% and 250 K in the labels below are plain
    // text, so they must be changed together with the code that carries out the step.
    const auto step = [&](AppearanceStep s) { return SoundCommand::StepDisplayAppearance{s, id}; };
    MenuPresentation menu;
    menu.text = "색상 보정";
    menu.symbol = "circle.lefthalf.filled";
    menu.items.push_back(readOut("영상 밝기 " + signedPercentText(look.brightness) + " · 대비 " +
                                 percentText(look.contrast)));
    menu.items.push_back(readOut("채도 " + percentText(look.saturation) + " · " +
                                 integerText(look.whitePointKelvin) + " K"));
    // An unset panel brightness means the device keeps its own setting, which is different from a
    // value of 0. The value is dereferenced just in the branch where it exists.
    menu.items.push_back(
        readOut(look.panelBrightness
                    ? "iPad 패널 밝기 " + percentText(*look.panelBrightness) + " · 종료 시 복원"
                    : "iPad 패널 밝기 · 기기 설정 유지"));
    menu.items.push_back(item("영상만 밝게 +5%", "", step(AppearanceStep::brighten), true));
    menu.items.push_back(item(minus("영상만 어둡게 ", "5%"), "", step(AppearanceStep::dim)));
    menu.items.push_back(item("대비 +5%", "", step(AppearanceStep::increaseContrast)));
    menu.items.push_back(item(minus("대비 ", "5%"), "", step(AppearanceStep::decreaseContrast)));
    menu.items.push_back(item("채도 +5%", "", step(AppearanceStep::increaseSaturation)));
    menu.items.push_back(item(minus("채도 ", "5%"), "", step(AppearanceStep::decreaseSaturation)));
    // Sends nullopt to hand the brightness back to the device. It is checked when no value is
    // stored, so at most one of the five brightness entries is checked; with 0.6 stored, none is.
    menu.items.push_back(item("기기 밝기 그대로", check(!look.panelBrightness),
                              SoundCommand::SetDisplayPanelBrightness{std::nullopt, id}, true));
    for (double option : kPanelBrightnessOptions) {
        // Exact comparison on purpose: a value set elsewhere checks nothing.
        menu.items.push_back(item("iPad 패널 " + percentText(option),
                                  check(look.panelBrightness && *look.panelBrightness == option),
                                  SoundCommand::SetDisplayPanelBrightness{option, id}));
    }
    menu.items.push_back(
        item(minus("더 따뜻하게 ", "250 K"), "", step(AppearanceStep::warmWhitePoint), true));
    menu.items.push_back(item("더 차갑게 +250 K", "", step(AppearanceStep::coolWhitePoint)));
    // Has a divider of its own, which sets it apart from the single steps because it resets every
    // correction at once.
    menu.items.push_back(item("화면 보정 모두 초기화", "", step(AppearanceStep::reset), true));
    return menu;
}

}  // namespace

// Joins the preset's name, the logical size, the pixel size, the scale and the refresh rate. A
// logical scale of 2.0 reads "HiDPI" and exactly 1.0 reads "표준". The cast drops any fraction of
// the rate, so 59.94 would read 59 Hz.
std::string menuTitle(const DisplayModeOption& option) {
    const DisplayMode& mode = option.mode;
    return std::string(presetTitle(option.preset)) + " · 작업 공간 " +
           sizeText(mode.logicalWidth(), mode.logicalHeight()) + " · 출력 " +
           sizeText(mode.pixelWidth, mode.pixelHeight) + " · " +
           (mode.logicalScale > 1.0 ? "HiDPI" : "표준") + " · " +
           integerText(static_cast<std::int64_t>(mode.refreshRate)) + " Hz";
}

// Fills the card from top to bottom. The mirrored flag is worked out once and used for the header,
// the presentation button and the two menus, so they cannot disagree.
DisplayFineTuningCardPresentation presentDisplayFineTuningCard(
    const HostWindowSnapshot& snapshot, const ConnectedDisplaySummary& display) {
    const bool mirrored = display.presentationMode == DisplayPresentationMode::mirrored;
    const DeviceID& id = display.id;
    DisplayFineTuningCardPresentation out;
    out.id = id;
    out.headerSymbol = mirrored ? "rectangle.on.rectangle" : "rectangle.connected.to.line.below";
    out.name = display.name;
    out.infoLine = std::string(title(display.presentationMode)) + " · " +
                   sizeText(display.mode.pixelWidth, display.mode.pixelHeight) + " · " +
                   integerText(static_cast<std::int64_t>(display.mode.refreshRate)) + " Hz · " +
                   display.status;
    // Repeats the status, the last part of the info line, so it can be read in full if the line is
    // cut short.
    out.infoToolTip = display.status;
    // This request and the mirror request below carry the whole display summary, while the other
    // commands carry its id.
    out.disconnect =
        labelledButton("", "", "xmark.circle", SoundCommand::RequestDisplayDisconnect{display},
                       ButtonStyle::destructive);
    // The button has a symbol and no text, so the accessible name and the tool tip are what say
    // its purpose.
    out.disconnect.accessibleName = "연결 해제";
    out.disconnect.toolTip = "연결 해제";

    // The button offers the opposite of the current mode: a mirrored display can be extended, and
    // any other can be mirrored.
    if (mirrored) {
        out.presentation = labelledButton("", "", "rectangle.connected.to.line.below",
                                          DeviceControlCommand{DeviceControl::ExtendDisplay{id}},
                                          ButtonStyle::bordered);
        out.presentation.accessibleName = "독립 확장 화면으로 전환";
    } else {
        out.presentation =
            labelledButton("", "", "rectangle.on.rectangle",
                           SoundCommand::RequestDisplayMirror{display}, ButtonStyle::bordered);
        out.presentation.accessibleName = "컴퓨터 주 화면 미러링";
    }
    // Must come after both branches, since it copies the name that one of them has just set.
    out.presentation.toolTip = out.presentation.accessibleName;

    out.modeMenu.text = "화면 모드";
    out.modeMenu.symbol = "display";
    // A mirrored display's menu is still filled but cannot be opened for a change.
    out.modeMenu.enabled = !mirrored;
    for (StreamQualityProfile cap : kQualityCaps) {
        out.modeMenu.items.push_back(
            item("화질 상한: " + std::string(title(cap)), "",
                 DeviceControlCommand{DeviceControl::SetQualityCap{id, cap}}));
    }
    // Puts a divider before the first mode to separate the modes from the quality caps. A display
    // without listed modes gets the four caps and no divider.
    bool first = true;
    if (auto found = snapshot.audio.displayModeOptions.find(id);
        found != snapshot.audio.displayModeOptions.end()) {
        for (const DisplayModeOption& option : found->second) {
            // The whole mode is compared with the current one, not just its size. If the current
            // mode is not among the options, no entry is checked.
            out.modeMenu.items.push_back(item(menuTitle(option), check(option.mode == display.mode),
                                              SoundCommand::SetReceiverDisplayMode{option.mode, id},
                                              first));
            first = false;
        }
    }

    out.colourMenu = colourMenu(display);

    out.positionMenu.text = "위치";
    out.positionMenu.symbol = std::string(edgeSymbol(display.edge));
    out.positionMenu.enabled = !mirrored;
    for (DisplayEdge edge : kPlacementOptions) {
        out.positionMenu.items.push_back(item(std::string(displayEdgeWord(edge)),
                                              std::string(edgeSymbol(edge)),
                                              SoundCommand::MoveDisplay{edge, id}));
    }
    // The first number is horizontal and the second vertical. Negative values go left and up, as
    // the labels say: "위로 50" sends 0 and -50.
    out.positionMenu.items.push_back(
        item("왼쪽으로 50", "", SoundCommand::SetDisplayFineOffset{-50, 0, id}, true));
    out.positionMenu.items.push_back(
        item("오른쪽으로 50", "", SoundCommand::SetDisplayFineOffset{50, 0, id}));
    out.positionMenu.items.push_back(
        item("위로 50", "", SoundCommand::SetDisplayFineOffset{0, -50, id}));
    out.positionMenu.items.push_back(
        item("아래로 50", "", SoundCommand::SetDisplayFineOffset{0, 50, id}));
    out.positionMenu.items.push_back(
        item("세부 위치 초기화", "", SoundCommand::ResetDisplayPlacement{id}));

    // Stays null when no node has this display's id, and the role control is then called with
    // null.
    const ControlCenterNodeSummary* node = nullptr;
    for (const auto& candidate : snapshot.controlCenterNodes) {
        if (candidate.id == id) {
            // Points into the snapshot's own list, so the loop has to go by reference; the address
            // of a copied loop variable would be dangling once the loop ends.
            node = &candidate;
            break;
        }
    }
    // The last argument is fixed text that tells the shared role control it is being built for a
    // connected display's card.
    out.speakerRole = presentSpeakerRoleControl(snapshot, display, node, "connected-display");
    return out;
}

// Keeps the order of the connected displays. With none connected the result is empty, which the
// calibration panel uses to decide on its empty state.
std::vector<DisplayFineTuningCardPresentation> presentDisplayFineTuningCards(
    const HostWindowSnapshot& snapshot) {
    std::vector<DisplayFineTuningCardPresentation> cards;
    for (const auto& display : snapshot.state.connectedDisplays) {
        cards.push_back(presentDisplayFineTuningCard(snapshot, display));
    }
    return cards;
}

}  // namespace quorvel
