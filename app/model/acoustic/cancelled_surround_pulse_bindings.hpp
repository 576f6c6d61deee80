#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/surround/surround_group_pulse.hpp"

namespace quorvel {

// One participant's prepare of a pulse the host called off, and the host
// uptime after which its late receipts no longer count as expected.
struct CancelledHostSurroundGroupPulseBinding {
    SurroundGroupPulsePrepare prepare;
    std::uint64_t expiresAtNanoseconds = 0;

    bool operator==(const CancelledHostSurroundGroupPulseBinding&) const = default;
};

// The prepares of recently cancelled pulses, so that a receipt a receiver
// sent before it heard the cancel is dropped quietly instead of costing the
// receiver its connection. Runs on the host's monotonic uptime: a step of the
// wall clock must neither shorten the memory (and disconnect a well-behaved
// receiver) nor stretch it. Oldest first; at most the newest 32 entries are
// kept. Plain value; main actor.
class CancelledSurroundPulseBindings {
public:
    static constexpr std::uint64_t kLifetimeNanoseconds = 15'000'000'000;
    static constexpr std::size_t kCapacity = 32;

    // Prunes what has expired at `nowNanoseconds`, then remembers each prepare
    // until now + 15 s.
    void remember(std::span<const SurroundGroupPulsePrepare> prepares,
                  std::uint64_t nowNanoseconds);
    // Prunes too; true when an entry still alive names the receipt's
    // receiver, group, pulse, challenge, session and channel role.
    bool matches(const SurroundGroupPulseReceipt& receipt, std::uint64_t nowNanoseconds);

    const std::vector<CancelledHostSurroundGroupPulseBinding>& entries() const { return entries_; }

private:
    void prune(std::uint64_t nowNanoseconds);

    std::vector<CancelledHostSurroundGroupPulseBinding> entries_;
};

}  // namespace quorvel
