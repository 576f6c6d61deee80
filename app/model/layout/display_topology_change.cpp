/*
 * Compares a fresh reading of the computer's monitors with the main display and monitor list kept
 * by the last refresh, and rebuilds the arrangement when they differ. The flag
 * managedVirtualDisplayWasPrimary_ links one call to the next: it is set while a receiver's
 * display is the main display and cleared only after a refresh has succeeded, so a failed recovery
 * is tried again on the next call. Calibration and head pointer directions are dropped before the
 * refresh, and the rows are saved after it.
 */
#include "app/model/layout/display_topology_change.hpp"

#include <set>

#include "app/model/host_display_topology_error.hpp"
#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_rows.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

void DisplayTopologyChange::handle() {
    const DisplayTopologyReading reading = refresh_.readTopology();
    const DisplayNode mainNode =
        DisplayTopologySnapshot::makeMainDisplayNode(delegate_.hostID(), reading);
    const auto& managed = refresh_.managedDisplays();

    // A failed reading skips this branch; physicalDisplaySnapshots throws for it further down, and
    // the call ends with that error as its status line.
    if (!reading.enumerationFailed() &&
        DisplayTopologySnapshot::isVirtualDisplayMainDisplay(reading, managed)) {
        // Repeated readings in this state renew the generation once, because the flag is already
        // true from the second one on.
        if (!managedVirtualDisplayWasPrimary_) markers_.renewLayoutGeneration();
        managedVirtualDisplayWasPrimary_ = true;
        delegate_.cancelCalibrationFlows();
        delegate_.releaseRemoteTouchLease();
        if (delegate_.headPointerFocusEnabled())
            delegate_.resetHeadPointerFocus(
                "주 디스플레이가 바뀌어 AirPods 화면 방향을 안전하게 지웠습니다.");
        // The user has to make a real monitor the main display again.
        rows_.setStatusMessage(
            HostDisplayTopologyError::managedVirtualDisplayIsPrimary().description());
        return;
    }

    const bool wasPrimary = managedVirtualDisplayWasPrimary_;
    // Without this set the receivers' own displays would count as monitors of the computer, and
    // adding one would look like a topology change.
    std::set<std::uint32_t> ours;
    for (const auto& [receiver, display] : managed) ours.insert(display.displayID);
    std::vector<PhysicalDisplaySnapshot> snapshots;
    try {
        snapshots = DisplayTopologySnapshot::physicalDisplaySnapshots(reading, ours);
    } catch (const HostDisplayTopologyError& error) {
        rows_.setStatusMessage(error.description());
        return;
    }
    const DisplayNode* primary = nullptr;
    for (const auto& node : refresh_.layout().displays) {
        if (node.isPrimary) primary = &node;
    }
    // Coming out of the waiting state forces a rebuild even if the monitors match. The same main
    // display going from 1920 x 1080 to 2560 x 1440 keeps its ID but still counts as a change.
    const bool unchanged = !wasPrimary && primary && primary->displayID == mainNode.displayID &&
                           primary->size == mainNode.size &&
                           refresh_.physicalDisplayTopology() == snapshots;
    if (unchanged) return;

    delegate_.cancelCalibrationFlows();
    if (delegate_.headPointerFocusEnabled())
        delegate_.resetHeadPointerFocus(
            "컴퓨터 모니터 구성이 바뀌었습니다. 기본 모니터부터 방향을 다시 등록하세요.");
    markers_.invalidateCalibration();
    try {
        refresh_.refresh(StreamLayoutRefresh{false, true, true, false, std::nullopt});
    } catch (const std::exception& error) {
        rows_.setStatusMessage("컴퓨터 모니터 구성 변경 뒤 확장 화면 재배치에 실패했습니다: " +
                               userErrorText(error));
        return;
    }
    managedVirtualDisplayWasPrimary_ = false;
    const CalibrationPrimary current = CalibrationPrimary::of(reading);
    for (const auto& row : rows_.all()) persistence_.saveDisplayLayout(row, current);
    delegate_.scheduleDisplayTopologyCaptureRefresh();
    rows_.setStatusMessage(
        wasPrimary ? "실제 컴퓨터 모니터를 주 디스플레이로 복구해 확장 화면 배치를 다시 "
                     "적용했습니다."
                   : "컴퓨터의 실제 모니터 구성이 바뀌어 화면을 겹치지 않게 다시 "
                     "배치했습니다.");
}

}  // namespace quorvel
