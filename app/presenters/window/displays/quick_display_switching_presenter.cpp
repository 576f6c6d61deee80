/*
 * Presents the quick switching section and steps its target through a ring of the main monitor and
 * the connected nodes. The target lives in the view state as an optional device id: unset means
 * the main monitor, and an id that no node has means the device left. selectedControlNode resolves
 * that id, and the permission check, the picker, the buttons and the note all build on its result.
 * Only stepQuickControlTarget changes state; the presenter merely attaches commands to its
 * controls.
 */
#include "app/presenters/window/displays/quick_display_switching_presenter.hpp"

#include "app/model/host_window_snapshot.hpp"
#include "app/presenters/window/home/connected_devices_presenter.hpp"

namespace quorvel {

namespace {

constexpr const char* kMainMonitor = "컴퓨터 기본 모니터";

}  // namespace

// Null has two meanings here, so callers that must tell the main monitor from a departed device
// also look at selectedControlNodeID. The result points into the snapshot's node list and is valid
// only while that list is.
const ControlCenterNodeSummary* selectedControlNode(const HostWindowSnapshot& snapshot,
                                                    const HostRootViewState& viewState) {
    if (!viewState.selectedControlNodeID) return nullptr;
    for (const auto& node : snapshot.controlCenterNodes) {
        if (node.id == *viewState.selectedControlNodeID) return &node;
    }
    return nullptr;
}

bool canMoveWindowsOfQuickTarget(const HostWindowSnapshot& snapshot,
                                 const HostRootViewState& viewState) {
    const auto* node = selectedControlNode(snapshot, viewState);
    // The null test comes first because the later conditions read the node. A node without a
    // presentation mode fails the comparison with extended.
    return node != nullptr && node->activeRoles.contains(DeviceSessionRoles::display) &&
           node->presentationMode == DisplayPresentationMode::extended &&
           snapshot.state.accessibilityAuthorized;
}

std::string quickTargetNote(const ControlCenterNodeSummary& node, bool accessibilityAuthorized) {
    // This test must precede the display test: a node with only the sensor role also lacks the
    // display role and would otherwise be described as a speaker.
    if (node.activeRoles == DeviceSessionRoles::calibrationSensor) {
        return node.name +
               "은 카메라·마이크 보정 전용입니다. 화면과 스피커 슬롯을 사용하지 않습니다.";
    }
    if (!node.activeRoles.contains(DeviceSessionRoles::display)) {
        return node.name + "은 스피커 전용입니다. 음향 탭에서 채널과 그룹 음량을 제어하세요.";
    }
    if (node.presentationMode == DisplayPresentationMode::mirrored) {
        return node.name + "은 미러링 중이어서 독립 커서·창 이동 대상이 아닙니다.";
    }
    return accessibilityAuthorized ? "커서 이동과 창 이동은 서로 독립적으로 실행됩니다."
                                   : "커서 외 창 이동에는 컴퓨터의 입력 제어 권한이 필요합니다.";
}

void stepQuickControlTarget(HostRootViewState& state,
                            const std::vector<ControlCenterNodeSummary>& nodes, int step) {
    // Signed arithmetic lets a step of -1 from position 0 go negative before it is wrapped; an
    // unsigned size would turn it into a huge number.
    const long n = static_cast<long>(nodes.size());
    long current = 0;
    if (state.selectedControlNodeID) {
        for (long i = 0; i < n; ++i) {
            if (nodes[static_cast<std::size_t>(i)].id == *state.selectedControlNodeID) {
                // Node positions are shifted by one because 0 belongs to the main monitor. An id
                // that is not found leaves current at 0, so stepping starts from there.
                current = i + 1;
                break;
            }
        }
    }
    // The step is ±1; any other is folded into the ring first.
    const long ring = n + 1;
    // The remainder in C++ takes the sign of the dividend, hence the added ring and second
    // remainder. With two nodes the ring is 3: from 0, a step of -1 gives -1, then 2, which
    // selects nodes[1]; from 2, a step of 1 gives 0, the main monitor. Without nodes the ring is 1
    // and the position stays 0.
    const long position = ((current + step) % ring + ring) % ring;
    if (position == 0) {
        state.selectedControlNodeID.reset();
    } else {
        state.selectedControlNodeID = nodes[static_cast<std::size_t>(position - 1)].id;
    }
}

QuickDisplaySwitchingPresentation presentQuickDisplaySwitching(const HostWindowSnapshot& snapshot,
                                                               const HostRootViewState& viewState) {
    using namespace DeviceControl;
    QuickDisplaySwitchingPresentation out;
    out.title = {"빠른 화면 전환", "cursorarrow.motionlines", ColourRole::primary,
                 TextStyle::headline, true};
    out.caption = "선택만으로 커서나 창을 움직이지 않습니다";

    out.previous =
        labelledButton("host.control-center.previous-target", "", "chevron.left",
                       DeviceControlCommand{StepQuickControlTarget{-1}}, ButtonStyle::bordered);
    out.previous.accessibleName = "이전 기기 선택";
    out.next =
        labelledButton("host.control-center.next-target", "", "chevron.right",
                       DeviceControlCommand{StepQuickControlTarget{1}}, ButtonStyle::bordered);
    out.next.accessibleName = "다음 기기 선택";

    out.target.objectName = "host.control-center.target";
    out.target.label = "대상 기기";
    out.target.accessibleName = "대상 기기";
    out.target.style = PickerStyle::menu;
    // The main monitor is option 0, so the node at index i becomes option i + 1, the same
    // numbering the ring uses.
    out.target.options.push_back(
        {kMainMonitor, "display", DeviceControlCommand{SelectControlNode{std::nullopt}}});
    const auto& nodes = snapshot.controlCenterNodes;
    const auto* node = selectedControlNode(snapshot, viewState);
    if (!viewState.selectedControlNodeID) out.target.selected = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out.target.options.push_back({nodes[i].name,
                                      std::string(nodeRoleSymbol(nodes[i].activeRoles)),
                                      DeviceControlCommand{SelectControlNode{nodes[i].id}}});
        // Comparing addresses works because node points into this very list. For a device that
        // left, node is null, no option matches, and selected keeps its default.
        if (node == &nodes[i]) out.target.selected = i + 1;
    }

    const bool mainMonitor = !viewState.selectedControlNodeID;
    const bool windowsAllowed = canMoveWindowsOfQuickTarget(snapshot, viewState);
    // The id is dereferenced only when the target is not the main monitor, so it is set at that
    // point. A departed device still puts its id in the command, but the null node leaves the
    // button disabled. Moving the cursor needs no accessibility permission here, unlike the window
    // moves below.
    out.moveCursor = labelledButton(
        "host.control-center.move-cursor", mainMonitor ? "커서 컴퓨터로" : "커서 이 화면으로",
        "cursorarrow",
        mainMonitor ? DeviceControlCommand{ReturnCursorToMainDisplay{}}
                    : DeviceControlCommand{MoveCursorToDisplay{*viewState.selectedControlNodeID}},
        ButtonStyle::prominent,
        mainMonitor ||
            (node != nullptr && node->presentationMode == DisplayPresentationMode::extended));
    // windowsAllowed implies a non-null node, because canMoveWindowsOfQuickTarget resolves the
    // same target. Dropping that condition would make node->id below a null dereference for the
    // main monitor.
    if (windowsAllowed) {
        out.sendWindow = labelledButton("host.control-center.send-window", "활성 창 보내기",
                                        "macwindow.on.rectangle",
                                        DeviceControlCommand{PullFocusedWindow{node->id}});
        out.returnWindow = labelledButton("host.control-center.return-window", "창 하나 가져오기",
                                          "arrow.down.left.and.arrow.up.right",
                                          DeviceControlCommand{ReturnWindowFromDisplay{node->id}});
    } else {
        // Without a target the buttons carry a command that does nothing
        // visible (the target stays as it is), should one be reached.
        const DeviceControlCommand keep{SelectControlNode{viewState.selectedControlNodeID}};
        out.sendWindow =
            labelledButton("host.control-center.send-window", "활성 창 보내기",
                           "macwindow.on.rectangle", keep, ButtonStyle::bordered, false);
        out.returnWindow = labelledButton("host.control-center.return-window", "창 하나 가져오기",
                                          "arrow.down.left.and.arrow.up.right", keep,
                                          ButtonStyle::bordered, false);
    }
    // Set after both branches, because the enabled buttons above were made without naming a style.
    out.sendWindow.style = ButtonStyle::bordered;
    out.returnWindow.style = ButtonStyle::bordered;

    if (node != nullptr) {
        const bool display = node->activeRoles.contains(DeviceSessionRoles::display);
        // The note turns orange whenever windows cannot move, be it for a missing permission,
        // mirroring or a device without a display.
        out.note = LabelPresentation{quickTargetNote(*node, snapshot.state.accessibilityAuthorized),
                                     display ? "info.circle" : "speaker.wave.2.circle",
                                     windowsAllowed ? ColourRole::secondary : ColourRole::orange,
                                     TextStyle::caption};
    }
    return out;
}

}  // namespace quorvel
