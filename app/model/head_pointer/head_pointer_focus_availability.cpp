/*
 * Decides from the published displays whether to tell the user that head pointing needs another
 * screen. A change of the extended set leads to update(), which counts the screens and writes the
 * hint if there are too few, while reset() puts in a text of the caller's choice. Both compare
 * with the current text first, so an unchanged status causes no publication.
 */
#include "app/model/head_pointer/head_pointer_focus_availability.hpp"

#include <set>
#include <string>

namespace quorvel {
namespace {

std::set<DeviceID> extendedDisplayIDs(const std::vector<ConnectedDisplaySummary>& displays) {
    std::set<DeviceID> ids;
    for (const auto& row : displays) {
        if (row.presentationMode == DisplayPresentationMode::extended) ids.insert(row.id);
    }
    return ids;
}

}  // namespace

HeadPointerFocusAvailability::HeadPointerFocusAvailability(HostStatePublisher& publisher)
    : publisher_(publisher) {}

void HeadPointerFocusAvailability::connectedDisplaysChanged(
    const std::vector<ConnectedDisplaySummary>& previous) {
    if (extendedDisplayIDs(previous) != extendedDisplayIDs(publisher_.state().connectedDisplays)) {
        update();
    }
}

void HeadPointerFocusAvailability::reset(std::string status) {
    if (status == publisher_.state().headPointerFocusStatus) return;
    publisher_.publish([&](HostPublishedState& published) {
        published.headPointerFocusStatus = std::move(status);
    });
}

void HeadPointerFocusAvailability::update() {
    const HostPublishedState& state = publisher_.state();
    // The 1 is the main monitor, so one extended display gives 2 and is enough. With enough
    // screens, or the switch off, the current text stays.
    std::size_t eligible = 1 + extendedDisplayIDs(state.connectedDisplays).size();
    if (!state.headPointerFocusEnabled || eligible >= 2) return;
    std::string text = "보조 화면을 한 대 이상 연결하면 AirPods 방향 선택을 시작할 수 있습니다.";
    if (text == state.headPointerFocusStatus) return;
    publisher_.publish(
        [&](HostPublishedState& published) { published.headPointerFocusStatus = std::move(text); });
}

}  // namespace quorvel
