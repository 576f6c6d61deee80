/*
 * Gives each captured chunk its presentation time and passes it to the broadcaster and the local
 * playback. The setters write one shared state under the lock, and deliver() works from a copy of
 * it, so a change takes effect from the next chunk that copies it. A chunk must pass the
 * broadcasting, freshness, overflow and lead checks in that order, and the first one it fails ends
 * its way. Timing failures before the broadcast go through drop(), while an overflow of the local
 * delay comes after it and goes to onError.
 */
#include "transport/audio/program_audio_output_fanout.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <string>

namespace quorvel {

namespace {

// Both ends count as valid, so 0 and 500 pass; NaN and infinities do not.
bool isDelay(double milliseconds) {
    return std::isfinite(milliseconds) && milliseconds >= 0 && milliseconds <= 500;
}

// The texts stand in the order of DropReason, whose value is also the index into drops_ and
// loggedPeriod_; a new reason has to be added to all of them and to dropCounts().
const char* reasonText(int reason) {
    constexpr const char* kTexts[] = {"stale capture time", "less than 10 ms ahead",
                                      "presentation time overflow"};
    return kTexts[reason];
}

}  // namespace

ProgramAudioOutputFanout::ProgramAudioOutputFanout(
    std::shared_ptr<ProgramAudioBroadcaster> remoteBroadcaster,
    std::shared_ptr<ProgramAudioLocalPlayback> localPlayback, const Clock& clock,
    std::shared_ptr<spdlog::logger> log)
    : remoteBroadcaster_(std::move(remoteBroadcaster)),
      localPlayback_(std::move(localPlayback)),
      clock_(clock),
      log_(std::move(log)) {}

// The cast needs a finite, non-negative value in range, so both setters check theirs before
// calling. 12.5 ms gives 12'500'000 ns, and a fraction of a nanosecond counts as a whole one.
std::uint64_t ProgramAudioOutputFanout::ceilingNanoseconds(double milliseconds) {
    return static_cast<std::uint64_t>(std::ceil(milliseconds * 1'000'000.0));
}

void ProgramAudioOutputFanout::setPresentationTiming(
    double leadMilliseconds, std::optional<double> localAdditionalDelayMilliseconds) {
    // Both values are checked before anything is stored, so a throw leaves the state as it was.
    if (!std::isfinite(leadMilliseconds) || leadMilliseconds < 10 || leadMilliseconds > 500 ||
        (localAdditionalDelayMilliseconds && !isDelay(*localAdditionalDelayMilliseconds))) {
        throw ProgramAudioOutputFanoutError(
            ProgramAudioOutputFanoutErrorCase::invalidPresentationTiming);
    }
    const std::uint64_t lead = ceilingNanoseconds(leadMilliseconds);
    std::lock_guard guard(stateLock_);
    state_.presentationLeadNanoseconds = lead;
    // Without a local target the delay has nowhere to go and is discarded; setLocalTarget() brings
    // its own. An absent delay keeps the current one.
    if (state_.localTarget && localAdditionalDelayMilliseconds) {
        state_.localTarget->additionalDelayNanoseconds =
            ceilingNanoseconds(*localAdditionalDelayMilliseconds);
    }
}

void ProgramAudioOutputFanout::setLocalTarget(const Uuid& sessionID,
                                              double additionalDelayMilliseconds) {
    if (!isDelay(additionalDelayMilliseconds)) {
        throw ProgramAudioOutputFanoutError(
            ProgramAudioOutputFanoutErrorCase::invalidPresentationTiming);
    }
    const std::uint64_t delay = ceilingNanoseconds(additionalDelayMilliseconds);
    std::lock_guard guard(stateLock_);
    state_.localTarget = LocalTarget{sessionID, delay};
}

// A deliver() that has already copied the state may still schedule its chunk for the old target.
void ProgramAudioOutputFanout::clearLocalTarget() {
    std::lock_guard guard(stateLock_);
    state_.localTarget.reset();
}

void ProgramAudioOutputFanout::setBroadcasting(bool isBroadcasting) {
    {
        std::lock_guard guard(stateLock_);
        // Only a change from off to on opens a new period, so repeating true does not let the same
        // reasons be logged again. The first period is 1, which differs from the initial 0 in
        // loggedPeriod_.
        if (isBroadcasting && !state_.isBroadcasting) ++state_.broadcastingPeriod;
        state_.isBroadcasting = isBroadcasting;
    }
    remoteBroadcaster_->setBroadcasting(isBroadcasting);
}

ProgramAudioFanoutDropCounts ProgramAudioOutputFanout::dropCounts() const {
    return {drops_[0].load(), drops_[1].load(), drops_[2].load()};
}

void ProgramAudioOutputFanout::drop(DropReason reason, std::uint64_t period) {
    const auto index = static_cast<int>(reason);
    const std::uint64_t count = ++drops_[index];
    // The exchange stores the period and returns the previous one in a single step, so even
    // concurrent drops for one reason log once per period.
    if (log_ && loggedPeriod_[index].exchange(period) != period) {
        // Put together here and logged as it stands: spdlog's formatting
        // would compile the whole of fmt's formatter into this file.
        const std::string line = std::string("program audio: dropped a captured chunk (") +
                                 reasonText(index) + "); " + std::to_string(count) + " so far";
        log_->warn(spdlog::string_view_t(line));
    }
}

void ProgramAudioOutputFanout::deliver(const CapturedProgramAudioChunk& chunk) {
    State state;
    {
        // The lock covers the copy alone, so the calls below run without it and one chunk sees a
        // consistent lead, target and period.
        std::lock_guard guard(stateLock_);
        state = state_;
    }
    if (!state.isBroadcasting) return;
    const std::uint64_t now = clock_.uptimeNanoseconds();
    const std::uint64_t captured = chunk.presentationTimeNanoseconds;
    // The times are unsigned, so the smaller is taken from the larger. A capture time 130 ms in
    // the future is as stale as one 130 ms in the past; exactly 120 ms still passes.
    const std::uint64_t distance = now > captured ? now - captured : captured - now;
    if (distance > freshnessNanoseconds) {
        drop(DropReason::stale, state.broadcastingPeriod);
        return;
    }
    if (captured > UINT64_MAX - state.presentationLeadNanoseconds) {
        drop(DropReason::presentationTimeOverflow, state.broadcastingPeriod);
        return;
    }
    const std::uint64_t presentation = captured + state.presentationLeadNanoseconds;
    // With a lead of 55 ms, a chunk captured 45 ms ago is due in exactly 10 ms and passes; one
    // captured 50 ms ago is due in 5 ms and is dropped. The first test keeps the sum in the second
    // from wrapping.
    if (now > UINT64_MAX - minimumLeadAheadNanoseconds ||
        presentation < now + minimumLeadAheadNanoseconds) {
        drop(DropReason::underTenMillisecondsAhead, state.broadcastingPeriod);
        return;
    }
    remoteBroadcaster_->broadcast(chunk, presentation);
    if (!state.localTarget) return;
    const std::uint64_t delay = state.localTarget->additionalDelayNanoseconds;
    // The broadcaster already has the chunk by now, so only the local playback misses it, and no
    // drop is counted.
    if (presentation > UINT64_MAX - delay) {
        if (onError) {
            onError(ProgramAudioOutputFanoutError(
                ProgramAudioOutputFanoutErrorCase::presentationTimeOverflow));
        }
        return;
    }
    if (localPlayback_) {
        localPlayback_->schedule(chunk, state.localTarget->sessionID, presentation + delay);
    }
}

}  // namespace quorvel
