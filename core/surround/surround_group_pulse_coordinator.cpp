/*
 * Follows one pulse on the host by turning receipts into a phase and three sets of receivers.
 * Ready receipts collect until their set equals the plan's participants; only then can
 * scheduleStart fix the common target, and started and completed receipts are accepted after that.
 * Every refusal comes before the first change of state, which is what keeps a rejected call
 * without effect. New branches should keep that order.
 */
#include "core/surround/surround_group_pulse_coordinator.hpp"

#include <algorithm>
#include <limits>

#include "core/surround/surround_group_pulse_error.hpp"

namespace quorvel {

namespace {

using Case = SurroundGroupPulseErrorCase;
using ReceiptPhase = SurroundGroupPulsePhase;

[[noreturn]] void fail(Case c) {
    throw SurroundGroupPulseError(c);
}

}  // namespace

SurroundGroupPulseCoordinator::SurroundGroupPulseCoordinator(SurroundGroupPulsePlan plan)
    : plan_(std::move(plan)) {
    // Throwing here means that no coordinator exists with an invalid plan, so record can rely on
    // distinct receivers and at least two participants.
    plan_.validate();
}

void SurroundGroupPulseCoordinator::record(const SurroundGroupPulseReceipt& receipt) {
    receipt.validate();
    if (receipt.groupID != plan_.groupID || receipt.pulseID != plan_.pulseID ||
        receipt.challengeID != plan_.challengeID) {
        fail(Case::unexpectedReceiver);
    }
    // The plan holds each receiver once, so the first match is the only one.
    const auto participant =
        std::find_if(plan_.participants.begin(), plan_.participants.end(),
                     [&](const auto& p) { return p.receiverID == receipt.receiverID; });
    if (participant == plan_.participants.end()) fail(Case::unexpectedReceiver);
    if (participant->channelRole != receipt.channelRole) fail(Case::receiptMismatch);

    const DeviceID& receiver = receipt.receiverID;
    switch (receipt.phase) {
        case ReceiptPhase::ready:
            // With participants A and B, the receipt from A leaves the phase at preparing and the
            // one from B moves it to ready. A repeated receipt changes nothing, and one that
            // arrives after scheduling is refused.
            if (phase_ != Phase::preparing && phase_ != Phase::ready) fail(Case::invalidTransition);
            readyReceiverIDs_.insert(receiver);
            if (readyReceiverIDs_ == plan_.participantIDs()) phase_ = Phase::ready;
            break;
        case ReceiptPhase::scheduled:
            // A receiver that schedules anything but the target we set is out
            // of step, whatever our phase.
            if (phase_ != Phase::scheduled || receipt.targetHostPresentationTimeNanoseconds !=
                                                  targetHostPresentationTimeNanoseconds_) {
                fail(Case::receiptMismatch);
            }
            // A matching receipt only confirms the target; nothing is recorded for it.
            break;
        case ReceiptPhase::started:
            // Playing is accepted as well because the first started receipt changes the phase
            // while the others are still to come.
            if (phase_ != Phase::scheduled && phase_ != Phase::playing)
                fail(Case::invalidTransition);
            startedReceiverIDs_.insert(receiver);
            phase_ = Phase::playing;
            break;
        case ReceiptPhase::completed:
            // A completed receipt is taken even if no started one came before it. The phase then
            // stays at scheduled until another receipt moves it.
            if (phase_ != Phase::scheduled && phase_ != Phase::playing)
                fail(Case::invalidTransition);
            completedReceiverIDs_.insert(receiver);
            if (completedReceiverIDs_ == plan_.participantIDs()) phase_ = Phase::completed;
            break;
        case ReceiptPhase::cancelled:
            // One participant is enough to end the pulse for the whole group, and the phase before
            // it does not matter. The same holds for rejected and failed below.
            phase_ = Phase::cancelled;
            break;
        case ReceiptPhase::rejected:
        case ReceiptPhase::failed:
            phase_ = Phase::failed;
            break;
    }
}

std::uint64_t SurroundGroupPulseCoordinator::scheduleStart(std::uint64_t nowHostNanoseconds,
                                                           std::uint64_t leadNanoseconds) {
    // This also limits scheduling to one success, since the phase never returns to ready
    // afterwards.
    if (phase_ != Phase::ready) fail(Case::invalidTransition);
    if (leadNanoseconds < SurroundGroupPulseLimits::minimumStartLeadNanoseconds ||
        leadNanoseconds > SurroundGroupPulseLimits::maximumStartLeadNanoseconds) {
        fail(Case::invalidPresentationTime);
    }
    if (nowHostNanoseconds == 0) fail(Case::invalidPresentationTime);
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
    // Subtracting the lead from the limit avoids a sum that could wrap. The lead is at most 5 s by
    // now, so the subtraction cannot wrap either.
    if (nowHostNanoseconds > largest - leadNanoseconds) fail(Case::invalidPresentationTime);
    const std::uint64_t target = nowHostNanoseconds + leadNanoseconds;
    targetHostPresentationTimeNanoseconds_ = target;
    phase_ = Phase::scheduled;
    return target;
}

}  // namespace quorvel
