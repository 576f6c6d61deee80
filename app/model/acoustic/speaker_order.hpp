#pragma once

#include <map>
#include <vector>

#include "app/model/connection/pending_receiver.hpp"
#include "app/model/host_published_state.hpp"
#include "core/support/device_id.hpp"

namespace quorvel {

// Which receivers count as speakers and in which order they stand: the one
// definition that program audio, the skins and every acoustic flow share.
// Pure functions of the model's state; main actor only.

// A phone or tablet whose audio role is active (not necessarily ready). A
// computer receiver never counts.
bool isAudioRoleReceiver(const PendingReceiver& record);

// Every audio-role receiver, ordered by its display's place in the layout,
// those without a display after every one with a display, then by name as a
// file browser orders names. Comparing the same two keys for every pair keeps
// the sort a strict weak ordering; receivers equal in both end in no
// particular order.
std::vector<DeviceID> orderedAudioRoleReceiverIDs(
    const HostPublishedState& state, const std::map<DeviceID, PendingReceiver>& pending);

// The comparison the order above sorts with: true when `first` stands
// strictly before `second`.
bool speakerOrderPrecedes(const HostPublishedState& state, const DeviceID& first,
                          const DeviceID& second);

}  // namespace quorvel
