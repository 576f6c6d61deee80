/*
 * Recomputes the arrangement of the main display, the physical monitors and the managed virtual
 * displays, and hands it to the display service. refresh works on one topology reading and on a
 * copy of the rows, so an error up to and including applyArrangement leaves the kept layout and
 * the published rows as they were. After that it replaces the layout, publishes the rows, updates
 * the calibration markers and the status message, and saves the rows if asked to.
 */
#include "app/model/layout/display_layout_refresh.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/model/host_display_topology_error.hpp"
#include "app/model/layout/calibration_layout_transactions.hpp"
#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_layout_persistence.hpp"
#include "app/model/layout/display_rows.hpp"

namespace quorvel {

namespace {

bool hasCalibratedOrigin(const std::vector<ConnectedDisplaySummary>& rows) {
    for (const auto& row : rows) {
        if (row.calibratedOrigin) return true;
    }
    return false;
}

}  // namespace

DisplayTopologyReading DisplayLayoutRefresh::readTopology() const {
    return services_.topology->read();
}

const std::map<DeviceID, ManagedVirtualDisplay>& DisplayLayoutRefresh::managedDisplays() const {
    // The method returns a reference, so without a display service it needs an empty map that
    // outlives the call.
    static const std::map<DeviceID, ManagedVirtualDisplay> none;
    return services_.displays ? services_.displays->displays() : none;
}

CalibrationPrimary DisplayLayoutRefresh::currentCalibrationPrimary() const {
    return CalibrationPrimary::of(readTopology());
}

// Changes just the two kept members: rows, stored layouts and the display service are left alone.
void DisplayLayoutRefresh::resetToMainDisplay() {
    layout_ = DisplayLayout::withPrimary(
        DisplayTopologySnapshot::makeMainDisplayNode(delegate_.hostID(), readTopology()));
    physicalDisplayTopology_.clear();
}

void DisplayLayoutRefresh::saveDisplayLayout(const DeviceID& receiver) {
    const auto& rows = rows_.all();
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const auto& display) { return display.id == receiver; });
    if (row != rows.end()) persistence_.saveDisplayLayout(*row, currentCalibrationPrimary());
}

void DisplayLayoutRefresh::refresh(const StreamLayoutRefresh& options) {
    // Comes before the checks that can throw, so the lease is given up even when the refresh
    // fails.
    delegate_.releaseRemoteTouchLease();
    // An explicit option decides by itself. If it is unset, rows are saved only when no
    // calibration transaction is open and calibration isn't being preserved, which keeps
    // provisional positions out of the store.
    const bool persisting =
        options.persisting.value_or(!transactions_.any() && !options.preservingCalibration);

    const DisplayTopologyReading reading = readTopology();
    if (reading.enumerationFailed())
        throw HostDisplayTopologyError::enumerationFailed(reading.failureCode);
    const DisplayNode mainNode =
        DisplayTopologySnapshot::makeMainDisplayNode(delegate_.hostID(), reading);
    const auto& managed = managedDisplays();
    if (DisplayTopologySnapshot::isVirtualDisplayMainDisplay(reading, managed))
        throw HostDisplayTopologyError::managedVirtualDisplayIsPrimary();
    std::set<std::uint32_t> ours;
    for (const auto& [receiver, display] : managed) ours.insert(display.displayID);
    std::vector<PhysicalDisplaySnapshot> snapshots =
        DisplayTopologySnapshot::physicalDisplaySnapshots(reading, ours);
    std::vector<DisplayRectangle> monitors;
    for (const auto& snapshot : snapshots) monitors.push_back(snapshot.rectangle);

    // The repairs below change this copy. The offsets are noted first because they are the only
    // record of what the rows held before.
    std::vector<ConnectedDisplaySummary> rows = rows_.all();
    std::map<DeviceID, std::pair<std::int64_t, std::int64_t>> offsets;
    for (const auto& row : rows) offsets[row.id] = {row.offsetX, row.offsetY};

    // From here on calibrationCleared means that at least one origin was given up, either by this
    // call or by the retry below.
    bool calibrationCleared = DisplayTopologySnapshot::resolveCalibratedOriginConflicts(
        rows, mainNode.size.width, mainNode.size.height, options.resettingConflictingCalibration);
    DisplayLayout layout;
    try {
        layout = DisplayTopologySnapshot::makeDisplayLayout(mainNode, rows, managed, monitors,
                                                            options.resettingConflictingOffsets);
    } catch (const DisplayLayoutError& error) {
        // The retry is limited to overlaps, needs the caller's consent and makes sense only if an
        // origin is left to drop. It clears the origins of all rows, since the error isn't traced
        // to one of them. A second failure leaves refresh, because this handler doesn't catch its
        // own exceptions.
        if (error.errorCase() != DisplayLayoutErrorCase::overlappingDisplays ||
            !options.retryingWithoutCalibration || !hasCalibratedOrigin(rows))
            throw;
        for (auto& row : rows) row.calibratedOrigin.reset();
        layout = DisplayTopologySnapshot::makeDisplayLayout(mainNode, rows, managed, monitors,
                                                            options.resettingConflictingOffsets);
        calibrationCleared = true;
    }
    // Compares with the offsets noted earlier: a row that went from (40, 0) to (0, 0) sets the
    // flag, which picks the message and the marker update below.
    bool offsetsChanged = false;
    for (const auto& row : rows) {
        auto kept = offsets.find(row.id);
        offsetsChanged = offsetsChanged || kept == offsets.end() ||
                         kept->second != std::make_pair(row.offsetX, row.offsetY);
    }

    // Nothing is stored or published before the display system took it.
    if (services_.displays) services_.displays->applyArrangement(layout, false);
    layout_ = std::move(layout);
    physicalDisplayTopology_ = std::move(snapshots);
    // Anchors are chained before publishing so that the published and the saved rows both carry
    // them.
    DisplayTopologySnapshot::chainDisplayAnchors(rows, delegate_.hostID());
    // The local rows are moved away here, so the saving step below reads them from rows_ again.
    rows_.editAll(
        [&](std::vector<ConnectedDisplaySummary>& published) { published = std::move(rows); });

    if (calibrationCleared) {
        // A cleared calibration takes precedence: if offsets changed too, the markers are
        // invalidated and one message covers both. With preservingCalibration the markers stay
        // untouched, but the message still appears.
        if (!options.preservingCalibration) markers_.invalidateCalibration();
        rows_.setStatusMessage(offsetsChanged
                                   ? "현재 컴퓨터 모니터 구성과 충돌하는 이전 카메라 보정과 세부 "
                                     "오프셋을 안전하게 초기화했습니다."
                                   : "현재 컴퓨터 모니터 구성과 겹치는 이전 카메라 보정 위치를 "
                                     "해제했습니다.");
    } else if (offsetsChanged) {
        if (!options.preservingCalibration) markers_.renewLayoutGeneration();
        rows_.setStatusMessage(
            "현재 컴퓨터 모니터 구성과 겹치는 저장된 세부 위치를 기본 안전 위치로 "
            "초기화했습니다.");
    }

    if (persisting) {
        // Uses the reading the layout was computed from; a new one could pair the origins with a
        // main display that changed in the meantime.
        const CalibrationPrimary primary = CalibrationPrimary::of(reading);
        for (const auto& row : rows_.all()) persistence_.saveDisplayLayout(row, primary);
    }
    delegate_.sendCursorOverlayConfigurations();
}

}  // namespace quorvel
