#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "core/support/device_id.hpp"
#include "core/support/enum_names.hpp"
#include "core/surround/surround_group_pulse.hpp"
#include "core/surround/surround_group_pulse_plan.hpp"

namespace quorvel {

enum class SurroundGroupPulseCoordinatorPhase {
    preparing,  // not every participant ready yet
    ready,
    scheduled,  // the common target is set
    playing,    // at least one participant started
    completed,
    failed,  // a participant rejected or failed
    cancelled,
};

QUORVEL_ENUM_NAMES(SurroundGroupPulseCoordinatorPhase, "preparing", "ready", "scheduled", "playing",
                   "completed", "failed", "cancelled");

// The host's record of one running pulse: takes each participant's checked
// receipt, makes sure it belongs to this pulse and fits its progress, and once
// everyone is ready sets the one common target time. A value owned by the
// acoustic flow on the main actor; it sends nothing and arms no timer. A
// refused receipt or schedule throws SurroundGroupPulseError and changes
// nothing. No phase is final: the owner drops the coordinator.
class SurroundGroupPulseCoordinator {
public:
    using Phase = SurroundGroupPulseCoordinatorPhase;

    // Throws the plan's own check.
    explicit SurroundGroupPulseCoordinator(SurroundGroupPulsePlan plan);

    const SurroundGroupPulsePlan& plan() const { return plan_; }
    Phase phase() const { return phase_; }
    const std::set<DeviceID>& readyReceiverIDs() const { return readyReceiverIDs_; }
    const std::set<DeviceID>& startedReceiverIDs() const { return startedReceiverIDs_; }
    const std::set<DeviceID>& completedReceiverIDs() const { return completedReceiverIDs_; }
    // Present exactly from scheduling on.
    const std::optional<std::uint64_t>& targetHostPresentationTimeNanoseconds() const {
        return targetHostPresentationTimeNanoseconds_;
    }

    // Runs the receipt's own check first. Its session binding, route, rate,
    // volume and observed time are the host flow's to judge.
    void record(const SurroundGroupPulseReceipt& receipt);

    // From `ready`: target = now + lead, with the lead within 0.25 to 5 s and
    // the target within what a signed 64-bit reader takes.
    std::uint64_t scheduleStart(std::uint64_t nowHostNanoseconds, std::uint64_t leadNanoseconds);

    void cancel() { phase_ = Phase::cancelled; }

    bool operator==(const SurroundGroupPulseCoordinator&) const = default;

private:
    SurroundGroupPulsePlan plan_;
    Phase phase_ = Phase::preparing;
    std::set<DeviceID> readyReceiverIDs_;
    std::set<DeviceID> startedReceiverIDs_;
    std::set<DeviceID> completedReceiverIDs_;
    std::optional<std::uint64_t> targetHostPresentationTimeNanoseconds_;
};

}  // namespace quorvel
