/*
 * Checks speaker test commands, controls and receipts, and throws the same error at the first
 * value that breaks a rule. A control is unwrapped by its alternative: a start hands its command
 * to the full command check, while a cancel has only identifiers to test. Steps are walked in
 * order because the earliest start of each depends on the end of the one before. Values are never
 * clamped or corrected, so a payload that passes is used exactly as it came.
 */
#include "core/protocol/speaker_test_payload_validation.hpp"

#include <cmath>
#include <set>
#include <type_traits>

#include "core/protocol/protocol_validation_error.hpp"

namespace quorvel {

namespace {

using Limits = ReceiverSpeakerTestLimits;

constexpr std::size_t kSessionTokenBytes = 16;
constexpr std::uint64_t kMinimumStepDurationMilliseconds = 100;
constexpr double kMinimumPeakDBFS = -60.0;
constexpr double kMaximumPeakDBFS = -18.0;
constexpr double kMaximumSampleRateHz = 192'000.0;

[[noreturn]] void refuse() {
    throw ProtocolValidationError(ProtocolValidationErrorCase::invalidSpeakerTest);
}

bool within(double value, double low, double high) {
    // Both bounds are inclusive; NaN and the infinities are refused.
    return std::isfinite(value) && value >= low && value <= high;
}

void validateIdentifiers(const Uuid& testID, const Uuid& challengeID, const DeviceID& receiverID) {
    if (testID.isZero() || challengeID.isZero() || receiverID.isZero()) refuse();
}

void validateSteps(const std::vector<ReceiverSpeakerTestStep>& steps) {
    const ReceiverSpeakerTestStep* previous = nullptr;
    for (const auto& step : steps) {
        if (!within(step.frequencyHz, Limits::minimumFrequencyHz, Limits::maximumFrequencyHz)) {
            refuse();
        }
        // Saturating end: a hostile offset cannot wrap round to look early.
        const std::uint64_t earliest = previous ? previous->endOffsetMilliseconds() : 0;
        // Steps may touch or leave gaps but not overlap: after a step that ends at 500 ms, a start
        // at 500 passes and one at 499 is refused. The first step may start at 0.
        if (step.startOffsetMilliseconds < earliest ||
            step.startOffsetMilliseconds > Limits::maximumStartOffsetMilliseconds) {
            refuse();
        }
        if (step.durationMilliseconds < kMinimumStepDurationMilliseconds ||
            step.durationMilliseconds > Limits::maximumStepDurationMilliseconds) {
            refuse();
        }
        if (!within(step.targetPeakDBFS, kMinimumPeakDBFS, kMaximumPeakDBFS)) refuse();
        // Set only after the step has passed all its tests, so the next step is measured against a
        // checked one.
        previous = &step;
    }
}

}  // namespace

void validate(const ReceiverSpeakerTestCommand& command) {
    validateIdentifiers(command.testID, command.challengeID, command.receiverID);
    if (command.videoSessionToken.size() != kSessionTokenBytes) refuse();
    if (command.countdownMilliseconds > Limits::maximumCountdownMilliseconds) refuse();
    // validateSteps accepts an empty list, so emptiness has to be refused here, and the count is
    // bounded before the walk.
    if (command.steps.empty() || command.steps.size() > Limits::maximumStepCount) refuse();
    // The sender must set both flags; a command with either one false is refused, not adjusted.
    if (!command.programAudioMustRemainMuted || !command.microphoneInputMustNeverBeMonitored) {
        refuse();
    }
    validateSteps(command.steps);
}

void validate(const ReceiverSpeakerTestControl& control) {
    std::visit(
        [](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>,
                                         ReceiverSpeakerTestControl::Start>) {
                validate(c.command);
            } else {
                // Every alternative but Start lands here and has just its identifiers checked. A
                // new one with further fields needs a branch of its own.
                validateIdentifiers(c.testID, c.challengeID, c.receiverID);
            }
        },
        control.value);
}

void validate(const ReceiverSpeakerTestReceipt& receipt) {
    validateIdentifiers(receipt.testID, receipt.challengeID, receipt.receiverID);
    const std::set<ReceiverSpeakerTestChannel> channels(receipt.renderedChannels.begin(),
                                                        receipt.renderedChannels.end());
    // The set drops repeats, so three channels with one named twice give 2 against 3 and are
    // refused. An empty list passes.
    if (channels.size() != receipt.renderedChannels.size() ||
        receipt.renderedChannels.size() > Limits::maximumStepCount) {
        refuse();
    }
    // Either zero passes: -0 compares equal to the bound.
    if (!within(receipt.sampleRateHz, 0.0, kMaximumSampleRateHz)) refuse();
    if (!within(receipt.outputVolume, 0.0, 1.0)) refuse();
    const bool refused = receipt.phase == ReceiverSpeakerTestPhase::rejected ||
                         receipt.phase == ReceiverSpeakerTestPhase::failed;
    // The route is not tested for a rejected or failed receipt, so a device on another route can
    // still report that outcome.
    if (!refused && receipt.route != AcousticAudioRouteKind::builtIn) refuse();
    // Works both ways: a failure on any other phase is refused, and so is a rejected or failed
    // phase without one.
    if (receipt.failure.has_value() != refused) refuse();
}

}  // namespace quorvel
