// Laying a confirmed proposal out: the measured cluster anchored beside the
// main display and clear of the computer's other monitors, the rows written
// and refreshed, and every calibrated origin checked to have survived; on
// any failure after the rows were touched the previous rows come back.

#include <algorithm>
#include <set>
#include <utility>

#include "app/model/calibration/camera_calibration_controller.hpp"
#include "app/model/connection/host_app_error.hpp"
#include "app/model/host_display_topology_error.hpp"
#include "app/model/layout/display_topology_snapshot.hpp"
#include "core/runtime/task_runner.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

// Takes a single topology reading and derives the main display, the monitors to avoid and the
// primary-display check from it, so they describe the same moment. It throws instead of returning
// a partial result, and the caller then leaves the rows alone.
DisplayOrigins CameraCalibrationController::anchoredOrigins(
    const DisplayCalibrationProposal& proposal) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    static const std::map<DeviceID, ManagedVirtualDisplay> noDisplays;
    const auto& managed = services_.displays ? services_.displays->displays() : noDisplays;
    DisplayTopologyReading reading;
    if (services_.topology) reading = services_.topology->read();
    // After a failed enumeration the main display cannot be judged, so this check is skipped and
    // the failure surfaces further down, where the monitor snapshots are made.
    if (!reading.enumerationFailed() &&
        DisplayTopologySnapshot::isVirtualDisplayMainDisplay(reading, managed))
        throw HostDisplayTopologyError::managedVirtualDisplayIsPrimary();

    const DeviceID host = delegate_.hostID();
    const DisplayNode main = DisplayTopologySnapshot::makeMainDisplayNode(host, reading);
    const auto& rows = publisher_.state().connectedDisplays;
    const auto reference = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
        return row.id == proposal.referenceDisplayID;
    });
    if (reference == rows.end())
        throw DisplayClusterAnchoringError(DisplayClusterAnchoringErrorCase::invalidProposal);
    DisplaySizes sizes;
    for (const auto& row : rows)
        sizes[row.id] = {row.mode.logicalWidth(), row.mode.logicalHeight()};

    // The managed virtual displays are the ones being placed. Counted as monitors, they would make
    // the cluster avoid its own present position.
    std::set<std::uint32_t> virtualDisplayIDs;
    for (const auto& [receiver, display] : managed) virtualDisplayIDs.insert(display.displayID);
    // Throws enumerationFailed with the platform's code.
    const auto monitors =
        DisplayTopologySnapshot::physicalDisplaySnapshots(reading, virtualDisplayIDs);
    std::vector<DisplayRectangle> excluding;
    for (const auto& monitor : monitors) excluding.push_back(monitor.rectangle);
    return DisplayClusterAnchoring::anchor(proposal, sizes, main.size.width, main.size.height,
                                           reference->edge, excluding);
}

// All or nothing: each display needs a stream session, a row, a descriptor under its own id and
// known-good settings that agree with both. One display in doubt yields none for the whole list,
// as does an empty list.
std::optional<std::map<DeviceID, CalibrationSurfaceState>>
CameraCalibrationController::currentCalibrationSurfaces(
    const std::vector<DeviceID>& displays) const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (displays.empty()) return std::nullopt;
    // The set drops repeats, so the ids A, B, A give two against three and the request is refused.
    if (std::set<DeviceID>(displays.begin(), displays.end()).size() != displays.size())
        return std::nullopt;
    // While stream work is under way, rows and known-good settings may be about to change, so no
    // surfaces are reported.
    if (streamWorkInProgress()) return std::nullopt;
    const auto& rows = publisher_.state().connectedDisplays;
    std::map<DeviceID, CalibrationSurfaceState> surfaces;
    for (const auto& display : displays) {
        if (!delegate_.hasStreamSession(display)) return std::nullopt;
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& candidate) {
            return candidate.id == display;
        });
        if (row == rows.end()) return std::nullopt;
        const PendingReceiver* found = record(display);
        if (found == nullptr || !found->descriptor || found->descriptor->id != display)
            return std::nullopt;
        const auto knownGood = delegate_.knownGoodSettings(display);
        // The known-good mode must equal the row's, and the known-good native size must equal the
        // one in the descriptor. A difference means the settings were recorded for another
        // surface.
        if (!knownGood || knownGood->displayMode != row->mode) return std::nullopt;
        const auto& capabilities = found->descriptor->capabilities;
        if (knownGood->nativeSurface !=
            DisplaySize{capabilities.nativeWidth, capabilities.nativeHeight})
            return std::nullopt;
        surfaces[display] = {row->mode, capabilities};
    }
    return surfaces;
}

// The proposal is dropped when its displays no longer match the connected ones and after it has
// been applied. When only the placing fails it is kept, so it can be applied again.
void CameraCalibrationController::applyValidatedCalibrationProposal(
    const DisplayCalibrationProposal& proposal) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    if (!proposalFitsDisplays(proposal, publisher_.state().connectedDisplays)) {
        publishProposal(std::nullopt);
        return setStatusMessage(
            "연결된 화면 구성이 측정 때와 달라 자동 배치를 적용하지 않았습니다.");
    }
    DisplayOrigins origins;
    try {
        // Computed before any row is touched, so a failure here has nothing to restore.
        origins = anchoredOrigins(proposal);
    } catch (const std::exception&) {
        return setStatusMessage(
            "자동 배치를 실제 컴퓨터 모니터와 겹치지 않게 놓을 수 없어 적용하지 않았습니다. 제안은 "
            "유지됩니다.");
    }

    // A copy, because the published rows are about to be replaced while the lookup and the restore
    // still need the old ones.
    const std::vector<ConnectedDisplaySummary> snapshot = publisher_.state().connectedDisplays;
    auto restoreSnapshot = [&] {
        publisher_.publish([&](HostPublishedState& state) { state.connectedDisplays = snapshot; });
    };
    std::vector<ConnectedDisplaySummary> ordered;
    for (const auto& id : proposal.orderedDisplayIDs) {
        const auto row = std::find_if(snapshot.begin(), snapshot.end(),
                                      [&](const auto& candidate) { return candidate.id == id; });
        // Rows take the proposal's order, and an id without a row is skipped. Three ids with two
        // rows found then fail the count check below, which brings the old rows back.
        if (row != snapshot.end()) ordered.push_back(*row);
    }
    publisher_.publish([&](HostPublishedState& state) { state.connectedDisplays = ordered; });
    if (ordered.size() != proposal.orderedDisplayIDs.size()) {
        restoreSnapshot();
        publishProposal(std::nullopt);
        return setStatusMessage("자동 배치 대상 화면을 찾지 못했습니다.");
    }

    // The map points into the proposal, which must stay unchanged until the rows are written.
    std::map<DeviceID, const DisplayCalibrationPlacement*> placements;
    for (const auto& placement : proposal.placements) placements[placement.displayID] = &placement;
    for (const auto& row : ordered) {
        std::optional<DisplayPoint> origin;
        if (const auto found = origins.find(row.id); found != origins.end()) origin = found->second;
        const DisplayCalibrationPlacement* placement = nullptr;
        // The reference display is what the others are placed against, so it needs no placement.
        // For another row, a missing placement or origin undoes the rows already written in this
        // loop.
        if (row.id != proposal.referenceDisplayID) {
            const auto found = placements.find(row.id);
            if (found == placements.end() || !origin) {
                restoreSnapshot();
                return setStatusMessage(
                    "자동 배치 제안에 일부 화면 위치가 빠져 적용하지 않았습니다. 제안은 "
                    "유지됩니다.");
            }
            placement = found->second;
        }
        publisher_.publish([&](HostPublishedState& state) {
            for (auto& written : state.connectedDisplays) {
                if (written.id != row.id) continue;
                // Offsets from the earlier arrangement are cleared so that they do not shift the
                // display away from its measured origin.
                written.offsetX = 0;
                written.offsetY = 0;
                written.placementProtection = SpeakerDisplayPlacementProtection::cameraCalibrated;
                // The reference keeps its edge; without an origin it fails the
                // retention check below.
                written.calibratedOrigin = origin;
                if (placement != nullptr) written.edge = placement->edge;
            }
        });
    }

    // The rows come back first and the layout is refreshed second, so the refresh works from the
    // restored rows. If it throws as well, the status carries both errors.
    auto failure = [&](const std::exception& error) {
        restoreSnapshot();
        try {
            delegate_.refreshDisplayLayout(
                StreamLayoutRefresh{false, true, true, false, std::nullopt});
        } catch (const std::exception& restore) {
            return setStatusMessage("자동 배치와 이전 배치 복원에 실패했습니다: " +
                                    userErrorText(error) + " / " + userErrorText(restore));
        }
        setStatusMessage("자동 배치 적용 실패: " + userErrorText(error) +
                         " 기존 배치와 제안은 유지됩니다.");
    };
    try {
        delegate_.refreshDisplayLayout(
            StreamLayoutRefresh{false, true, false, false, std::nullopt});
        // The refresh may have changed the rows, so they are read again and held against the
        // origins computed at the start. A row expected at (1920, 0) but found at (1919, 0)
        // throws, and the catch below rolls everything back.
        for (const auto& row : publisher_.state().connectedDisplays) {
            const auto expected = origins.find(row.id);
            if (expected == origins.end() || !row.calibratedOrigin ||
                *row.calibratedOrigin != expected->second)
                throw HostAppError(HostAppErrorCase::calibrationPlacementWasNotRetained);
        }
    } catch (const std::exception& error) {
        return failure(error);
    }

    // Reached only once every origin has held, so an arrangement that was rolled back is never
    // saved.
    delegate_.renewCalibrationGenerations();
    // A copy, so that the walk does not depend on what saving does to the published rows.
    const auto rows = publisher_.state().connectedDisplays;
    for (const auto& row : rows) delegate_.saveDisplayLayout(row.id);
    publishProposal(std::nullopt);
    setStatusMessage(
        "카메라 측정 배치를 적용했습니다. 포인터 경계를 확인한 뒤 필요하면 세부 위치를 "
        "조절하세요.");
}

}  // namespace quorvel
