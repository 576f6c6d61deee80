/*
 * Keeps a time-limited list of called-off prepares for matching late receipts. Both public calls
 * drop expired entries first, so a lookup sees only live ones and no timer is needed.
 */
#include "app/model/acoustic/cancelled_surround_pulse_bindings.hpp"

#include <algorithm>

namespace quorvel {

void CancelledSurroundPulseBindings::prune(std::uint64_t nowNanoseconds) {
    std::erase_if(entries_, [nowNanoseconds](const auto& entry) {
        // The end is exclusive: an entry remembered at 2 s expires at 17 s and is already gone
        // when now is exactly 17 s.
        return entry.expiresAtNanoseconds <= nowNanoseconds;
    });
}

void CancelledSurroundPulseBindings::remember(std::span<const SurroundGroupPulsePrepare> prepares,
                                              std::uint64_t nowNanoseconds) {
    prune(nowNanoseconds);
    const std::uint64_t expiresAt = nowNanoseconds + kLifetimeNanoseconds;
    for (const auto& prepare : prepares) entries_.push_back({prepare, expiresAt});
    // New entries go to the back, so the surplus at the front is the oldest: 30 held plus 4 new
    // makes 34, and the first 2 go.
    if (entries_.size() > kCapacity) {
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - kCapacity));
    }
}

bool CancelledSurroundPulseBindings::matches(const SurroundGroupPulseReceipt& receipt,
                                             std::uint64_t nowNanoseconds) {
    prune(nowNanoseconds);
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
        const auto& prepare = entry.prepare;
        return prepare.receiverID == receipt.receiverID && prepare.groupID == receipt.groupID &&
               prepare.pulseID == receipt.pulseID && prepare.challengeID == receipt.challengeID &&
               prepare.sessionID == receipt.sessionID && prepare.channelRole == receipt.channelRole;
    });
}

}  // namespace quorvel
