/*
 * Drives one calibration from measurement through approval to playback, with the current stage
 * held as one alternative of a variant. The normal order of calls is beginCalibration,
 * completeCalibration, approveCalibration, startPlayback, and each later step checks what the step
 * before left behind. The microphone flag is kept beside the state because it can change in any
 * state. Approval and playback both compare the plan's context with the current layout, speakers
 * and outputs, and a mismatch discards the plan.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "core/clock/distributed_audio_mute_reason.hpp"
#include "core/clock/distributed_stereo_calibration_context.hpp"
#include "core/clock/distributed_stereo_calibration_disposition.hpp"

namespace quorvel {

// Holds exactly one stage with the data that stage needs; the first four carry the calibration's
// identifier so that a later step can match it against the plan. The default is DisplayOnly, so a
// new machine starts without a calibration.
struct DistributedAudioSessionState {
    struct Calibrating {
        Uuid calibrationID;
        bool operator==(const Calibrating&) const = default;
    };
    struct AwaitingApproval {
        Uuid calibrationID;
        bool operator==(const AwaitingApproval&) const = default;
    };
    struct Approved {
        Uuid calibrationID;
        bool operator==(const Approved&) const = default;
    };
    struct Playing {
        Uuid calibrationID;
        bool operator==(const Playing&) const = default;
    };
    struct Muted {
        DistributedAudioMuteReason reason;
        bool operator==(const Muted&) const = default;
    };
    struct Invalidated {
        DistributedAudioCalibrationInvalidationReason reason;
        bool operator==(const Invalidated&) const = default;
    };
    struct DisplayOnly {
        bool operator==(const DisplayOnly&) const = default;
    };
    std::variant<Calibrating, AwaitingApproval, Approved, Playing, Muted, Invalidated, DisplayOnly>
        value = DisplayOnly{};

    bool operator==(const DistributedAudioSessionState&) const = default;
};

enum class DistributedAudioSessionStateErrorCase {
    contextInvalidated,
    invalidTransition,
    calibrationMismatch,
    calibrationNotReady,
    microphoneActive,
};

QUORVEL_ENUM_NAMES(DistributedAudioSessionStateErrorCase, "contextInvalidated", "invalidTransition",
                   "calibrationMismatch", "calibrationNotReady", "microphoneActive");

// Written out rather than a CaseError: contextInvalidated carries its reason.
class DistributedAudioSessionStateError : public std::exception {
public:
    explicit DistributedAudioSessionStateError(DistributedAudioSessionStateErrorCase c)
        : case_(c), what_("DistributedAudioSessionStateError." + std::string(caseName(c))) {}
    static DistributedAudioSessionStateError contextInvalidated(
        DistributedAudioCalibrationInvalidationReason reason) {
        DistributedAudioSessionStateError error(
            DistributedAudioSessionStateErrorCase::contextInvalidated);
        // The constructor has already built the text for the case, so only the reason is added
        // here, to the field and to the text.
        error.reason_ = reason;
        error.what_ += "(" + std::string(caseName(reason)) + ")";
        return error;
    }
    DistributedAudioSessionStateErrorCase errorCase() const { return case_; }
    // Present exactly for contextInvalidated.
    std::optional<DistributedAudioCalibrationInvalidationReason> reason() const { return reason_; }
    const char* what() const noexcept override { return what_.c_str(); }

    // The text is left out because it is built entirely from the case and the reason.
    bool operator==(const DistributedAudioSessionStateError& other) const {
        return case_ == other.case_ && reason_ == other.reason_;
    }

private:
    DistributedAudioSessionStateErrorCase case_;
    std::optional<DistributedAudioCalibrationInvalidationReason> reason_;
    std::string what_;
};

// What the machine needs of a measured stereo calibration plan: the context it
// was made for, its disposition and its own check.
template <class Plan>
concept DistributedStereoCalibrationPlanLike = requires(const Plan& plan) {
    { plan.context } -> std::convertible_to<const DistributedStereoCalibrationContext&>;
    { plan.disposition } -> std::convertible_to<DistributedStereoCalibrationDisposition>;
    plan.validate();
};

// Guards the life of one distributed stereo calibration on a receiver: the
// measurement (microphone in use), the plan awaiting approval, playback with
// it, and the fall-backs when it stops fitting. A value owned and driven by one
// thread; a refused transition changes nothing, except the two outcomes that
// are recorded before throwing (muted for an active microphone, invalidated
// for a calibration that no longer fits).
template <DistributedStereoCalibrationPlanLike Plan>
class DistributedAudioSessionMachine {
public:
    using State = DistributedAudioSessionState;
    using Error = DistributedAudioSessionStateError;
    using ErrorCase = DistributedAudioSessionStateErrorCase;

    const State& state() const { return state_; }
    bool microphoneActive() const { return microphoneActive_; }
    const std::optional<Plan>& plan() const { return plan_; }
    const std::optional<DistributedStereoCalibrationContext>& calibrationContext() const {
        return calibrationContext_;
    }

    bool isCalibrating() const { return std::holds_alternative<State::Calibrating>(state_.value); }
    // startPlayback refuses while the flag is set and markMicrophoneActive leaves Playing at once,
    // so the two conditions agree. A new transition into Playing must keep that rule.
    bool isPlaybackAudible() const {
        return std::holds_alternative<State::Playing>(state_.value) && !microphoneActive_;
    }

    // Accepted from any state while the microphone flag is clear, so starting over during playback
    // leaves Playing and drops its plan. A context that fails its check, or a set flag, throws
    // before anything changes.
    void beginCalibration(const DistributedStereoCalibrationContext& context) {
        context.validate();
        if (microphoneActive_) throw Error(ErrorCase::microphoneActive);
        plan_.reset();
        calibrationContext_ = context;
        // The measurement itself uses the microphone. Until the flag is cleared, a second
        // beginCalibration is refused.
        microphoneActive_ = true;
        state_ = {State::Calibrating{context.calibrationID}};
    }

    void completeCalibration(const Plan& plan) {
        plan.validate();
        const auto* calibrating = std::get_if<State::Calibrating>(&state_.value);
        const DistributedStereoCalibrationContext& planContext = plan.context;
        // A matching identifier is not enough: the whole context must equal the one given to
        // beginCalibration, so a plan with the same identifier but another speaker order is
        // refused. The state and flag stay as they were, and a matching plan can still complete
        // the measurement.
        if (!calibrating || calibrating->calibrationID != planContext.calibrationID ||
            !calibrationContext_ || *calibrationContext_ != planContext) {
            throw Error(ErrorCase::calibrationMismatch);
        }
        // Copied first because assigning state_ replaces the alternative that the pointer refers
        // to.
        const Uuid id = calibrating->calibrationID;
        microphoneActive_ = false;
        plan_ = plan;
        state_ = {State::AwaitingApproval{id}};
    }

    void approveCalibration(const Uuid& currentLayoutRevision,
                            std::span<const DeviceID> currentSpeakerIDs,
                            std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
                            std::uint64_t nowUnixMilliseconds) {
        const auto* awaiting = std::get_if<State::AwaitingApproval>(&state_.value);
        if (!awaiting || !holdsPlanFor(awaiting->calibrationID)) {
            throw Error(ErrorCase::invalidTransition);
        }
        // Tested before the fit, so a plan that is not ready stays in AwaitingApproval even if its
        // context has also expired.
        if (plan_->disposition != DistributedStereoCalibrationDisposition::readyForReview) {
            throw Error(ErrorCase::calibrationNotReady);
        }
        const Uuid id = awaiting->calibrationID;
        requireFit(currentLayoutRevision, currentSpeakerIDs, currentSnapshots, nowUnixMilliseconds);
        state_ = {State::Approved{id}};
    }

    // Repeats the fit check made at approval, because the time, layout or outputs can change
    // between the two calls.
    void startPlayback(const Uuid& currentLayoutRevision,
                       std::span<const DeviceID> currentSpeakerIDs,
                       std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
                       std::uint64_t nowUnixMilliseconds) {
        const auto* approved = std::get_if<State::Approved>(&state_.value);
        if (!approved || !holdsPlanFor(approved->calibrationID)) {
            throw Error(ErrorCase::invalidTransition);
        }
        // The plan is kept but Approved is gone, so calling this again once the microphone is free
        // gives invalidTransition.
        if (microphoneActive_) {
            state_ = {State::Muted{DistributedAudioMuteReason::microphoneActive}};
            throw Error(ErrorCase::microphoneActive);
        }
        const Uuid id = approved->calibrationID;
        requireFit(currentLayoutRevision, currentSpeakerIDs, currentSnapshots, nowUnixMilliseconds);
        state_ = {State::Playing{id}};
    }

    void markMicrophoneActive() {
        microphoneActive_ = true;
        // Other states keep their stage. In Approved, for example, the flag alone is set and the
        // next startPlayback does the muting.
        if (std::holds_alternative<State::Playing>(state_.value)) {
            state_ = {State::Muted{DistributedAudioMuteReason::microphoneActive}};
        }
    }

    // A muted session stays muted: only a new calibration resumes it.
    void markMicrophoneInactive() { microphoneActive_ = false; }

    // Clears the microphone flag as well, so that a measurement cut short does not block the next
    // beginCalibration.
    void invalidate(DistributedAudioCalibrationInvalidationReason reason) {
        microphoneActive_ = false;
        plan_.reset();
        calibrationContext_.reset();
        state_ = {State::Invalidated{reason}};
    }

    void fallBackToDisplayOnly() {
        microphoneActive_ = false;
        plan_.reset();
        calibrationContext_.reset();
        state_ = {State::DisplayOnly{}};
    }

private:
    bool holdsPlanFor(const Uuid& id) const {
        if (!plan_) return false;
        const DistributedStereoCalibrationContext& context = plan_->context;
        return context.calibrationID == id;
    }

    // Throws contextInvalidated, after recording it, when the plan no longer fits.
    void requireFit(const Uuid& currentLayoutRevision, std::span<const DeviceID> currentSpeakerIDs,
                    std::span<const DistributedAudioOutputSnapshot> currentSnapshots,
                    std::uint64_t nowUnixMilliseconds) {
        // Both callers have established through holdsPlanFor that plan_ is present. The reference
        // points into plan_ and must not be used after the reset below, whereas reason is a
        // separate value and stays usable. The microphone flag is left alone here, unlike in
        // invalidate.
        const DistributedStereoCalibrationContext& context = plan_->context;
        const auto reason = context.invalidationReason(currentLayoutRevision, currentSpeakerIDs,
                                                       currentSnapshots, nowUnixMilliseconds);
        if (!reason) return;
        plan_.reset();
        calibrationContext_.reset();
        state_ = {State::Invalidated{*reason}};
        throw Error::contextInvalidated(*reason);
    }

    State state_;
    bool microphoneActive_ = false;
    // Empty until completeCalibration, then present in AwaitingApproval, Approved, Playing and
    // Muted.
    std::optional<Plan> plan_;
    // Set from beginCalibration onwards and kept while a plan is held; empty in Invalidated and
    // DisplayOnly.
    std::optional<DistributedStereoCalibrationContext> calibrationContext_;
};

}  // namespace quorvel
