/*
 * Sorts the receivers that act as speakers by two keys read from the published state: the layout
 * position of the receiver's display, then its display name. The list builder reads both keys once
 * for each receiver before it sorts, while the pairwise comparison looks them up on each call.
 * Both use the same position lookup, so they order alike as long as the state is unchanged.
 */
#include "app/model/acoustic/speaker_order.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "app/model/summaries/host_summaries.hpp"
#include "app/model/summaries/speaker_row_order.hpp"
#include "core/support/localized_standard_compare.hpp"

namespace quorvel {
namespace {

std::int64_t layoutPosition(const HostPublishedState& state, const DeviceID& receiver) {
    const auto& displays = state.connectedDisplays;
    auto row = std::find_if(displays.begin(), displays.end(),
                            [&](const auto& display) { return display.id == receiver; });
    // With rows at positions 0 and 1, a receiver without a row gets the largest 64-bit value and
    // lands third. Two receivers without rows tie here, which leaves the decision to the name.
    return row == displays.end() ? std::numeric_limits<std::int64_t>::max() : row->layoutOrder;
}

}  // namespace

bool isAudioRoleReceiver(const PendingReceiver& record) {
    // The descriptor is optional and is tested before its platform is read, so a receiver without
    // one does not count even while its audio role is active.
    return record.connectionState.activeRoles().contains(DeviceSessionRoles::audio) &&
           record.descriptor &&
           (record.descriptor->capabilities.platform == DevicePlatform::iOS ||
            record.descriptor->capabilities.platform == DevicePlatform::iPadOS);
}

std::vector<DeviceID> orderedAudioRoleReceiverIDs(
    const HostPublishedState& state, const std::map<DeviceID, PendingReceiver>& pending) {
    struct Speaker {
        DeviceID id;
        std::int64_t layoutOrder;
        std::string name;
    };
    std::vector<Speaker> speakers;
    for (const auto& [id, record] : pending) {
        if (!isAudioRoleReceiver(record)) continue;
        speakers.push_back({id, layoutPosition(state, id), deviceDisplayName(state, id)});
    }
    sortByPositionThenName(
        speakers, [](const Speaker& speaker) { return speaker.layoutOrder; },
        [](const Speaker& speaker) -> const std::string& { return speaker.name; });
    std::vector<DeviceID> receivers;
    receivers.reserve(speakers.size());
    for (const auto& speaker : speakers) receivers.push_back(speaker.id);
    return receivers;
}

bool speakerOrderPrecedes(const HostPublishedState& state, const DeviceID& first,
                          const DeviceID& second) {
    const std::int64_t a = layoutPosition(state, first);
    const std::int64_t b = layoutPosition(state, second);
    if (a != b) return a < b;
    return localizedStandardLess(deviceDisplayName(state, first), deviceDisplayName(state, second));
}

}  // namespace quorvel
