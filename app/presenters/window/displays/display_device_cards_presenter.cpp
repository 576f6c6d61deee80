/*
 * Turns the connected displays of a host snapshot into device cards: texts, symbols, enabled flags
 * and commands held as data, none of which run here. presentDisplayDeviceCards fills the section's
 * fixed texts and has card build one entry per display, which in turn calls the two menu builders
 * and presentSpeakerRoleControl. Apart from the speaker control, what is enabled depends on two
 * facts: whether the display is mirrored and whether accessibility is authorized. The speaker
 * control also needs the display's control-center node, which sits in a separate list and is
 * matched by id.
 */
#include "app/presenters/window/displays/display_device_cards_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/host_summary_titles.hpp"
#include "app/presenters/window/ui_number_format.hpp"

namespace quorvel {

namespace {

using namespace DeviceControl;

// The pointer leads into the snapshot's own list, so it must not outlive the snapshot. A display
// without a node gives null, which presentSpeakerRoleControl accepts.
const ControlCenterNodeSummary* nodeOf(const HostWindowSnapshot& snapshot, const DeviceID& id) {
    for (const auto& node : snapshot.controlCenterNodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// No stored brightness means the device keeps its own setting: the first item is then checked, and
// its command carries no value. A stored 0.7 supplies the menu's text and checks the 0.7 option
// instead.
MenuPresentation brightnessMenu(const ConnectedDisplaySummary& display) {
    const auto& current = display.appearance.panelBrightness;
    MenuPresentation menu;
    menu.objectName = "host.control-center.brightness." + lowerCaseIdentifier(display.id);
    menu.text = current ? percentText(*current) : "기기 밝기";
    menu.symbol = "sun.max.fill";
    menu.items.push_back({"기기 설정 유지", current ? "circle" : "checkmark.circle.fill",
                          DeviceControlCommand{SetPanelBrightness{display.id, std::nullopt}}});
    for (const double option : DisplayDeviceCardTexts::brightnessOptions) {
        // Only an exact match is checked: a stored 0.6 checks nothing.
        const bool checked = current && *current == option;
        menu.items.push_back({percentText(option), checked ? "checkmark.circle.fill" : "circle",
                              DeviceControlCommand{SetPanelBrightness{display.id, option}}});
    }
    return menu;
}

MenuPresentation qualityMenu(const ConnectedDisplaySummary& display, bool mirrored) {
    MenuPresentation menu;
    menu.objectName = "host.control-center.quality." + lowerCaseIdentifier(display.id);
    menu.text = std::string(title(display.qualityProfile));
    menu.symbol = "gauge.with.dots.needle.67percent";
    menu.toolTip = std::string(detail(display.qualityProfile));
    // A mirrored display still shows its current profile and checkmark; only changing it is
    // blocked.
    menu.enabled = !mirrored;
    for (const auto profile : DisplayDeviceCardTexts::qualityOptions) {
        menu.items.push_back(
            {std::string(title(profile)),
             profile == display.qualityProfile ? "checkmark.circle.fill" : "circle",
             DeviceControlCommand{SetQualityCap{display.id, profile}}});
    }
    return menu;
}

DisplayDeviceCardPresentation card(const HostWindowSnapshot& snapshot,
                                   const ConnectedDisplaySummary& display) {
    const bool mirrored = display.presentationMode == DisplayPresentationMode::mirrored;
    const bool accessibility = snapshot.state.accessibilityAuthorized;
    DisplayDeviceCardPresentation out;
    out.id = display.id;
    out.symbol = std::string(presentationSymbol(display.presentationMode));
    out.name = display.name;
    out.modeLine = sizeText(display.mode.pixelWidth, display.mode.pixelHeight) + " · " +
                   integerText(display.mode.refreshRate) + " Hz";
    const auto& caps = display.hardwareNegotiation;
    out.capLine = "자동 상한 · " + integerText(caps.maximumStreamPixelDimension) + "px · " +
                  integerText(caps.maximumRefreshRate) + " Hz · " +
                  (caps.supportsHEVC ? "HEVC" : "H.264 호환");
    out.capToolTip = "수신기가 실제 패널·주사율·하드웨어 해독·메모리로 계산한 자동 상한입니다.";
    // Reuses the symbol set above, so out.symbol has to be filled before the badge.
    out.badge = {std::string(title(display.presentationMode)), out.symbol, ColourRole::blue};

    // The device id at the end keeps the object names of different cards apart.
    const std::string suffix = lowerCaseIdentifier(display.id);
    out.cursor = labelledButton("host.control-center.cursor." + suffix, "커서", "cursorarrow",
                                DeviceControlCommand{MoveCursorToDisplay{display.id, true}},
                                ButtonStyle::prominent, !mirrored);
    out.cursor.accessibleName = display.name + " 화면으로 커서 이동";
    // Moving a window needs both an extended display and the accessibility permission, while
    // moving the cursor above needs only the former.
    out.sendWindow = labelledButton("host.control-center.send-window." + suffix, "창 보내기",
                                    "macwindow.on.rectangle",
                                    DeviceControlCommand{PullFocusedWindow{display.id, true}},
                                    ButtonStyle::bordered, !mirrored && accessibility);
    out.sendWindow.accessibleName = "활성 창을 " + display.name + " 화면으로 보내기";

    // A display missing from the node list passes null here, and the card then has no speaker
    // control.
    out.speakerRole = presentSpeakerRoleControl(snapshot, display, nodeOf(snapshot, display.id),
                                                "control-center");

    // This button stays enabled in both modes, since it is the card's way out of mirroring.
    // Extending needs only the id, whereas the mirror request carries the whole display summary.
    out.presentation =
        mirrored
            ? labelledButton("host.control-center.presentation." + suffix, "확장 화면으로",
                             "rectangle.connected.to.line.below",
                             DeviceControlCommand{ExtendDisplay{display.id}}, ButtonStyle::bordered)
            : labelledButton("host.control-center.presentation." + suffix, "미러링으로…",
                             "rectangle.on.rectangle", DeviceControlCommand{RequestMirror{display}},
                             ButtonStyle::bordered);
    out.brightness = brightnessMenu(display);
    out.quality = qualityMenu(display, mirrored);
    if (mirrored) {
        out.mirroredNote =
            LabelPresentation{"미러링 중에는 독립 좌표가 없어 커서·창·위치 제어가 비활성화됩니다.",
                              "info.circle", ColourRole::secondary, TextStyle::caption};
    }
    out.more.objectName = "host.control-center.more." + suffix;
    out.more.text = "더보기";
    out.more.symbol = "ellipsis.circle";
    // Fetching a window back follows the same condition as sending one. Resetting the appearance
    // and disconnecting do not depend on the mode or the permission.
    out.more.items = {
        {"이 화면의 창 하나 가져오기", "arrow.uturn.backward.square",
         DeviceControlCommand{ReturnWindowFromDisplay{display.id}}, !mirrored && accessibility},
        {"화면 보정 초기화", "arrow.counterclockwise",
         DeviceControlCommand{ResetDisplayAppearance{display.id}}},
        {"안전하게 연결 종료…", "xmark.circle", DeviceControlCommand{RequestDisconnect{display.id}},
         true, true, true},
    };
    out.status = display.status;
    return out;
}

}  // namespace

DisplayDeviceCardsPresentation presentDisplayDeviceCards(const HostWindowSnapshot& snapshot) {
    DisplayDeviceCardsPresentation out;
    out.title = "화면 제어";
    out.caption = "미러링 화면에서는 위치·창 이동을 사용할 수 없습니다.";
    const auto& displays = snapshot.state.connectedDisplays;
    out.empty = displays.empty();
    out.emptyTitle = "화면 역할 기기가 없습니다";
    out.emptySymbol = "rectangle.slash";
    out.emptyDescription = "스피커 전용 연결은 음향 탭에서 제어하세요.";
    // Cards keep the order of connectedDisplays. With no display the loop adds nothing, and the
    // empty flag and placeholder texts set above describe the section.
    for (const auto& display : displays) out.cards.push_back(card(snapshot, display));
    return out;
}

}  // namespace quorvel
