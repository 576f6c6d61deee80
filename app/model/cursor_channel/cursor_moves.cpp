// The commands that put the host's pointer somewhere: the centre of a
// receiver's extended display, or of the computer's own main display.
// Windows never move with it.
#include <algorithm>
#include <set>

#include "app/model/cursor_channel/cursor_channel_controller.hpp"
#include "core/runtime/task_runner.hpp"

namespace quorvel {

bool CursorChannelController::moveCursorToDisplay(const DeviceID& receiver) {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto& rows = publisher_.state().connectedDisplays;
    const bool extended = std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
        return row.id == receiver && row.presentationMode == DisplayPresentationMode::extended;
    });
    std::optional<std::uint32_t> displayID;
    const auto displays = delegate_.virtualDisplays();
    if (const auto found = displays.find(receiver); found != displays.end()) {
        displayID = found->second;
    }
    if (!extended || !displayID) {
        setStatusMessage(kNotExtendedText);
        return false;
    }
    const auto bounds = usableBounds(*displayID);
    if (!bounds) {
        setStatusMessage(kUnknownBoundsText);
        return false;
    }
    // The pointer is to be drawn there: a missing channel is built anew, with
    // the automatic attempts counted from zero. The move does not wait.
    if (!senders_.contains(receiver)) {
        recoveryTasks_.cancel(receiver);
        recoveryAttempts_.erase(receiver);
        setupCursorChannel(receiver);
    }
    // No receiver's button, key or touch stays down across the jump.
    delegate_.releaseRemoteTouchLease();
    delegate_.holdHeadPointerFocusUntil(uptimeSeconds() + kWarpHoldSeconds);
    const bool moved = services_.warper && services_.warper->warp(bounds->x + bounds->width / 2,
                                                                  bounds->y + bounds->height / 2);
    if (!moved) {
        setStatusMessage(kWarpFailedText);
        return false;
    }
    setCapturedCursorReceiver(std::nullopt, false);
    services_.pipeline.refreshCurrentPointer();
    setStatusMessage("커서를 " + displayName(receiver) +
                     " 화면으로 이동했습니다. 창은 그대로 유지됩니다.");
    return true;
}

bool CursorChannelController::moveCursorToMacMainDisplay() {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    const auto display = physicalMainDisplayID();
    if (!display) return false;
    const auto bounds = usableBounds(*display);
    if (!bounds || !services_.warper) return false;
    if (!services_.warper->warp(bounds->x + bounds->width / 2, bounds->y + bounds->height / 2))
        return false;
    // A warp raises no pointer motion the source sees: without a word, the
    // receiver whose display the pointer left would keep drawing it there.
    services_.pipeline.refreshCurrentPointer();
    return true;
}

std::optional<std::uint32_t> CursorChannelController::physicalMainDisplayID() const {
    QUORVEL_ASSERT_ON_QUEUE(services_.mainActor);
    std::set<std::uint32_t> managed;
    for (const auto& [receiver, displayID] : delegate_.virtualDisplays()) managed.insert(displayID);
    const auto main = delegate_.mainDisplayID();
    if (main && !managed.contains(*main)) return main;
    // One of the host's own displays is the primary: the lowest other
    // monitor that mirrors none stands for the computer's main display.
    const auto active = delegate_.activeDisplayIDs();
    if (!active) return std::nullopt;
    for (const std::uint32_t displayID : *active) {
        if (!managed.contains(displayID) && displayID != main) return displayID;
    }
    return std::nullopt;
}

}  // namespace quorvel
