/*
 * Moves a display to another edge, nudges it, or clears its fine placement, all through
 * runPositionEdit. Each public method describes its edit as a PositionEdit: what to write, how to
 * refresh and what to tell the user. The shared path checks that the edit is allowed, remembers
 * the old fields, writes the row and refreshes the layout. If the refresh throws, the old fields
 * go back and the layout is refreshed again. Only a successful edit renews the layout marker and
 * is saved.
 */
#include "app/model/layout/display_arrangement_edits.hpp"

#include <algorithm>
#include <functional>

#include "app/model/layout/calibration_markers.hpp"
#include "app/model/layout/display_layout_refresh.hpp"
#include "app/model/layout/display_rows.hpp"
#include "core/support/user_error_text.hpp"

namespace quorvel {

namespace {

// All four labels end in the same consonant-final syllable, so moveDisplay can append "으로" to any
// of them.
std::string edgeLabel(DisplayEdge edge) {
    switch (edge) {
        case DisplayEdge::left:
            return "왼쪽";
        case DisplayEdge::right:
            return "오른쪽";
        case DisplayEdge::above:
            return "위쪽";
        case DisplayEdge::below:
            return "아래쪽";
    }
    return {};
}

// "은" after a final consonant, "는" after a vowel: "변경은", "초기화는".
std::string withTopicParticle(const std::string& word) {
    // The last UTF-8 sequence of a Hangul syllable is three bytes.
    if (word.size() >= 3) {
        // These three bytes may not begin a character, for example when the word ends in ASCII;
        // the lead-byte test below catches that and the default particle is used.
        const auto* b = reinterpret_cast<const unsigned char*>(word.data() + word.size() - 3);
        const std::uint32_t code = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
        // Hangul syllables are laid out in runs of 28, one per final consonant, with index 0
        // meaning none. "경" is 0xACBD, offset 189, remainder 21, so "은"; "화" is 0xD654, offset
        // 10836, remainder 0, so "는".
        if ((b[0] & 0xF0u) == 0xE0u && code >= 0xAC00 && code <= 0xD7A3)
            return word + ((code - 0xAC00) % 28 == 0 ? "는" : "은");
    }
    return word + "은";
}

// The fields a position edit may write; a failed edit puts them back.
struct KeptPlacement {
    DisplayEdge edge;
    std::int64_t offsetX;
    std::int64_t offsetY;
    std::optional<DisplayPoint> calibratedOrigin;
    SpeakerDisplayPlacementProtection placementProtection;
    std::int64_t layoutOrder;
    std::optional<DeviceID> anchorID;

    static KeptPlacement of(const ConnectedDisplaySummary& row) {
        return {row.edge,
                row.offsetX,
                row.offsetY,
                row.calibratedOrigin,
                row.placementProtection,
                row.layoutOrder,
                row.anchorID};
    }
};

}  // namespace

// One position edit as data for runPositionEdit. The functions may capture the caller's locals by
// reference, so an edit must not be kept beyond the call it is passed to.
struct DisplayArrangementEdits::PositionEdit {
    const char* feature;
    // Must be true whenever write touches the edge, order or anchor; otherwise a failed edit would
    // leave the new values in the row.
    bool keepsArrangement;  // edge, order and anchor are written too
    std::function<void(ConnectedDisplaySummary&)> write;
    StreamLayoutRefresh options;
    const char* failurePrefix;
    const char* restoreFailurePrefix;
    std::function<std::string(const ConnectedDisplaySummary&)> successText;
};

// Allows an edit only for a settled stream whose row is in extended mode and whose display is
// managed. A refusal sets the status message itself, so callers just return.
bool DisplayArrangementEdits::validateDisplayEdit(const DeviceID& receiver,
                                                  const std::string& feature) {
    const auto& rows = rows_.all();
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const auto& display) { return display.id == receiver; });
    // The test against rows.end() must stay ahead of the presentation mode test, which
    // dereferences the row.
    const bool allowed = delegate_.streamSettledForEdit(receiver) && row != rows.end() &&
                         row->presentationMode == DisplayPresentationMode::extended &&
                         refresh_.managedDisplays().count(receiver) > 0;
    if (!allowed)
        rows_.setStatusMessage(withTopicParticle(feature) +
                               " 화면 확장 상태에서만 사용할 수 있습니다.");
    return allowed;
}

void DisplayArrangementEdits::runPositionEdit(const DeviceID& receiver, const PositionEdit& edit) {
    if (!validateDisplayEdit(receiver, edit.feature)) return;
    // A place moved under a running measurement, or under a proposal whose
    // displays are confirming their surfaces, would no longer match it.
    if (settings_.cameraCalibrationRunning())
        return rows_.setStatusMessage("카메라 측정 중에는 화면 위치를 바꿀 수 없습니다.");
    if (settings_.calibrationApplicationPending())
        return rows_.setStatusMessage("화면 상태 확인이 끝난 뒤 위치를 변경하세요.");
    const auto& rows = rows_.all();
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&](const auto& display) { return display.id == receiver; });
    if (found == rows.end()) return;
    // Taken by value before the write, because the row itself is about to change.
    const KeptPlacement kept = KeptPlacement::of(*found);
    rows_.edit(receiver, edit.write);
    try {
        // The refresh reads the rows already written, so a place that cannot be applied shows up
        // here as an exception.
        refresh_.refresh(edit.options);
    } catch (const std::exception& error) {
        rows_.edit(receiver, [&](ConnectedDisplaySummary& row) {
            row.offsetX = kept.offsetX;
            row.offsetY = kept.offsetY;
            row.calibratedOrigin = kept.calibratedOrigin;
            row.placementProtection = kept.placementProtection;
            // Edits that leave the arrangement alone stop here, so edge, order and anchor are not
            // overwritten with the earlier copies.
            if (!edit.keepsArrangement) return;
            row.edge = kept.edge;
            row.layoutOrder = kept.layoutOrder;
            row.anchorID = kept.anchorID;
        });
        try {
            // Lays the displays out again from the restored fields. If this fails too, the message
            // carries both errors and the row still holds the old values.
            refresh_.refresh(StreamLayoutRefresh{false, true, true, false, std::nullopt});
        } catch (const std::exception& restore) {
            rows_.setStatusMessage(edit.restoreFailurePrefix + userErrorText(error) + " / " +
                                   userErrorText(restore));
            return;
        }
        rows_.setStatusMessage(edit.failurePrefix + userErrorText(error));
        return;
    }
    // Open calibration transactions recorded the old marker, so confirming one no longer puts its
    // origins back over this edit. The validity marker is left alone, because moving a display
    // does not discard the calibration.
    markers_.renewLayoutGeneration();
    refresh_.saveDisplayLayout(receiver);
    // The rows are read again so the success text describes the row as it stands after the
    // refresh.
    for (const auto& row : rows_.all()) {
        if (row.id == receiver) rows_.setStatusMessage(edit.successText(row));
    }
}

// Places the display after those already on the edge and drops its fine offsets and calibrated
// origin. Order and anchor are worked out before the edit, while the rows still show the old
// arrangement.
void DisplayArrangementEdits::moveDisplay(const DeviceID& receiver, DisplayEdge edge) {
    const auto& rows = rows_.all();
    const std::int64_t order =
        DisplayTopologySnapshot::nextDisplayPlacementIndex(rows, edge, receiver);
    DeviceID anchor = delegate_.hostID();
    for (const auto& row : DisplayTopologySnapshot::displaySummaries(rows, edge)) {
        // The last other display on the edge wins, and the host remains the anchor when there is
        // none. With A and B on the edge, moving C anchors it to B, while moving B again anchors
        // it to A.
        if (row.id != receiver) anchor = row.id;
    }
    runPositionEdit(
        receiver, {"화면 위치 변경", true,
                   [&](ConnectedDisplaySummary& row) {
                       row.edge = edge;
                       row.offsetX = 0;
                       row.offsetY = 0;
                       // With an origin still present, setDisplayFineOffset would go on moving
                       // that instead of the offsets.
                       row.calibratedOrigin.reset();
                       row.placementProtection = SpeakerDisplayPlacementProtection::userCustomized;
                       row.layoutOrder = order;
                       row.anchorID = anchor;
                   },
                   StreamLayoutRefresh{false, true, false, false, std::nullopt},
                   "화면 이동 실패: ", "화면 이동과 이전 배치 복원에 실패했습니다: ",
                   [&](const ConnectedDisplaySummary& row) {
                       // The name may end in a vowel or a consonant, so both object particles are
                       // shown.
                       return row.name + "을(를) " + edgeLabel(edge) + "으로 이동했습니다.";
                   }});
}

void DisplayArrangementEdits::setDisplayFineOffset(std::int64_t horizontal, std::int64_t vertical,
                                                   const DeviceID& receiver) {
    // Twice the limit spans the whole range, so bounding the step loses no reachable place. With a
    // limit of 8192, a step of 20000 from -8192 becomes 16384 and lands on 8192; a step of 500
    // from 8000 also stops at 8192.
    auto limited = [](std::int64_t value, std::int64_t step, std::int64_t limit) {
        // Steps come from the page; a huge one must not wrap around.
        const std::int64_t clampedStep = std::clamp<std::int64_t>(step, -2 * limit, 2 * limit);
        return std::clamp<std::int64_t>(value + clampedStep, -limit, limit);
    };
    runPositionEdit(
        receiver, {"화면 세부 위치 변경", false,
                   [&](ConnectedDisplaySummary& row) {
                       // A calibrated display is nudged by its origin, and its offsets stay
                       // untouched; only an uncalibrated one uses the offsets, with their much
                       // smaller limit.
                       if (row.calibratedOrigin) {
                           row.calibratedOrigin =
                               DisplayPoint{limited(row.calibratedOrigin->x, horizontal, 1'000'000),
                                            limited(row.calibratedOrigin->y, vertical, 1'000'000)};
                       } else {
                           row.offsetX = limited(row.offsetX, horizontal, 8192);
                           row.offsetY = limited(row.offsetY, vertical, 8192);
                       }
                       // The origin can remain while the mark changes, so a later invalidation
                       // clears the origin but keeps this mark.
                       row.placementProtection = SpeakerDisplayPlacementProtection::userCustomized;
                   },
                   // An offset onto another monitor is refused, not reset.
                   StreamLayoutRefresh{false, false, false, false, std::nullopt},
                   "세부 위치 변경 실패: ", "세부 위치 변경과 이전 배치 복원에 실패했습니다: ",
                   [](const ConnectedDisplaySummary&) {
                       return std::string("화면의 세부 위치를 저장했습니다.");
                   }});
}

// Clears the offsets and the calibrated origin but leaves the edge, order and anchor, so the
// display stays on its side. It is still marked as the user's choice, not as automatic.
void DisplayArrangementEdits::resetDisplayPlacement(const DeviceID& receiver) {
    runPositionEdit(
        receiver, {"화면 위치 초기화", false,
                   [](ConnectedDisplaySummary& row) {
                       row.offsetX = 0;
                       row.offsetY = 0;
                       row.calibratedOrigin.reset();
                       row.placementProtection = SpeakerDisplayPlacementProtection::userCustomized;
                   },
                   StreamLayoutRefresh{false, true, false, false, std::nullopt},
                   "화면 위치 초기화 실패: ", "화면 위치 초기화와 이전 배치 복원에 실패했습니다: ",
                   [](const ConnectedDisplaySummary&) {
                       return std::string("화면의 세부 위치를 초기화했습니다.");
                   }});
}

}  // namespace quorvel
